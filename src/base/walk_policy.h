#pragma once
// Which folders a walk of the scanned directories may enter: never the
// kernel's pseudo file systems or the volatile trees below /proc, /sys, /dev
// and /run (reading them never ends, or reads devices), and never what the
// user left out with -x/--exclude. Every folder walk of the scanner asks here.
#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kavrin {

// One line of /proc/self/mountinfo, as far as the policy needs it.
struct MountEntry {
  std::string mount_point;
  std::string fs_type;
  dev_t dev = 0;
};

// The lines of a mountinfo text; malformed lines are passed over. Octal
// escapes of the mount point ("\040" for a blank) are undone.
std::vector<MountEntry> parse_mountinfo(std::string_view text);

// proc, sysfs, devtmpfs, cgroup and the other kernel interfaces.
bool is_pseudo_fs_type(std::string_view fs_type);

class WalkPolicy {
 public:
  // Nothing volatile, nothing excluded.
  WalkPolicy() = default;
  // mounts: the mount table; volatile_roots: folders whose trees are never
  // walked although their file system may be a real one (/run on a machine
  // where it is no mount); exclude: -x values: a glob pattern (see
  // is_exclude_pattern), a path (absolute already), or a bare name without
  // "/", which leaves out every file and folder of that name.
  WalkPolicy(const std::vector<MountEntry>& mounts, const std::vector<std::string>& volatile_roots,
             std::vector<std::string> exclude);

  // The policy of this machine: its mount table read once, /proc /sys /dev
  // /run as volatile roots.
  static WalkPolicy of_system(std::vector<std::string> exclude = {});

  // The process-wide policy every walk uses; the system's without exclusions
  // until install() (the scan start, before any worker thread) replaces it.
  static const WalkPolicy& current();
  static void install(WalkPolicy policy);
  static void reset();

  // A folder (stat of the folder itself) on a pseudo or volatile file
  // system, or one of the volatile roots and mount points.
  bool is_volatile(const struct stat& folder) const;
  // An absolute path, links already resolved, at or below a volatile root
  // or the mount point of a volatile file system.
  bool is_volatile_path(std::string_view real_path) const;
  // A folder named by path (a scanned directory) that is volatile by its
  // file system or by where its links lead.
  bool is_volatile_folder(const std::string& path) const;
  // A folder that is one of the excluded paths (compared by device and inode,
  // so a link to it does not lead in either).
  bool is_excluded_folder(const struct stat& folder) const;
  // An absolute path the user left out: at or below an excluded path, named
  // by an excluded name, or matched by an excluded pattern (the whole path,
  // or its last name when the pattern holds no "/"). "*" and "?" also match
  // "/" in whole-path patterns.
  bool is_excluded(std::string_view path) const;
  bool has_exclusions() const {
    return !exclude_paths_.empty() || !exclude_names_.empty() || !exclude_patterns_.empty();
  }

  // What a walk asks of a folder it reached: neither volatile nor excluded.
  bool may_enter(std::string_view path, const struct stat& folder) const {
    return !is_volatile(folder) && !is_excluded_folder(folder) && !is_excluded(path);
  }

 private:
  struct Id {
    dev_t dev;
    ino_t ino;
    bool operator==(const Id&) const = default;
  };
  static bool holds(const std::vector<Id>& ids, const struct stat& st);

  std::vector<dev_t> volatile_devices_;
  std::vector<Id> volatile_folders_;
  std::vector<std::string> volatile_paths_;
  std::vector<std::string> exclude_paths_;
  std::vector<Id> exclude_folders_;
  std::vector<std::string> exclude_names_;
  std::vector<std::string> exclude_patterns_;
};

// The path the kernel gives for an open folder (links resolved); empty when
// it cannot tell (a path longer than it reports, or no /proc).
std::string real_path_of_fd(int fd);

// A -x value with "*", "?" or "[" is a pattern; anything else is a path, or
// a name when it holds no "/".
bool is_exclude_pattern(std::string_view value);

}  // namespace kavrin
