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

class JavaSharedObjectParser {
 public:
  JavaSharedObjectParser() = delete;

  // From "readelf -h" (found on PATH): a Machine line naming ARM or AArch64
  // gives AARCH64 (32-bit ARM too), one naming X86-64 gives X86_64. UNKNOWN,
  // with a log-file warning, when readelf fails or its output does not decode.
  static ComponentMetadataElementArchitectureEnum get_file_architecture(const std::string& file_path);

  // The JNI functions in the static symbol table of one library (/usr/bin/nm),
  // each under its full name without the argument suffix and under its short
  // name; all names share one entry. Nothing when nm fails.
  static SoNativeDic parse_native_function(const std::string& so_path);

  // Every library in order; a later library replaces an earlier one's names.
  static SoNativeDic get_so_natives(const std::vector<std::string>& so_paths);

  // The record of the library at archive_path, shown as content_path; none
  // for a file that is not binary or not a regular file. Throws OsError when
  // the library cannot be read.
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
