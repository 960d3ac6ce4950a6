#pragma once
// Native libraries: their machine architecture, the JNI functions they
// export, and their finding records.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "collector/java/model/so_native_dic.h"
#include "collector/java/model/software_component.h"
#include "format/kavrin_json/enums.h"
#include "format/kavrin_json/records.h"

namespace kavrin {

struct ElfMachine {
  ComponentMetadataElementArchitectureEnum architecture = ComponentMetadataElementArchitectureEnum::UNKNOWN;
  std::string machine;  // readelf's text ("AArch64", "ARM"); empty when unknown
  std::string failure;  // why neither reader could tell the machine; empty when one did
};

// Why a record of this machine shows no architecture, as its failure entry
// says it; none when it shows one, or when an OS package installed the file
// at path (the package's verdict is its verdict).
std::optional<std::string> unknown_architecture_reason(const ElfMachine& machine, const std::string& path);

// The verdict's reason of a library (or a link to one) judged by its
// machine alone; empty for a compatible one.
std::string machine_reason(const SoftwareComponent& record, const ElfMachine& machine);

// The exported function through which a library registers its natives itself.
inline constexpr const char* JNI_ON_LOAD = "JNI_OnLoad";

// A library that registers its natives is kept under "JNI_OnLoad@<its file
// name>", so that one loaded by name ("x" for libx.so) is found.
inline std::string on_load_key(const std::string& file_name) { return std::string(JNI_ON_LOAD) + "@" + file_name; }

// Appends a library's names to a table, after the libraries already there.
void add_natives(SoNativeDic& into, SoNativeDic&& from);

class JavaSharedObjectParser {
 public:
  JavaSharedObjectParser() = delete;

  // The machine a library is built for, from the Machine line of
  // "readelf -h" (found on PATH): AArch64 gives AARCH64, X86-64 X86_64,
  // Intel 80386 X86; any other machine (32-bit ARM among them) UNKNOWN with
  // its text kept. UNKNOWN and no text, with a log-file warning, when readelf
  // fails or its output does not decode. The header is read in-process;
  // readelf runs only for a file the in-process reader refuses or a machine
  // it does not name.
  static ElfMachine get_file_machine(const std::string& file_path);
  static ElfMachine get_file_machine_with_readelf(const std::string& file_path);
  static ElfMachine machine_of(const std::string& machine);
  static ComponentMetadataElementArchitectureEnum get_file_architecture(const std::string& file_path);

  // The symbol-reading rule, in one place: the defined, exported functions
  // (types T, W, i) of the dynamic symbol table ("/usr/bin/nm -D
  // --defined-only"); when that table holds no symbol or cannot be read, those
  // of the static table. Of them, the names starting "Java_" and "JNI_OnLoad",
  // without a "@VERSION" suffix, in table order. None (logged) when nm cannot
  // run or its output does not decode. The tables are read in-process; nm
  // runs only for a file the in-process reader refuses.
  static std::optional<std::vector<std::string>> read_jni_symbols(const std::string& so_path);
  static std::optional<std::vector<std::string>> read_jni_symbols_with_nm(const std::string& so_path);

  // The JNI functions of one library under their exported names (JNI_OnLoad
  // under on_load_key), all sharing one entry that names the library as
  // shown_as (so_path when empty).
  // Nothing when the library exports none.
  static SoNativeDic parse_native_function(const std::string& so_path, const std::string& shown_as = {});

  // Every library in order, each name keeping all the libraries that export
  // it in that order; which one serves an archive is chosen at lookup
  // (nearest_library).
  static SoNativeDic get_so_natives(const std::vector<std::string>& so_paths);

  // The record of the library at archive_path, shown as content_path; none
  // for a file that is not binary or not a regular file. Throws OsError when
  // the library cannot be read. A record whose architecture stays unknown is
  // one failure entry with the reason.
  static SoftwareComponentPtr parse_java_shared_object(const std::string& archive_path,
                                                       const std::string& content_path,
                                                       std::optional<std::int64_t> check_sum);
};

// The evidence record of a library or link finding. Its location id is the
// SHA-1 of the content path, or of the content path, "/" and the member's
// check sum, so equal members of different archives stay apart.
File make_finding_file(const std::string& content_path, std::optional<std::int64_t> check_sum, CheckSum digest,
                       std::int64_t size, FileMetadataEntryTypeEnum entry_type);

// A library or link record around its file record, id set; the category is
// APP_JAVA until it is attached to a parent.
SoftwareComponentPtr make_file_finding(std::string name, File file,
                                       ComponentMetadataElementArchitectureEnum architecture,
                                       ComponentMetadataElementCompatibilityEnum compatibility,
                                       std::string found_by);

}  // namespace kavrin
