#include "collector/profile/copy_staging.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include "error/os_error.h"

namespace kavrin {

namespace fs = std::filesystem;

namespace {

thread_local CopyStaging* active_staging = nullptr;

// The copy folder below the report folder, made as the scanners make it
// (0700 each), starting from the deepest folder that already exists.
void make_copy_folder(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return;
  fs::path existing = folder;
  while (existing.has_relative_path() && !fs::is_directory(existing, ec)) existing = existing.parent_path();
  make_desensitized_dir(existing, folder.lexically_relative(existing));
}

}  // namespace

CopyStaging::CopyStaging(fs::path folder) : folder_(std::move(folder)) {}

CopyStaging::~CopyStaging() {
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

CopyStaging::Scope::Scope(CopyStaging& staging) : previous_(active_staging) { active_staging = &staging; }

CopyStaging::Scope::~Scope() { active_staging = previous_; }

CopyStaging* CopyStaging::active() { return active_staging; }

fs::path CopyStaging::allocate(const fs::path& folder, const std::string& file_name, CopyNaming naming) {
  // One folder per place keeps the file name, which some writers look at.
  const fs::path place = folder_ / std::to_string(entries_.size());
  make_desensitized_dir(folder_.parent_path(), folder_.filename());
  make_desensitized_dir(folder_, place.filename());
  entries_.push_back({place / file_name, folder, file_name, naming});
  return entries_.back().staged;
}

std::map<std::string, std::string> CopyStaging::commit() {
  // The final names are those of the copy folder itself.
  CopyStaging* const suspended = std::exchange(active_staging, nullptr);
  std::map<std::string, std::string> moved;
  try {
    for (const Entry& entry : entries_) {
      struct stat st {};
      if (::lstat(entry.staged.c_str(), &st) != 0) {
        if (errno == ENOENT) continue;
        throw OsError(errno, entry.staged.string());
      }
      make_copy_folder(entry.folder);
      const fs::path final_path = next_copy_path(entry.folder, entry.file_name, entry.naming);
      if (std::rename(entry.staged.c_str(), final_path.c_str()) != 0) throw OsError(errno, final_path.string());
      moved.emplace(entry.staged.string(), final_path.string());
    }
  } catch (...) {
    active_staging = suspended;
    throw;
  }
  active_staging = suspended;
  entries_.clear();
  return moved;
}

}  // namespace kavrin
