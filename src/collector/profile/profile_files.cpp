#include "collector/profile/profile_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

#include "base/text_util.h"
#include "collector/profile/copy_staging.h"
#include "base/unique_fd.h"
#include "base/walk_policy.h"
#include "error/os_error.h"
#include "format/kavrin_json/exception_infos.h"
#include "log/logger_generator.h"

namespace kavrin {

namespace fs = std::filesystem;

void make_desensitized_dir(const fs::path& base, const fs::path& relative, mode_t mode) {
  fs::path current = base;
  for (const fs::path& part : relative) {
    if (part.empty() || part == ".") continue;
    current /= part;
    if (::mkdir(current.c_str(), mode) == 0) {
      if (::chmod(current.c_str(), mode) != 0) throw OsError(errno, current.string());
      continue;
    }
    if (errno != EEXIST) throw OsError(errno, current.string());
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0) throw OsError(errno, current.string());
    if (!S_ISDIR(st.st_mode)) throw OsError(ENOTDIR, current.string());
  }
}

std::int64_t get_dir_size(const fs::path& folder) {
  std::int64_t total = 0;
  std::error_code ec;
  const WalkPolicy& policy = WalkPolicy::current();
  if (policy.is_volatile_folder(folder.string())) return 0;
  for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    if (policy.is_excluded(it->path().string()) || (S_ISDIR(st.st_mode) && !policy.may_enter(it->path().string(), st))) {
      if (S_ISDIR(st.st_mode)) it.disable_recursion_pending();
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      struct stat target {};
      if (::stat(it->path().c_str(), &target) == 0 && S_ISDIR(target.st_mode)) total += target.st_size;
    } else if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) {
      total += st.st_size;
    }
  }
  struct stat top {};
  if (::stat(folder.c_str(), &top) == 0) total += top.st_size;
  return total;
}

fs::path next_copy_path(const fs::path& folder, const std::string& file_name, CopyNaming naming) {
  if (CopyStaging* staging = CopyStaging::active()) return staging->allocate(folder, file_name, naming);
  fs::path candidate = folder / file_name;
  const std::size_t dot = file_name.rfind('.');
  const bool has_dot = dot != std::string::npos && dot != 0;
  const std::string stem = has_dot ? file_name.substr(0, dot) : file_name;
  const std::string extension = has_dot ? file_name.substr(dot) : "";
  const std::string separator = naming == CopyNaming::UNDERSCORE ? "_" : "";
  std::error_code ec;
  for (unsigned counter = 1; fs::symlink_status(candidate, ec).type() != fs::file_type::not_found; ++counter)
    candidate = folder / (stem + separator + std::to_string(counter) + extension);
  return candidate;
}

namespace {

// at_least: the file grew while it was read, so its size is not known.
std::string too_large_text(std::uintmax_t size, std::uintmax_t limit, bool at_least = false) {
  return "larger than " + std::to_string(limit) + " bytes, the bound of a configuration file: " +
         (at_least ? "at least " : "") + std::to_string(size) + " bytes";
}

}  // namespace

std::string profile_too_large_text(std::uintmax_t size) { return too_large_text(size, MAX_PROFILE_FILE_SIZE); }

namespace {

// The file opened for reading, checked to be a regular file of at most limit
// bytes; its size in *size.
UniqueFd open_bounded(const fs::path& path, std::uintmax_t limit, std::string& error, TextReadFailure& failure,
                      std::uintmax_t* size) {
  failure = TextReadFailure::SYSTEM;
  // Non-blocking, so that a FIFO put in a file's place cannot hold the scan.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.open()) {
    error = os_error_text(errno, path.string());
    return UniqueFd();
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    error = os_error_text(errno, path.string());
    return UniqueFd();
  }
  if (S_ISDIR(st.st_mode)) {
    error = os_error_text(EISDIR, path.string());
    return UniqueFd();
  }
  if (!S_ISREG(st.st_mode)) {
    error = "not a regular file: '" + path.string() + "'";
    return UniqueFd();
  }
  if (static_cast<std::uintmax_t>(st.st_size) > limit) {
    error = too_large_text(static_cast<std::uintmax_t>(st.st_size), limit);
    failure = TextReadFailure::TOO_LARGE;
    return UniqueFd();
  }
  failure = TextReadFailure::NONE;
  if (size) *size = static_cast<std::uintmax_t>(st.st_size);
  return fd;
}

}  // namespace

std::optional<std::string> read_text(const fs::path& path, std::string& error, std::uintmax_t limit,
                                     TextReadFailure* failure) {
  TextReadFailure ignored = TextReadFailure::NONE;
  TextReadFailure& why = failure ? *failure : ignored;
  std::uintmax_t size = 0;
  const UniqueFd fd = open_bounded(path, limit, error, why, &size);
  if (!fd.open()) return std::nullopt;
  std::string text;
  text.reserve(static_cast<std::size_t>(size));
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      error = os_error_text(errno, path.string());
      why = TextReadFailure::SYSTEM;
      return std::nullopt;
    }
    if (got == 0) break;
    // A file still growing is held to the limit too.
    if (text.size() + static_cast<std::size_t>(got) > limit) {
      error = too_large_text(text.size() + static_cast<std::size_t>(got), limit, true);
      why = TextReadFailure::TOO_LARGE;
      return std::nullopt;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  if (!is_valid_utf8(text)) {
    // One stray byte (a Latin-1 comment, say) must not cost the file's
    // settings, nor keep its secrets from being masked: it is dropped.
    LoggerGenerator::warn("The configuration file " + path.string() +
                              " holds bytes that are not UTF-8; they are dropped.",
                          LoggerGenerator::LOG_FILE);
    text = decode_utf8_dropping(text);
  }
  if (starts_with(text, "\xEF\xBB\xBF")) text.erase(0, 3);
  return text;
}

void note_unreadable_profile(const std::string& shown, const std::string& reason) {
  ExceptionInfos::set_exception_infos(shown, reason);
}

void record_unreadable_profile(const std::string& shown, const std::string& reason) {
  LoggerGenerator::warn("Skipped the configuration file " + shown + ": " + reason + ".", LoggerGenerator::LOG_FILE);
  note_unreadable_profile(shown, reason);
}

std::optional<std::string> read_profile_text(const fs::path& path, const std::string& shown, std::string& error) {
  TextReadFailure failure = TextReadFailure::NONE;
  std::optional<std::string> text = read_text(path, error, MAX_PROFILE_FILE_SIZE, &failure);
  if (failure == TextReadFailure::SYSTEM || failure == TextReadFailure::TOO_LARGE)
    record_unreadable_profile(shown, error);
  return text;
}

std::optional<std::vector<std::string>> read_profile_lines(const fs::path& path, const std::string& shown,
                                                           std::string& error) {
  std::optional<std::string> text = read_profile_text(path, shown, error);
  if (!text) return std::nullopt;
  return split_text_lines(*text);
}

std::vector<JavaMemberInfo> readable_profile_members(const std::vector<JavaMemberInfo>& members) {
  std::vector<JavaMemberInfo> readable;
  readable.reserve(members.size());
  for (const JavaMemberInfo& member : members) {
    std::string error;
    TextReadFailure failure = TextReadFailure::NONE;
    if (open_bounded(member.archive_path, MAX_PROFILE_FILE_SIZE, error, failure, nullptr).open())
      readable.push_back(member);
    else
      record_unreadable_profile(member.content_path, error);
  }
  return readable;
}

std::vector<std::string> split_text_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      line += '\n';
      lines.push_back(std::move(line));
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

std::optional<std::vector<std::string>> read_text_lines(const fs::path& path, std::string& error,
                                                       std::uintmax_t limit, TextReadFailure* failure) {
  std::optional<std::string> text = read_text(path, error, limit, failure);
  if (!text) return std::nullopt;
  return split_text_lines(*text);
}

NamedPathState check_named_path(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno == EACCES ? NamedPathState::UNREADABLE : NamedPathState::MISSING;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return NamedPathState::NOT_REGULAR;
  if (::access(path.c_str(), S_ISDIR(st.st_mode) ? (R_OK | X_OK) : R_OK) != 0) return NamedPathState::UNREADABLE;
  return NamedPathState::OK;
}

namespace {

using FileIdentity = std::pair<dev_t, ino_t>;

// Adds path when it resolves to a regular file not listed yet.
void add_regular(const fs::path& path, std::set<FileIdentity>& seen, std::vector<fs::path>& files) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (seen.insert({st.st_dev, st.st_ino}).second) files.push_back(path);
}

void walk_top_down(const fs::path& folder, std::set<FileIdentity>& seen, std::set<FileIdentity>& walked,
                   std::vector<fs::path>& files) {
  struct stat self {};
  if (::stat(folder.c_str(), &self) != 0 || !S_ISDIR(self.st_mode)) return;
  const WalkPolicy& policy = WalkPolicy::current();
  if (!policy.may_enter(folder.string(), self)) return;
  // The same folder reached twice (a given path inside another) is walked once.
  if (!walked.insert({self.st_dev, self.st_ino}).second) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    LoggerGenerator::warn("Cannot list the folder " + folder.string() + ": " + ec.message() + ".");
    return;
  }
  std::vector<fs::path> sub_folders;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& entry = it->path();
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0) continue;
    if (policy.is_excluded(entry.string())) continue;
    if (S_ISDIR(st.st_mode)) {
      sub_folders.push_back(entry);
    } else if (S_ISLNK(st.st_mode) || S_ISREG(st.st_mode)) {
      add_regular(entry, seen, files);
    }
  }
  if (ec) LoggerGenerator::warn("Cannot list the folder " + folder.string() + ": " + ec.message() + ".");
  for (const fs::path& sub : sub_folders) walk_top_down(sub, seen, walked, files);
}

}  // namespace

std::vector<fs::path> list_profile_files(const std::string& install_dir, const std::vector<std::string>& extra_paths) {
  std::vector<fs::path> files;
  std::set<FileIdentity> seen;
  std::set<FileIdentity> walked;
  if (!install_dir.empty()) {
    struct stat st {};
    // The install folder itself is walked only when it is a real folder.
    if (::lstat(install_dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) walk_top_down(install_dir, seen, walked, files);
  }
  for (const std::string& extra : extra_paths) {
    struct stat st {};
    if (extra.empty() || ::stat(extra.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      walk_top_down(extra, seen, walked, files);
    } else if (S_ISREG(st.st_mode)) {
      add_regular(extra, seen, files);
    }
  }
  return files;
}

}  // namespace kavrin
