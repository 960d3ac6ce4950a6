#pragma once
// File-name tests and record transformations shared by the collectors.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "format/kavrin_json/component.h"
#include "format/kavrin_json/findings.h"
#include "format/kavrin_json/records.h"

namespace kavrin {

class CommonUtil {
 public:
  CommonUtil() = delete;

  // For a file or a link (even a broken one): its folder and its name, split
  // as os.path.split splits them; otherwise two empty texts.
  static std::pair<std::string, std::string> abs_filename_with_ext(const std::filesystem::path& path);

  // Creates the folder and any missing parents with mode 0700; nothing when it
  // is already a folder. Throws OsError otherwise.
  static void create_dir(const std::filesystem::path& path);

  // The encoding the locale settings (LC_ALL, LC_CTYPE, LANG: the first one
  // set) name; "UTF-8" when they name none. Spellings of UTF-8 read "UTF-8".
  static std::string get_default_encoding();

  // Bytes in the locale's encoding (get_default_encoding) as UTF-8. Strict
  // decoding answers none and sets error at the first undecodable byte;
  // otherwise such bytes are dropped. An encoding iconv does not know is an
  // error either way.
  static std::optional<std::string> decode_default_encoding(std::string_view bytes, bool drop_undecodable,
                                                            std::string& error);

  // The last extension of the base name with its dot (".gz" for "a.tar.gz");
  // empty for none, also for a name that only begins with dots (".bashrc").
  static std::string get_file_suffix(std::string_view file_name);

  // JAVA_JAR, JAVA_WAR or JAVA_EAR by the exact extension; anything else is
  // taken for a native library.
  static ComponentMetadataTypeEnum get_metadata_type(std::string_view file_name);

  // Whether the path, or a folder above it, is a link whose target climbs
  // with ".." (an absolute target counted relative to the link's folder), so
  // that following it may loop.
  static bool has_cycle(const std::filesystem::path& path);

  // False for a folder; for a file, whether any byte is zero. Throws OsError.
  static bool is_binary_file(const std::filesystem::path& path);

  // Blank the version of every artifact (profiles have none) / the path of
  // every file record; the same list is returned.
  static ComponentList& hide_artifacts_version(ComponentList& artifacts);
  static FileList& hide_files_path(FileList& files);
};

}  // namespace kavrin
