/*
 * Keeps one process-wide folder path behind a mutex, derives the scratch folder from it, and
 * deletes folder trees, with a second attempt after adding owner permissions.
 */
#include "base/run_folders.h"

#include <mutex>
#include <utility>

#include "base/install_facts.h"

namespace kavrin {

namespace {
std::mutex temp_folder_mutex;
std::filesystem::path temp_folder;
}  // namespace

std::filesystem::path run_temp_folder() {
  std::lock_guard lock(temp_folder_mutex);
  return temp_folder;
}

void set_run_temp_folder(std::filesystem::path folder) {
  std::lock_guard lock(temp_folder_mutex);
  temp_folder = std::move(folder);
}

std::filesystem::path run_scratch_folder() {
  const std::filesystem::path folder = run_temp_folder();
  return folder.empty() ? get_current_path() / "tmp" : folder / "tmp";
}

void remove_tree(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::remove_all(root, ec);
  if (!ec) return;
  // The root needs its rights before the iterator opens it, or nothing below it could be listed.
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    // A folder gets its rights before the next increment descends into it. Symlinks are left alone
    // because fs::permissions follows them and would change a target that may lie outside the
    // tree.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    else if (!it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ignored);
  }
  fs::remove_all(root);  // a second failure is a real one
}

}  // namespace kavrin
