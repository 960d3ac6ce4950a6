/*
 * Gives the result of std::filesystem::canonical while caching each resolved parent folder, so
 * further files in that folder need just an lstat.
 */
#include "collector/java/parser/canonical_paths.h"

#include <sys/stat.h>

#include <cerrno>

namespace kavrin {

namespace fs = std::filesystem;

fs::path CanonicalPaths::canonical(const fs::path& path, std::error_code& ec) {
  ec.clear();
  const fs::path name = path.filename();
  // Joining a name like ".." to a cached folder would leave it unresolved.
  if (!path.is_absolute() || name.empty() || name == "." || name == "..") return fs::canonical(path, ec);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    ec.assign(errno, std::generic_category());
    return {};
  }
  // A link's target may lie in another folder, so the cached parent cannot answer for it.
  if (S_ISLNK(st.st_mode)) return fs::canonical(path, ec);
  const std::string folder = path.parent_path().string();
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (const auto found = folders_.find(folder); found != folders_.end()) return found->second / name;
  }
  // Resolved without the lock, so two threads may both get here for one folder; emplace then keeps
  // the first entry.
  fs::path resolved = fs::canonical(folder, ec);
  if (ec) return {};
  const std::lock_guard<std::mutex> lock(mutex_);
  return folders_.emplace(folder, std::move(resolved)).first->second / name;
}

CanonicalPaths& CanonicalPaths::shared() {
  static CanonicalPaths paths;
  return paths;
}

}  // namespace kavrin
