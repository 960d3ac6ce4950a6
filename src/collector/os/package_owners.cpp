#include "collector/os/package_owners.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/process_runner.h"
#include "base/text_util.h"
#include "collector/os/os_info.h"
#include "log/logger_generator.h"

namespace kavrin {

namespace fs = std::filesystem;

namespace {

using Compat = ComponentMetadataElementCompatibilityEnum;

// Every listed path, as folder and file name. A system's lists hold a few
// hundred thousand paths in a few tens of thousands of folders: each folder
// text is kept once, each file name once (a path reached through a linked
// folder shares its name with the listed one), and a path costs one small
// entry instead of a string and a hash node of its own.
class OwnerIndex {
 public:
  // The first package that listed the path; null when none did.
  OwningPackagePtr find(std::string_view path) const {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return nullptr;
    const auto folder = folder_ids_.find(std::string(path.substr(0, slash)));
    if (folder == folder_ids_.end()) return nullptr;
    const std::string_view name = path.substr(slash + 1);
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), Key{folder->second, name},
                                     [&](const Entry& entry, const Key& key) { return less(entry, key); });
    if (it == entries_.end() || it->folder != folder->second || name_of(*it) != name) return nullptr;
    return packages_[it->package];
  }

  std::size_t size() const { return entries_.size(); }

  void clear() { *this = OwnerIndex{}; }

  std::uint32_t folder_id(const std::string& folder) {
    const auto [it, inserted] = folder_ids_.try_emplace(folder, static_cast<std::uint32_t>(folder_ids_.size()));
    return it->second;
  }

  std::uint32_t package_id(const OwningPackagePtr& package) {
    if (!packages_.empty() && packages_.back() == package) return static_cast<std::uint32_t>(packages_.size() - 1);
    const auto [it, inserted] = package_ids_.try_emplace(package.get(), static_cast<std::uint32_t>(packages_.size()));
    if (inserted) packages_.push_back(package);
    return it->second;
  }

  // Keeps the name's text; false when the index cannot address more text.
  bool add_name(std::string_view name, std::uint32_t& at) {
    if (names_.size() + name.size() > std::numeric_limits<std::uint32_t>::max()) return false;
    at = static_cast<std::uint32_t>(names_.size());
    names_.append(name);
    return true;
  }

  void add(std::uint32_t folder, std::uint32_t name_at, std::uint32_t name_size, std::uint32_t package) {
    entries_.push_back({folder, name_at, name_size, package});
  }

  // Sorted for lookups; of a path listed more than once the first listing
  // is kept, as the lists were read.
  void finish() {
    std::stable_sort(entries_.begin(), entries_.end(), [&](const Entry& a, const Entry& b) {
      return less(a, Key{b.folder, name_of(b)});
    });
    entries_.erase(std::unique(entries_.begin(), entries_.end(),
                               [&](const Entry& a, const Entry& b) {
                                 return a.folder == b.folder && name_of(a) == name_of(b);
                               }),
                   entries_.end());
    entries_.shrink_to_fit();
    names_.shrink_to_fit();
    package_ids_ = {};
  }

 private:
  struct Entry {
    std::uint32_t folder;
    std::uint32_t name_at;
    std::uint32_t name_size;
    std::uint32_t package;
  };
  struct Key {
    std::uint32_t folder;
    std::string_view name;
  };

  std::string_view name_of(const Entry& entry) const {
    return std::string_view(names_).substr(entry.name_at, entry.name_size);
  }
  bool less(const Entry& entry, const Key& key) const {
    return entry.folder != key.folder ? entry.folder < key.folder : name_of(entry) < key.name;
  }

  std::unordered_map<std::string, std::uint32_t> folder_ids_;  // "" for the root folder
  std::string names_;
  std::vector<Entry> entries_;
  std::vector<OwningPackagePtr> packages_;
  std::unordered_map<const OwningPackage*, std::uint32_t> package_ids_;  // while reading
};

struct OwnerState {
  std::mutex mutex;
  bool loaded = false;
  PackageOwnerSources sources;
  OwnerIndex owners;
};

OwnerState& state() {
  static OwnerState owners;
  return owners;
}

// The folder's real path; none when it does not exist.
std::optional<std::string> real_folder(const std::string& folder) {
  char buffer[PATH_MAX];
  if (::realpath(folder.empty() ? "/" : folder.c_str(), buffer) == nullptr) return std::nullopt;
  return std::string(buffer);
}

// Adds a listed path as listed and with its folder's links resolved, so that
// a file listed as /lib/x/libz.so.1 is found at /usr/lib/x/libz.so.1 too.
class OwnerMapBuilder {
 public:
  explicit OwnerMapBuilder(OwnerIndex& owners) : owners_(owners) {}

  void add(const std::string& path, const OwningPackagePtr& package) {
    if (path.empty() || path[0] != '/' || path == "/.") return;
    const std::size_t slash = path.rfind('/');
    const std::string folder = path.substr(0, slash);
    const std::uint32_t folder_id = owners_.folder_id(folder);
    if (folder_id >= real_folders_.size()) real_folders_.resize(folder_id + 1, UNKNOWN);
    if (real_folders_[folder_id] == UNKNOWN) {
      real_folders_[folder_id] = SAME;
      const std::optional<std::string> real = real_folder(folder);
      if (real && *real != (folder.empty() ? "/" : folder)) {
        const std::uint32_t real_id = owners_.folder_id(*real == "/" ? std::string() : *real);
        real_folders_[folder_id] = real_id;
        if (real_id >= real_folders_.size()) real_folders_.resize(real_id + 1, UNKNOWN);
      }
    }
    const std::string_view name = std::string_view(path).substr(slash + 1);
    std::uint32_t name_at = 0;
    if (!owners_.add_name(name, name_at)) return;
    const std::uint32_t package_id = owners_.package_id(package);
    const auto name_size = static_cast<std::uint32_t>(name.size());
    owners_.add(folder_id, name_at, name_size, package_id);
    if (real_folders_[folder_id] != SAME) owners_.add(real_folders_[folder_id], name_at, name_size, package_id);
  }

 private:
  static constexpr std::uint32_t UNKNOWN = std::numeric_limits<std::uint32_t>::max();
  static constexpr std::uint32_t SAME = UNKNOWN - 1;

  OwnerIndex& owners_;
  std::vector<std::uint32_t> real_folders_;  // by folder id: its real folder's id, SAME or UNKNOWN
};

// dpkg's status file: the packages whose files are on disk, by "name" and by
// "name:architecture" (the form of the list files of multi-arch packages).
std::unordered_map<std::string, OwningPackagePtr> read_dpkg_status(const fs::path& status_file) {
  std::unordered_map<std::string, OwningPackagePtr> packages;
  std::ifstream in(status_file, std::ios::binary);
  if (!in) return packages;
  OwningPackage current;
  std::string status;
  const auto finish = [&] {
    // Removed packages keep their record (config-files, not-installed) but no files.
    const bool on_disk = !current.name.empty() && !ends_with(status, " not-installed") &&
                         !ends_with(status, " config-files");
    if (on_disk) {
      auto package = std::make_shared<const OwningPackage>(current);
      packages.try_emplace(current.name + ":" + current.architecture, package);
      packages.try_emplace(current.name, package);
    }
    current = OwningPackage{};
    status.clear();
  };
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      finish();
      continue;
    }
    if (line[0] == ' ' || line[0] == '\t') continue;  // a continuation of a long field
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string_view key = std::string_view(line).substr(0, colon);
    const std::string value = py_strip(std::string_view(line).substr(colon + 1));
    if (key == "Package") current.name = value;
    else if (key == "Status") status = value;
    else if (key == "Architecture") current.architecture = value;
    else if (key == "Version") current.version = value;
  }
  finish();
  return packages;
}

void read_dpkg(const fs::path& dpkg_dir, OwnerMapBuilder& builder) {
  const std::unordered_map<std::string, OwningPackagePtr> packages = read_dpkg_status(dpkg_dir / "status");
  if (packages.empty()) return;
  std::error_code ec;
  for (fs::directory_iterator it(dpkg_dir / "info", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file_name = it->path().filename().string();
    if (!ends_with(file_name, ".list")) continue;
    const auto package = packages.find(file_name.substr(0, file_name.size() - 5));
    if (package == packages.end()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      builder.add(line, package->second);
    }
  }
}

// One query for every file of every package: name, architecture, version and
// path a line.
void read_rpm(OwnerMapBuilder& builder) {
  if (!find_program("rpm")) return;
  const std::vector<std::string> argv = {
      "rpm", "-qa", "--queryformat", "[%{=NAME}\\t%{=ARCH}\\t%{=VERSION}-%{=RELEASE}\\t%{FILENAMES}\\n]"};
  const ProcessResult result = run_limited_process(argv);
  if (result.timed_out) {
    LoggerGenerator::warn(time_limit_text(argv, command_time_limit()), LoggerGenerator::BOTH);
    return;
  }
  if (!result.ok()) {
    LoggerGenerator::warn("The rpm file lists could not be read; native libraries are judged without their packages.",
                          LoggerGenerator::LOG_FILE);
    return;
  }
  std::unordered_map<std::string, OwningPackagePtr> packages;  // "name\tarch\tversion" -> package, shared by its files
  std::size_t begin = 0;
  const std::string& out = result.out;
  while (begin < out.size()) {
    std::size_t end = out.find('\n', begin);
    if (end == std::string::npos) end = out.size();
    const std::string_view line(out.data() + begin, end - begin);
    begin = end + 1;
    // The path is last and may hold tabs itself.
    std::size_t tabs[3];
    std::size_t from = 0;
    bool complete = true;
    for (std::size_t& tab : tabs) {
      tab = line.find('\t', from);
      if (tab == std::string_view::npos) {
        complete = false;
        break;
      }
      from = tab + 1;
    }
    if (!complete) continue;
    const std::string key(line.substr(0, tabs[2]));
    auto [it, inserted] = packages.try_emplace(key);
    if (inserted) {
      OwningPackage package;
      package.name = std::string(line.substr(0, tabs[0]));
      package.architecture = std::string(line.substr(tabs[0] + 1, tabs[1] - tabs[0] - 1));
      package.version = std::string(line.substr(tabs[1] + 1, tabs[2] - tabs[1] - 1));
      package.deb = false;
      it->second = std::make_shared<const OwningPackage>(std::move(package));
    }
    builder.add(std::string(line.substr(tabs[2] + 1)), it->second);
  }
}

// Called with the state's mutex held.
void load(OwnerState& owners) {
  if (owners.loaded) return;
  owners.loaded = true;
  OwnerMapBuilder builder(owners.owners);
  read_dpkg(owners.sources.dpkg_dir, builder);
  owners.owners.finish();
  if (owners.owners.size() == 0) {
    read_rpm(builder);
    owners.owners.finish();
  }
  LoggerGenerator::info("Package file lists read: " + std::to_string(owners.owners.size()) + " paths.",
                        LoggerGenerator::LOG_FILE);
}

}  // namespace

OwningPackagePtr PackageOwners::owner_of(const std::string& path) {
  if (path.empty() || path[0] != '/') return nullptr;
  OwnerState& owners = state();
  {
    std::lock_guard<std::mutex> lock(owners.mutex);
    load(owners);
  }
  // Read only from here on, until a test resets it.
  const std::string normal = fs::path(path).lexically_normal().string();
  if (OwningPackagePtr found = owners.owners.find(normal)) return found;
  const std::size_t slash = normal.rfind('/');
  const std::optional<std::string> folder = real_folder(normal.substr(0, slash));
  if (!folder) return nullptr;
  std::string resolved = *folder;
  if (resolved.back() != '/') resolved += '/';
  resolved += normal.substr(slash + 1);
  return owners.owners.find(resolved);
}

std::size_t PackageOwners::path_count() {
  OwnerState& owners = state();
  std::lock_guard<std::mutex> lock(owners.mutex);
  load(owners);
  return owners.owners.size();
}

void PackageOwners::set_sources(PackageOwnerSources sources) {
  OwnerState& owners = state();
  std::lock_guard<std::mutex> lock(owners.mutex);
  owners.sources = std::move(sources);
  owners.owners.clear();
  owners.loaded = false;
}

void PackageOwners::reset() { set_sources(PackageOwnerSources{}); }

std::string package_advice(const OwningPackage& package) {
  // Debian calls the target arm64, RPM aarch64.
  if (os_item_compatibility(package.architecture) == Compat::COMPATIBLE_REPLACEMENT)
    return "install the " + std::string(package.deb ? "arm64" : "aarch64") + " build of " + package.name;
  return "installed by the package " + package.name + " (" + package.architecture + ")";
}

OwnedVerdict owned_file_verdict(const OwningPackage& package) {
  OwnedVerdict verdict;
  verdict.compatibility = os_item_compatibility(package.architecture);
  verdict.reason = verdict_phrase(verdict.compatibility) + ": " + package_advice(package);
  return verdict;
}

}  // namespace kavrin
