#include "error/os_error.h"

#include <cstring>
#include <filesystem>

namespace kavrin {

std::string os_error_text(int err, const std::string& filename) {
  std::string text = "[Errno " + std::to_string(err) + "] " + std::strerror(err);
  if (!filename.empty()) text += ": '" + filename + "'";
  return text;
}

std::string os_error_text(const std::system_error& error) {
  if (const auto* os = dynamic_cast<const OsError*>(&error)) return os->what();
  if (const auto* fs = dynamic_cast<const std::filesystem::filesystem_error*>(&error))
    return os_error_text(fs->code().value(), fs->path1().string());
  return os_error_text(error.code().value());
}

std::string os_error_reason(const std::system_error& error) {
  const std::string text = os_error_text(error);
  const auto cut = text.find("] ");
  return text.rfind("[Errno", 0) == 0 && cut != std::string::npos ? text.substr(cut + 2) : text;
}

OsError::OsError(int err, const std::string& filename)
    : std::system_error(err, std::generic_category()), filename_(filename), text_(os_error_text(err, filename)) {}

}  // namespace kavrin
