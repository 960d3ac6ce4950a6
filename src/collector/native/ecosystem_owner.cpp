/*
 * Reads one package metadata file if it is a regular file, and answers none for everything else.
 * Plain absence is silent; every other refusal leaves a warning.
 */
#include "collector/native/ecosystem_owner.h"

#include <sys/stat.h>

#include <cerrno>

#include "collector/profile/profile_files.h"
#include "error/os_error.h"
#include "log/logger_generator.h"

namespace kavrin::native {

std::optional<std::string> read_package_metadata(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    // Absent is the common answer (most folders are not packages).
    if (errno != ENOENT && errno != ENOTDIR)
      LoggerGenerator::warn("Package metadata cannot be read: " + os_error_text(errno, path));
    return std::nullopt;
  }
  // lstat reports a link as a link, so one is turned away here, before read_text opens the path.
  if (!S_ISREG(st.st_mode)) {
    LoggerGenerator::warn("Package metadata " + path + " is not a regular file; it is not read.");
    return std::nullopt;
  }
  std::string error;
  std::optional<std::string> text = read_text(path, error);
  if (!text) LoggerGenerator::warn("Package metadata " + path + " cannot be read: " + error);
  return text;
}

}  // namespace kavrin::native
