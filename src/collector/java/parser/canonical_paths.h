#pragma once
// Canonical paths of files, each folder resolved once per run: a file that
// is no link then costs one lstat instead of a readlink per component of
// its path. Shared by the workers.
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <unordered_map>

namespace kavrin {

class CanonicalPaths {
 public:
  // What std::filesystem::canonical gives (and its failure in ec); a folder
  // changed into a link while the scan runs is not seen again.
  std::filesystem::path canonical(const std::filesystem::path& path, std::error_code& ec);

  static CanonicalPaths& shared();

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::filesystem::path> folders_;
};

}  // namespace kavrin
