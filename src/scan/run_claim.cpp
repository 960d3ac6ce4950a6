#include "scan/run_claim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <vector>

#include "base/run_folders.h"
#include "base/unique_fd.h"
#include "error/os_error.h"
#include "log/logger_generator.h"

namespace kavrin {

namespace fs = std::filesystem;

namespace {

// Inside each temporary folder; held locked for the whole run, so the lock
// is free exactly when its run has ended, however it ended.
constexpr const char* LOCK_NAME = ".kavrin_run.lock";
// Beside the temporary folders: one run at a time looks for leftovers and
// claims its folder, so a folder is never seen between its creation and its lock.
constexpr const char* CLAIM_LOCK_NAME = ".kavrin_temp.lock";

UniqueFd held_lock;
// The end of a scan and the signal watcher may both release the folder.
std::mutex release_mutex;

// flock needs no write access: read-only, a lock file made by another user
// of the package (the claim lock is readable for all) serves as well.
UniqueFd lock_file(const fs::path& path, int flags, mode_t mode, bool wait) {
  UniqueFd fd(::open(path.c_str(), flags | O_RDONLY | O_CLOEXEC | O_NOFOLLOW, mode));
  if (!fd.open()) return fd;
  // Whatever the umask: a private umask must not lock other users out.
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 0777) != mode)
    (void)::fchmod(fd.get(), mode);
  int rc;
  do {
    rc = ::flock(fd.get(), LOCK_EX | (wait ? 0 : LOCK_NB));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return UniqueFd();
  return fd;
}

// A folder is a leftover when nobody holds its lock; one without a lock file
// was never claimed by a run of this kind (claims create it at once).
bool left_by_ended_run(const fs::path& folder) {
  const fs::path lock = folder / LOCK_NAME;
  UniqueFd fd(::open(lock.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.open()) return errno == ENOENT;
  int rc;
  do {
    rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

void remove_leftovers(const fs::path& install_root) {
  std::error_code ec;
  std::vector<fs::path> candidates;
  for (fs::directory_iterator it(install_root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code type_ec;
    if (name.rfind("temp_", 0) == 0 && it->is_directory(type_ec) && !it->is_symlink(type_ec))
      candidates.push_back(it->path());
  }
  for (const fs::path& folder : candidates) {
    if (!left_by_ended_run(folder)) continue;
    try {
      remove_tree(folder);
      LoggerGenerator::info("Removed the temporary folder " + folder.string() + " left by a run that has ended.",
                            LoggerGenerator::LOG_FILE);
    } catch (const std::system_error& e) {
      LoggerGenerator::warn("The temporary folder " + folder.string() + " left by a run that has ended could not be "
                            "removed: " + os_error_text(e),
                            LoggerGenerator::LOG_FILE);
    }
  }
}

}  // namespace

fs::path create_own_folder(const fs::path& parent, const std::string& name, mode_t mode,
                           const std::string& also_taken_suffix) {
  // Bounded only so that a folder full of taken names cannot loop for ever.
  for (int n = 1; n <= 10000; ++n) {
    const fs::path folder = parent / (n == 1 ? name : name + "_" + std::to_string(n));
    struct stat st {};
    if (!also_taken_suffix.empty() && ::lstat((folder.string() + also_taken_suffix).c_str(), &st) == 0) continue;
    if (::mkdir(folder.c_str(), mode) == 0) {
      // The umask may have narrowed the mode; the folder is ours, nobody else's.
      if (::chmod(folder.c_str(), mode) != 0) throw OsError(errno, folder.string());
      return folder;
    }
    if (errno != EEXIST) throw OsError(errno, folder.string());
  }
  throw OsError(EEXIST, (parent / name).string());
}

void remove_ended_runs_temp_folders(const fs::path& install_root) {
  UniqueFd claim = lock_file(install_root / CLAIM_LOCK_NAME, O_CREAT, 0644, true);
  // An install root this user may not write holds nothing of theirs to remove.
  if (claim.open()) remove_leftovers(install_root);
}

fs::path claim_temp_folder(const fs::path& install_root, const std::string& time_str) {
  const fs::path claim_path = install_root / CLAIM_LOCK_NAME;
  UniqueFd claim = lock_file(claim_path, O_CREAT, 0644, true);
  if (!claim.open()) throw OsError(errno, claim_path.string());
  remove_leftovers(install_root);
  const fs::path folder = create_own_folder(install_root, "temp_" + time_str, 0700);
  const fs::path lock_path = folder / LOCK_NAME;
  UniqueFd lock = lock_file(lock_path, O_CREAT | O_EXCL, 0600, false);
  if (!lock.open()) {
    const int err = errno;
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    throw OsError(err, lock_path.string());
  }
  {
    std::lock_guard guard(release_mutex);
    held_lock = std::move(lock);
    set_run_temp_folder(folder);
  }
  return folder;
}

void release_temp_folder() {
  std::lock_guard guard(release_mutex);
  const fs::path folder = run_temp_folder();
  if (folder.empty()) return;
  // Removed while still locked and under the claim lock, so no other run
  // takes it for a leftover half-way.
  const fs::path claim_path = folder.parent_path() / CLAIM_LOCK_NAME;
  UniqueFd claim = lock_file(claim_path, O_CREAT, 0644, true);
  remove_tree(folder);
  held_lock.reset();
  set_run_temp_folder({});
}

}  // namespace kavrin
