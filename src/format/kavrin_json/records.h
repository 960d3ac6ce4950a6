#pragma once
// Files, relationships, scan roots, node information, annotations,
// descriptor and schema.
#include <cstdint>
#include <optional>
#include <string>

#include "base/install_facts.h"
#include "format/kavrin_json/entity.h"

namespace kavrin {

struct CheckSum : Entity {
  EnumText<CheckSumAlgorithmEnum> alg = CheckSumAlgorithmEnum::SHA256;
  std::string value;  // lower-case hexadecimal; empty where no digest is recorded

  template <class V>
  void visit_fields(V&& v) const {
    v("alg", alg);
    v("value", value);
  }
};

struct Location : Entity {
  std::string id;
  std::string path;

  template <class V>
  void visit_fields(V&& v) const {
    v("id", id);
    v("path", path);
  }
};

struct FileMetadataEntry : Entity {
  CheckSum check_sum;
  std::int64_t size = 0;  // bytes; for a folder the total of its files
  EnumText<FileMetadataEntryTypeEnum> type = FileMetadataEntryTypeEnum::REGULAR_FILE;
  std::optional<std::int64_t> group_id;
  std::optional<std::string> link_destination;
  std::optional<std::string> mime_type;
  std::optional<std::int64_t> mode;  // the full mode word: type and permission bits
  std::optional<std::int64_t> user_id;

  template <class V>
  void visit_fields(V&& v) const {
    v("check_sum", check_sum);
    v("size", size);
    v("type", type);
    v("group_id", group_id);
    v("link_destination", link_destination);
    v("mime_type", mime_type);
    v("mode", mode);
    v("user_id", user_id);
  }
};

struct File : Entity {
  Location location;  // its id is the file's identifier
  EnumText<FileTypeEnum> type = FileTypeEnum::OTHER;
  std::optional<FileMetadataEntry> file_metadata;

  template <class V>
  void visit_fields(V&& v) const {
    v("location", location);
    v("type", type);
    v("file_metadata", file_metadata);
  }
};

struct Relationship : Entity {
  EnumText<CategoryEnum> category = CategoryEnum::APP_JAVA;  // of the relation's subject
  std::string child_id;
  std::string parent_id;
  EnumText<RelationshipTypeEnum> type = RelationshipTypeEnum::CONTAINS;

  template <class V>
  void visit_fields(V&& v) const {
    v("category", category);
    v("child_id", child_id);
    v("parent_id", parent_id);
    v("type", type);
  }
};

// A scan root: id is the SHA-1 of its path.
struct Workspace : Location {};

struct NodeInfo : Entity {
  EnumText<ArchEnum> arch = ArchEnum::X86_64;  // or "--" for an unrecognised machine
  EnumText<OsNameEnum> os_name = OsNameEnum::LINUX;
  std::optional<std::string> host_ip;
  std::optional<std::string> hostname;

  template <class V>
  void visit_fields(V&& v) const {
    v("arch", arch);
    v("os_name", os_name);
    v("host_ip", host_ip);
    v("hostname", hostname);
  }
};

// The time the program started, as decimal seconds since the epoch.
const std::string& program_start_timestamp();

struct Annotations : Entity {
  std::optional<EnumText<CommandEnum>> command;
  std::optional<std::string> config_file_path;
  std::optional<std::string> exception_info;  // empty text when nothing failed
  std::optional<std::string> output_path;
  std::optional<std::string> template_path;
  std::optional<std::string> timestamp = program_start_timestamp();

  template <class V>
  void visit_fields(V&& v) const {
    v("command", command);
    v("config_file_path", config_file_path);
    v("exception_info", exception_info);
    v("output_path", output_path);
    v("template_path", template_path);
    v("timestamp", timestamp);
  }
};

struct Descriptor : Entity {
  std::string name = "kavrin";
  std::string version = KAVRIN_VERSION;

  template <class V>
  void visit_fields(V&& v) const {
    v("name", name);
    v("version", version);
  }
};

struct Schema : Entity {
  std::string url = std::string("schema/json/kavrin-schema-") + KAVRIN_VERSION + ".json";
  std::string version = KAVRIN_VERSION;

  template <class V>
  void visit_fields(V&& v) const {
    v("url", url);
    v("version", version);
  }
};

}  // namespace kavrin
