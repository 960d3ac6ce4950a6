#pragma once
// File lookups and sizes shared by the collectors.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/walk_policy.h"

namespace kavrin {

// The kinds of file the Java analysis tells apart.
struct SupportExt {
  static constexpr std::string_view JAR = "jar";
  static constexpr std::string_view WAR = "war";
  static constexpr std::string_view EAR = "ear";
  static constexpr std::string_view SO = "so";
  static constexpr std::string_view LINK = "link";
  static constexpr std::string_view DIR = "directory";
};

// Human-readable size: "1.50 KiB" (with_unit) or "1.50"; units B, KiB, MiB,
// GiB. The number 0 gives "0B".
std::string convert_size(std::int64_t size_bytes, bool with_unit = true);
// A size given as text is read as an integer in Python's int() syntax, so
// "0" gives "0.00 B". Empty text gives empty text, and so does a text that
// is not an integer: a size we cannot read is shown as no size rather than
// stopping the report.
std::string convert_size(std::string_view size_bytes, bool with_unit = true);
// No size at all gives empty text.
std::string convert_size(const std::optional<std::int64_t>& size_bytes, bool with_unit = true);

struct DirInfo {
  std::int64_t file_count = 0;
  std::int64_t total_size = 0;  // bytes
};

// The files a size has counted, by device and inode, so that a file with
// several hard links adds its size once. Only files with more than one link
// are remembered: no other can be met twice.
class FileIdentities {
 public:
  bool first_time(const struct stat& info);

 private:
  std::set<std::pair<dev_t, ino_t>> seen_;
};

// Every non-folder entry below a folder, recursively, without entering links
// to folders. The count holds every file and every link whose target exists
// (a broken link not at all); the size is what the folder itself holds, as
// du -b counts it: each file once however many hard links it has, a link
// never with its target's size. A folder that cannot be listed, or a file
// whose size cannot be read, is passed over as one entry of the failure list,
// and so is what the walk policy rules out (without an entry).
DirInfo get_info_by_dir_path(const std::filesystem::path& dir_path);

// The first folder, walking top-down from the real path of dir_path, whose
// files include file_name, joined with that name; empty text for none.
// depth -1: unlimited; otherwise folders whose separator count reaches that
// of the start folder plus depth are searched but not descended from.
std::string find_file_by_dir_path(std::string_view file_name, const std::filesystem::path& dir_path, int depth = -1);

// os.walk(top) top-down without following links to folders: visit(root,
// dirs, files) sees each folder's entries split as os.walk splits them (links
// followed for the test) and may empty dirs to prune, or return false to stop.
// Folders that cannot be listed are passed over, as os.walk does, after
// unlistable(folder, error) has seen them. With a policy (the scan's by
// default), pseudo and volatile file systems are not entered and excluded
// folders and files are neither entered nor shown; folders the scanner made
// itself pass nullptr.
struct IgnoreUnlistable {
  void operator()(const std::filesystem::path&, const std::error_code&) const {}
};
// A folder that cannot be listed is one entry of the failure list, not one
// per file below it; one that vanished after its parent was listed held nothing.
struct RecordUnlistable {
  void operator()(const std::filesystem::path& folder, const std::error_code& ec) const;
};
template <class Visit, class Unlistable = IgnoreUnlistable>
void walk_top_down(const std::filesystem::path& top, Visit&& visit, Unlistable&& unlistable = {},
                   const WalkPolicy* policy = &WalkPolicy::current()) {
  if (policy != nullptr && (policy->is_volatile_folder(top.string()) || policy->is_excluded(top.string()))) return;
  struct stat top_stat {};
  if (policy != nullptr && ::stat(top.c_str(), &top_stat) == 0 && policy->is_excluded_folder(top_stat)) return;
  const bool excluding = policy != nullptr && policy->has_exclusions();
  std::vector<std::filesystem::path> stack{top};
  while (!stack.empty()) {
    const std::filesystem::path root = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    std::filesystem::directory_iterator it(root, ec);
    if (ec) {
      unlistable(root, ec);
      continue;
    }
    std::vector<std::string> dirs;
    std::vector<std::string> files;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      std::error_code type_ec;
      const bool is_dir = it->is_directory(type_ec) && !type_ec;
      (is_dir ? dirs : files).push_back(it->path().filename().string());
    }
    if (ec) {
      unlistable(root, ec);
      continue;
    }
    if (excluding) {
      auto left_out = [&](const std::string& name) { return policy->is_excluded((root / name).string()); };
      std::erase_if(dirs, left_out);
      std::erase_if(files, left_out);
    }
    if (!visit(root, dirs, files)) return;
    for (auto name = dirs.rbegin(); name != dirs.rend(); ++name) {
      std::filesystem::path sub = root / *name;
      struct stat st {};
      if (::lstat(sub.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
      if (policy != nullptr && !policy->may_enter(sub.string(), st)) continue;
      stack.push_back(std::move(sub));
    }
  }
}


}  // namespace kavrin
