#include "collector/java/parser/metadata_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "base/text_util.h"
#include "base/unique_fd.h"
#include "collector/java/model/software_component.h"
#include "error/os_error.h"
#include "log/logger_generator.h"

namespace kavrin {

std::optional<std::string> read_metadata_file(const std::string& path, std::string* error, std::uintmax_t max_bytes) {
  // Non-blocking, so that a pipe under a member's name cannot hold us up.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.open()) {
    *error = os_error_text(errno, path);
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    *error = os_error_text(errno, path);
    return std::nullopt;
  }
  if (S_ISDIR(st.st_mode)) {
    *error = os_error_text(EISDIR, path);
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = "Not a regular file: '" + path + "'";
    return std::nullopt;
  }
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    *error = "File too large: " + std::to_string(st.st_size) + " bytes, at most " + std::to_string(max_bytes) +
             " are read: '" + path + "'";
    return std::nullopt;
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      *error = os_error_text(errno, path);
      return std::nullopt;
    }
    if (got == 0) break;
    // A file still growing is bounded too.
    if (content.size() + static_cast<std::size_t>(got) > max_bytes) {
      *error = "File too large: more than " + std::to_string(max_bytes) + " bytes: '" + path + "'";
      return std::nullopt;
    }
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return content;
}

std::optional<std::string> read_utf8_metadata_file(const std::string& path, std::string_view kind,
                                                   std::uintmax_t max_bytes) {
  if (!metadata_file_exists(path)) {
    LoggerGenerator::warn("File not found. Real_path:" + path + ".", LoggerGenerator::LOG_FILE);
    return std::nullopt;
  }
  std::string error;
  std::optional<std::string> bytes = read_metadata_file(path, &error, max_bytes);
  if (!bytes) {
    LoggerGenerator::warn(std::string(kind) + " file could not be read. Invalid file:" + path + ". " + error,
                          LoggerGenerator::LOG_FILE);
    return std::nullopt;
  }
  if (!is_valid_utf8(*bytes)) {
    LoggerGenerator::warn(std::string(kind) + " file encoding error. Invalid file:" + path, LoggerGenerator::LOG_FILE);
    return std::nullopt;
  }
  return bytes;
}

std::optional<std::string> read_utf8_metadata_member(const JavaMemberInfo& member, std::string_view kind,
                                                     std::uintmax_t max_bytes) {
  if (!member.content) return read_utf8_metadata_file(member.archive_path, kind, max_bytes);
  const std::string& bytes = *member.content;
  if (bytes.size() > max_bytes) {
    LoggerGenerator::warn(std::string(kind) + " file could not be read. Invalid file:" + member.archive_path +
                              ". File too large: " + std::to_string(bytes.size()) + " bytes, at most " +
                              std::to_string(max_bytes) + " are read: '" + member.archive_path + "'",
                          LoggerGenerator::LOG_FILE);
    return std::nullopt;
  }
  if (!is_valid_utf8(bytes)) {
    LoggerGenerator::warn(std::string(kind) + " file encoding error. Invalid file:" + member.archive_path,
                          LoggerGenerator::LOG_FILE);
    return std::nullopt;
  }
  return bytes;
}

bool metadata_file_exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

std::string member_folder(std::string_view archive_path) {
  const std::size_t slash = archive_path.rfind('/');
  if (slash == std::string_view::npos) return "";
  std::string_view head = archive_path.substr(0, slash + 1);
  // os.path.dirname keeps a root of slashes but drops the trailing ones otherwise.
  const std::size_t last = head.find_last_not_of('/');
  return last == std::string_view::npos ? std::string(head) : std::string(head.substr(0, last + 1));
}

}  // namespace kavrin
