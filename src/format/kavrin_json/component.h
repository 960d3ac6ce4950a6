#pragma once
// Artifacts: one component found on the host, with category-specific metadata.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "format/kavrin_json/entity.h"

namespace kavrin {

struct ArtifactMetadata : Entity {
  EnumText<ComponentMetadataElementArchitectureEnum> architecture = ComponentMetadataElementArchitectureEnum::UNKNOWN;
  EnumText<ComponentMetadataElementCompatibilityEnum> compatibility =
      ComponentMetadataElementCompatibilityEnum::COMPATIBLE_VALIDATE;
  std::int64_t number = 1;  // how many units the artifact stands for
  std::string supplier;
  EnumText<ComponentMetadataElementTypeEnum> type = ComponentMetadataElementTypeEnum::UNKNOWN;  // supplier kind
  std::string version;
  // The rule that decided the verdict and its evidence, in words an engineer
  // can act on; set for every verdict that is not compatible, written only
  // when set.
  std::optional<std::string> reason;

  template <class V>
  void visit_fields(V&& v) const {
    v("architecture", architecture);
    v("compatibility", compatibility);
    v("number", number);
    v("supplier", supplier);
    v("type", type);
    v("version", version);
    v("reason", reason);
  }
};

struct JavaApp : ArtifactMetadata {
  std::string native_method_path;  // empty when the archive declares no native methods
  std::string purl;

  template <class V>
  void visit_fields(V&& v) const {
    ArtifactMetadata::visit_fields(v);
    v("native_method_path", native_method_path);
    v("purl", purl);
  }
};

struct JavaRuntimeEnv : ArtifactMetadata {};
struct Middleware : ArtifactMetadata {};
struct Database : Middleware {};
struct OsEnv : ArtifactMetadata {};

struct OsPkg : OsEnv {
  std::int64_t size = 0;  // bytes

  template <class V>
  void visit_fields(V&& v) const {
    OsEnv::visit_fields(v);
    v("size", size);
  }
};

// Hardware redeclares the architecture with its own enumeration; the field
// keeps its first place.
struct HardwareEnv : Entity {
  EnumText<ComponentMetadataElementHardwareArchitectureEnum> architecture =
      ComponentMetadataElementHardwareArchitectureEnum::UNKNOWN;
  EnumText<ComponentMetadataElementCompatibilityEnum> compatibility =
      ComponentMetadataElementCompatibilityEnum::COMPATIBLE_VALIDATE;
  std::int64_t number = 1;
  std::string supplier;
  EnumText<ComponentMetadataElementTypeEnum> type = ComponentMetadataElementTypeEnum::COMMERCIAL_CORPORATION;
  std::string version;
  std::string size;  // bytes in decimal for memory and disks; the processor's own text
  std::optional<std::string> reason;  // as for every other record: set when not compatible

  template <class V>
  void visit_fields(V&& v) const {
    v("architecture", architecture);
    v("compatibility", compatibility);
    v("number", number);
    v("supplier", supplier);
    v("type", type);
    v("version", version);
    v("size", size);
    v("reason", reason);
  }
};

// One finding of a profile rule.
struct MigrationConfig : Entity {
  std::string rule_id;
  std::int64_t row_num = 0;
  std::string key;
  std::string value;

  template <class V>
  void visit_fields(V&& v) const {
    v("rule_id", rule_id);
    v("row_num", row_num);
    v("key", key);
    v("value", value);
  }
};

// A configuration profile. The metadata fields it inherits can never be
// given, so they are never written.
struct Profile : Entity {
  std::string modify_path;  // where the anonymised copy was saved
  std::vector<MigrationConfig> migration_configs;

  template <class V>
  void visit_fields(V&& v) const {
    v("modify_path", modify_path);
    v("migration_configs", migration_configs);
  }
};

// What a Go executable's build information says about it.
struct GoBuildInfo : Entity {
  std::string version;      // "go1.19.8"
  std::string main_module;  // "example.com/x"; empty when built outside a module
  std::string goarch;       // "amd64", "arm64"

  template <class V>
  void visit_fields(V&& v) const {
    v("version", version);
    v("main_module", main_module);
    v("goarch", goarch);
  }
};

// An executable, shared library, extension or kernel module found by its ELF
// header, with who put it there. The inherited architecture is the ELF
// machine; the inherited version is the owner's when known.
struct NativeBinary : ArtifactMetadata {
  // "executable", "position-independent executable", "shared library",
  // "relocatable", "core", "unknown"
  std::string elf_type;
  bool statically_linked = false;
  std::string interpreter;  // the program interpreter; empty when none
  // "package", "runtime", "installation", "python", "node", "ruby", "perl",
  // "php", "lua", "application"
  std::string owner_kind;
  std::string owner;  // package, runtime, installation, distribution or gem name, or the application folder
  std::string owner_version;
  std::optional<GoBuildInfo> go;
  std::vector<std::string> rust_crates;  // "name@version"
  std::string purl;                      // the owner's; empty when none

  template <class V>
  void visit_fields(V&& v) const {
    ArtifactMetadata::visit_fields(v);
    v("elf_type", elf_type);
    v("statically_linked", statically_linked);
    v("interpreter", interpreter);
    v("owner_kind", owner_kind);
    v("owner", owner);
    v("owner_version", owner_version);
    v("go", go);
    v("rust_crates", rust_crates);
    v("purl", purl);
  }
};

using ComponentMetadata =
    std::variant<JavaApp, JavaRuntimeEnv, Middleware, Database, HardwareEnv, OsEnv, OsPkg, Profile, NativeBinary>;

struct Component : Entity {
  EnumText<CategoryEnum> category = CategoryEnum::APP_JAVA;
  std::string found_by;  // which collector found it
  ComponentMetadata metadata;
  EnumText<ComponentMetadataTypeEnum> metadata_type = ComponentMetadataTypeEnum::JAVA_JAR;
  std::string name;
  EnumText<ComponentTypeEnum> type = ComponentTypeEnum::UNKNOWN_PACKAGE;
  std::string id;  // provisional gen_artifact_uuid, made stable with the document (StableIds)

  template <class V>
  void visit_fields(V&& v) const {
    v("category", category);
    v("found_by", found_by);
    v("metadata", metadata);
    v("metadata_type", metadata_type);
    v("name", name);
    v("type", type);
    v("id", id);
  }
};

// The version of a component's metadata; nullptr for a profile, which has none.
std::string* metadata_version(Component& component);
const std::string* metadata_version(const Component& component);

// Trimmed, compared in lower case: "noarch" -> ARCHITECTURE_AGNOSTIC, "amd64" -> X86_64, ...
ComponentMetadataElementArchitectureEnum get_component_metadata_element_architecture_enum(
    std::string_view architecture = "unknown");

}  // namespace kavrin
