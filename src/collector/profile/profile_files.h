#pragma once
// File-system pieces of the profile scanners: the folders of the masked
// copies, their names, the sizes of named folders and the text of a file.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collector/java/model/software_component.h"

namespace kavrin {

// Creates each missing folder of relative below base with mode, set
// explicitly so that the process' creation mask has no say. Throws OsError.
void make_desensitized_dir(const std::filesystem::path& base, const std::filesystem::path& relative,
                           mode_t mode = 0700);

// Bytes below a folder: files that are not links, the entries of sub-folders
// (a link to a folder with its target's entry), and the folder's own entry.
// Links are never followed into folders, so a link loop ends.
std::int64_t get_dir_size(const std::filesystem::path& folder);

enum class CopyNaming {
  UNDERSCORE,  // application.yml, application_1.yml, ...
  PLAIN,       // server.xml, server1.xml, ...
};
// The first free name for a copy of file_name in folder; a place in the
// thread's CopyStaging while one is active (copy_staging.h).
std::filesystem::path next_copy_path(const std::filesystem::path& folder, const std::string& file_name,
                                     CopyNaming naming = CopyNaming::UNDERSCORE);

// The most bytes of one configuration file any profile scanner reads: a
// larger file is skipped whole, so memory follows the files' structure, not
// their size.
inline constexpr std::uintmax_t MAX_PROFILE_FILE_SIZE = 20971520;  // 20 MiB

// Why a file gave no text: the system refused it (gone, changed into a folder
// or something else, no permission, an I/O error), it is larger than the
// limit. Bytes that are not UTF-8 are dropped from the text (and said in the
// log), never the whole file.
enum class TextReadFailure { NONE, SYSTEM, TOO_LARGE };

// A file's text as lines, each but possibly the last ending in "\n" (line
// ends normalised). None, with the reason, for a file that is not a regular
// file, cannot be read or is larger than limit.
// Text as such lines.
std::vector<std::string> split_text_lines(std::string_view text);
std::optional<std::vector<std::string>> read_text_lines(const std::filesystem::path& path, std::string& error,
                                                       std::uintmax_t limit = MAX_PROFILE_FILE_SIZE,
                                                       TextReadFailure* failure = nullptr);
std::optional<std::string> read_text(const std::filesystem::path& path, std::string& error,
                                     std::uintmax_t limit = MAX_PROFILE_FILE_SIZE,
                                     TextReadFailure* failure = nullptr);

// One failure entry under shown (the path the user knows) and one warning in
// the log file for a configuration file that cannot be scanned; the entry
// alone, for a caller that has said it in its own words.
void record_unreadable_profile(const std::string& shown, const std::string& reason);
void note_unreadable_profile(const std::string& shown, const std::string& reason);

// read_text and read_text_lines for a scanner's configuration file: a file
// the system refuses or one over MAX_PROFILE_FILE_SIZE is recorded with
// record_unreadable_profile.
std::optional<std::string> read_profile_text(const std::filesystem::path& path, const std::string& shown,
                                             std::string& error);
std::optional<std::vector<std::string>> read_profile_lines(const std::filesystem::path& path, const std::string& shown,
                                                           std::string& error);

// Why a configuration file of size bytes, over MAX_PROFILE_FILE_SIZE, is not
// scanned.
std::string profile_too_large_text(std::uintmax_t size);

// The configuration members of a Java archive that its scanners may read: a
// member that is gone, is no longer a regular file, cannot be opened or is
// larger than MAX_PROFILE_FILE_SIZE is left out and recorded once under its
// path inside the archive, however many scanners would have read it.
std::vector<JavaMemberInfo> readable_profile_members(const std::vector<JavaMemberInfo>& members);

// Whether a setting's path may be recorded: it must exist, be readable and be
// a regular file or a folder (never a device, FIFO or socket). The reason is
// one of the three.
enum class NamedPathState { OK, MISSING, UNREADABLE, NOT_REGULAR };
NamedPathState check_named_path(const std::string& path);

// The files an installation's profile scanner reads, in the order it reads
// them: every file below install_dir (top-down; in each folder its files in
// listing order, then its sub-folders; links to folders are not followed), then
// each of extra_paths in turn, a file as itself and a folder (a link given
// here is followed once) walked the same way. Only what resolves to a regular
// file is listed, each real file once under the first path that reached it.
// An empty install_dir is not walked (an installation under a system prefix
// has only its package's files). Folders that cannot be listed are skipped with
// a warning in the log file.
std::vector<std::filesystem::path> list_profile_files(const std::string& install_dir,
                                                      const std::vector<std::string>& extra_paths);

}  // namespace kavrin
