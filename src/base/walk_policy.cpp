/*
 * Classifies folders as volatile or excluded, using device numbers, folder identity (device plus
 * inode) and path text. Mount table lines become entries, and the WalkPolicy constructor turns
 * these, the volatile roots and the exclude values into lists that the query methods search. One
 * policy serves the whole process: current() builds it from the running system on first use unless
 * install() has already supplied one, and reset() empties the slot again. The slot is only touched
 * under its mutex.
 */
#include "base/walk_policy.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/sysmacros.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

namespace kavrin {

namespace {

// Compared by exact name. tmpfs is not listed, so a tmpfs mount is volatile only through the place
// where it is mounted.
constexpr std::array<std::string_view, 17> PSEUDO_FS_TYPES = {
    "proc",   "sysfs",    "devtmpfs", "devpts",  "cgroup",    "cgroup2", "debugfs",   "tracefs",     "securityfs",
    "pstore", "bpf",      "configfs", "fusectl", "mqueue",    "hugetlbfs", "autofs", "binfmt_misc"};

constexpr std::array<const char*, 4> VOLATILE_ROOTS = {"/proc", "/sys", "/dev", "/run"};

// "\040" and the like, as the kernel escapes blanks, tabs, newlines and
// backslashes in mount points.
std::string unescape_octal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The first digit stops at 3 so that the value fits a byte (\377 is 255). An incomplete or
    // non-octal escape is copied unchanged.
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3' && text[i + 2] >= '0' && text[i + 2] <= '7' && text[i + 3] >= '0' &&
        text[i + 3] <= '7') {
      // For \040 this is 0 * 64 + 4 * 8 + 0 = 32, a blank.
      out.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The fields are views into line and are valid only as long as its text is.
std::vector<std::string_view> split_blanks(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// On failure value may already hold the digits read so far, so it counts only when the result is
// true.
bool parse_number(std::string_view text, unsigned long& value) {
  if (text.empty()) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  return true;
}

// The path itself or anything below it, compared as text.
bool at_or_below(std::string_view path, std::string_view root) {
  // Root "/" needs its own case: the boundary test below would look for a second slash at index 1
  // and refuse "/etc".
  if (root == "/") return !path.empty() && path.front() == '/';
  if (path.size() < root.size() || path.compare(0, root.size(), root) != 0) return false;
  // The character after the prefix must be a slash, so "/running" is not below "/run".
  return path.size() == root.size() || path[root.size()] == '/';
}

// Trailing slashes are ignored: "/a/b//" gives "b". For "/" alone the result is empty.
std::string_view last_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string strip_trailing_slashes(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// A function-local static is built on first use, so the lock also works when called during static
// initialization elsewhere.
std::mutex& slot_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Call this only with slot_mutex() held, and keep using the reference only under that lock.
std::unique_ptr<WalkPolicy>& installed() {
  static std::unique_ptr<WalkPolicy> policy;
  return policy;
}

}  // namespace

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
  std::vector<MountEntry> mounts;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::vector<std::string_view> fields = split_blanks(text.substr(start, end - start));
    // Moved on before the checks, so that each continue goes to the next line instead of repeating
    // this one.
    start = end + 1;
    // id parent major:minor root mount-point options [optional...] - type source super-options
    if (fields.size() < 7) continue;
    // The number of optional fields varies, so the type is found through the dash. "25 1 8:2 /
    // /home rw shared:1 - ext4 /dev/sda2 rw" gives mount point /home, type ext4 and device 8:2.
    // The size check above makes begin() + 6 valid.
    const auto dash = std::find(fields.begin() + 6, fields.end(), std::string_view("-"));
    if (dash == fields.end() || std::next(dash) == fields.end()) continue;
    const std::string_view devno = fields[2];
    const std::size_t colon = devno.find(':');
    unsigned long major = 0;
    unsigned long minor = 0;
    if (colon == std::string_view::npos || !parse_number(devno.substr(0, colon), major) ||
        !parse_number(devno.substr(colon + 1), minor))
      continue;
    MountEntry entry;
    entry.mount_point = unescape_octal(fields[4]);
    entry.fs_type = std::string(*std::next(dash));
    entry.dev = makedev(major, minor);
    mounts.push_back(std::move(entry));
  }
  return mounts;
}

bool is_pseudo_fs_type(std::string_view fs_type) {
  return std::find(PSEUDO_FS_TYPES.begin(), PSEUDO_FS_TYPES.end(), fs_type) != PSEUDO_FS_TYPES.end();
}

bool is_exclude_pattern(std::string_view value) { return value.find_first_of("*?[") != std::string_view::npos; }

// Returns empty text on failure. readlink adds no terminating null, so the length comes from n,
// and a completely filled buffer counts as failure because the path may have been cut.
std::string real_path_of_fd(int fd) {
  std::array<char, PATH_MAX + 1> buffer{};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return "";
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

WalkPolicy::WalkPolicy(const std::vector<MountEntry>& mounts, const std::vector<std::string>& volatile_roots,
                       std::vector<std::string> exclude) {
  // Filled before anything else because under_root reads this list.
  for (const std::string& root : volatile_roots) volatile_paths_.push_back(strip_trailing_slashes(root));
  auto under_root = [&](const std::string& mount_point) {
    return std::any_of(volatile_paths_.begin(), volatile_paths_.end(),
                       [&](const std::string& root) { return at_or_below(mount_point, root); });
  };
  // A device is volatile when it carries a pseudo file system, or when it is
  // mounted only below the volatile roots: a bind mount of a real disk below
  // /run must not make that disk unwalkable everywhere.
  std::vector<dev_t> pseudo;
  // Devices with at least one mount outside the roots. A disk mounted at / and again at /run/x is
  // in here and stays walkable; a tmpfs mounted only at /run is not, and becomes volatile.
  std::vector<dev_t> outside;
  for (const MountEntry& mount : mounts) {
    if (is_pseudo_fs_type(mount.fs_type)) pseudo.push_back(mount.dev);
    if (!under_root(mount.mount_point)) outside.push_back(mount.dev);
  }
  for (const MountEntry& mount : mounts) {
    const bool is_pseudo = std::find(pseudo.begin(), pseudo.end(), mount.dev) != pseudo.end();
    const bool only_inside = std::find(outside.begin(), outside.end(), mount.dev) == outside.end();
    if ((is_pseudo || only_inside) &&
        std::find(volatile_devices_.begin(), volatile_devices_.end(), mount.dev) == volatile_devices_.end())
      volatile_devices_.push_back(mount.dev);
    // Covers, for example, a proc mounted inside a chroot. The new path also counts in under_root
    // for the mounts that follow, since the lambda reads the list as it grows.
    if (is_pseudo && !under_root(mount.mount_point)) volatile_paths_.push_back(strip_trailing_slashes(mount.mount_point));
  }
  // The roots themselves, and mounts below them whose device is shared with
  // real places, are told apart by their folder's identity. Pseudo and
  // automounted places are never touched: a stat there can mount or block.
  std::vector<std::string> probes = volatile_paths_;
  // Adds the mounts below a root whose device is also mounted elsewhere, such as a disk folder
  // bound below /run. The device test cannot catch these.
  for (const MountEntry& mount : mounts)
    if (under_root(mount.mount_point) &&
        std::find(volatile_devices_.begin(), volatile_devices_.end(), mount.dev) == volatile_devices_.end())
      probes.push_back(mount.mount_point);
  for (const std::string& path : probes) {
    struct stat st {};
    // lstat does not follow a link, so a root that is a symlink adds no identity. A missing path
    // is skipped too.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) volatile_folders_.push_back({st.st_dev, st.st_ino});
  }
  for (std::string& value : exclude) {
    if (is_exclude_pattern(value)) {
      exclude_patterns_.push_back(std::move(value));
      continue;
    }
    if (!value.empty() && value.find('/') == std::string::npos) {
      exclude_names_.push_back(std::move(value));
      continue;
    }
    value = strip_trailing_slashes(std::move(value));
    struct stat st {};
    // stat follows links, so the real folder is recognised even when reached by another route. The
    // text is stored in either case, so files and paths that do not exist yet can still match.
    if (::stat(value.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) exclude_folders_.push_back({st.st_dev, st.st_ino});
    exclude_paths_.push_back(std::move(value));
  }
}

// When the mount table cannot be read the text is empty, and only the fixed roots make a place
// volatile.
WalkPolicy WalkPolicy::of_system(std::vector<std::string> exclude) {
  std::ifstream in("/proc/self/mountinfo");
  std::ostringstream text;
  text << in.rdbuf();
  return WalkPolicy(parse_mountinfo(text.str()), {VOLATILE_ROOTS.begin(), VOLATILE_ROOTS.end()}, std::move(exclude));
}

// Building under the lock keeps two threads from each making a policy. The returned reference
// outlives the lock but not the policy: install() and reset() destroy the object it refers to.
const WalkPolicy& WalkPolicy::current() {
  std::lock_guard lock(slot_mutex());
  std::unique_ptr<WalkPolicy>& policy = installed();
  if (!policy) policy = std::make_unique<WalkPolicy>(of_system());
  return *policy;
}

void WalkPolicy::install(WalkPolicy policy) {
  std::lock_guard lock(slot_mutex());
  installed() = std::make_unique<WalkPolicy>(std::move(policy));
}

void WalkPolicy::reset() {
  std::lock_guard lock(slot_mutex());
  installed().reset();
}

// Device and inode must both match, since inode numbers are unique only within one file system.
bool WalkPolicy::holds(const std::vector<Id>& ids, const struct stat& st) {
  return std::find(ids.begin(), ids.end(), Id{st.st_dev, st.st_ino}) != ids.end();
}

// Uses only the caller's stat result. A device match covers the whole file system, while an
// identity match covers just that folder and not what lies below it.
bool WalkPolicy::is_volatile(const struct stat& folder) const {
  return std::find(volatile_devices_.begin(), volatile_devices_.end(), folder.st_dev) != volatile_devices_.end() ||
         holds(volatile_folders_, folder);
}

// Compares text only, so links and ".." must already be resolved.
bool WalkPolicy::is_volatile_path(std::string_view real_path) const {
  return std::any_of(volatile_paths_.begin(), volatile_paths_.end(),
                     [&](const std::string& root) { return at_or_below(real_path, root); });
}

// Tries the folder's identity first, then its resolved path, which also finds an ordinary folder
// deep below a volatile one. If both lookups fail the answer is false.
bool WalkPolicy::is_volatile_folder(const std::string& path) const {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && is_volatile(st)) return true;
  std::array<char, PATH_MAX> real{};
  return ::realpath(path.c_str(), real.data()) != nullptr && is_volatile_path(real.data());
}

bool WalkPolicy::is_excluded_folder(const struct stat& folder) const { return holds(exclude_folders_, folder); }

bool WalkPolicy::is_excluded(std::string_view path) const {
  if (!has_exclusions()) return false;
  for (const std::string& excluded : exclude_paths_)
    if (at_or_below(path, excluded)) return true;
  const std::string_view last = last_name(path);
  for (const std::string& excluded : exclude_names_)
    if (last == excluded) return true;
  if (exclude_patterns_.empty()) return false;
  // fnmatch needs null-terminated strings, which a string_view does not promise; the copies are
  // made only when there are patterns.
  const std::string whole(path);
  const std::string name(last);
  for (const std::string& pattern : exclude_patterns_) {
    if (::fnmatch(pattern.c_str(), whole.c_str(), 0) == 0) return true;
    // A pattern without a slash may also match the last name alone: "cache?" fits "/x/cache1" this
    // way, though not as a whole path.
    if (pattern.find('/') == std::string::npos && ::fnmatch(pattern.c_str(), name.c_str(), 0) == 0) return true;
  }
  return false;
}

}  // namespace kavrin
