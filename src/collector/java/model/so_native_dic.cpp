#include "collector/java/model/so_native_dic.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <system_error>

namespace kavrin {

namespace fs = std::filesystem;

fs::path real_location(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : resolved;
}

namespace {

std::size_t common_folders(const fs::path& library, const fs::path& archive_real) {
  const fs::path folder = library.parent_path();
  const auto mismatch = std::mismatch(folder.begin(), folder.end(), archive_real.begin(), archive_real.end());
  return static_cast<std::size_t>(std::distance(folder.begin(), mismatch.first));
}

bool is_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         c == '/';
}

// Package parts and class name all present and none starting with a digit.
bool is_jni_class_name(std::string_view text) {
  if (text.find('/') == std::string_view::npos) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = text.find('/', start);
    const std::string_view part = text.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (part.empty() || (part.front() >= '0' && part.front() <= '9')) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace

std::vector<std::string> jni_class_names_in(std::string_view bytes) {
  // Longer runs are not class names a library passes to FindClass.
  constexpr std::size_t MAX_NAME = 1024;
  std::vector<std::string> names;
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (!is_name_byte(bytes[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < bytes.size() && is_name_byte(bytes[i])) ++i;
    // Only whole C strings: a descriptor ("Lcom/x/Y;") or a path ends otherwise.
    if (i < bytes.size() && bytes[i] == '\0' && i - start <= MAX_NAME) {
      const std::string_view run = bytes.substr(start, i - start);
      if (is_jni_class_name(run)) names.emplace_back(run);
    }
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

bool names_class(const NativeFunctionEntry& entry, std::string_view class_name) {
  if (class_name.empty()) return false;
  const std::vector<std::string>& names = entry.class_names;
  if (std::binary_search(names.begin(), names.end(), class_name)) return true;
  // Each tail of the name that starts after a "/".
  for (std::size_t slash = class_name.find('/'); slash != std::string_view::npos;
       slash = class_name.find('/', slash + 1)) {
    const std::string_view tail = class_name.substr(slash + 1);
    if (tail.find('/') == std::string_view::npos) break;  // a bare class name is no package's
    if (std::binary_search(names.begin(), names.end(), tail)) return true;
  }
  return false;
}

NativeFunctionEntryPtr nearest_library(const NativeFunctionEntries& libraries, const fs::path& archive_real,
                                       bool aarch64_only) {
  NativeFunctionEntryPtr chosen;
  std::size_t chosen_common = 0;
  for (const NativeFunctionEntryPtr& library : libraries) {
    if (!library) continue;
    if (aarch64_only && library->architecture != ComponentMetadataElementArchitectureEnum::AARCH64) continue;
    const std::size_t common =
        common_folders(library->real_path.empty() ? fs::path(library->so_path) : fs::path(library->real_path),
                       archive_real);
    if (!chosen || common >= chosen_common) {
      chosen = library;
      chosen_common = common;
    }
  }
  return chosen;
}

}  // namespace kavrin
