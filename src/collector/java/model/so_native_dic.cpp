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

}  // namespace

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
