#pragma once
// Reading the metadata files extracted from a Java archive.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kavrin {

// Key to value, as read from a ".properties" file.
using PropertiesMap = std::map<std::string, std::string>;

// The whole file, or nothing with the error's text in *error. A file larger
// than max_bytes is refused unread, so that a hostile member cannot make us
// hold an arbitrary amount of memory.
std::optional<std::string> read_metadata_file(const std::string& path, std::string* error,
                                              std::uintmax_t max_bytes = UINTMAX_MAX);

// The text of a UTF-8 metadata file, or nothing with one warning in the log
// file: "File not found. Real_path:{path}." for a missing file, "{kind} file
// encoding error. Invalid file:{path}" for one that is not UTF-8, and a
// line with the error for one that cannot be read or is larger than max_bytes.
std::optional<std::string> read_utf8_metadata_file(const std::string& path, std::string_view kind,
                                                   std::uintmax_t max_bytes = UINTMAX_MAX);

// The same for a member of an archive: from its bytes when it was read into
// memory (with the same checks and log lines, named by its archive_path),
// else from its extracted file.
struct JavaMemberInfo;
std::optional<std::string> read_utf8_metadata_member(const JavaMemberInfo& member, std::string_view kind,
                                                     std::uintmax_t max_bytes = UINTMAX_MAX);

// Whether the path names something that exists (links followed).
bool metadata_file_exists(const std::string& path);

// The folder holding an extracted member: the path's text before its last
// "/" (os.path.dirname), which pairs a module's pom.properties with its pom.xml.
std::string member_folder(std::string_view archive_path);

}  // namespace kavrin
