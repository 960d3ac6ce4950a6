#include "collector/os/package_owners.h"

#include <climits>
#include <cstdlib>
#include <fstream>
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

struct OwnerState {
  std::mutex mutex;
  bool loaded = false;
  PackageOwnerSources sources;
  std::unordered_map<std::string, OwningPackagePtr> owners;  // path -> package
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
  explicit OwnerMapBuilder(std::unordered_map<std::string, OwningPackagePtr>& owners) : owners_(owners) {}

  void add(const std::string& path, const OwningPackagePtr& package) {
    if (path.empty() || path[0] != '/' || path == "/.") return;
    owners_.try_emplace(path, package);
    const std::size_t slash = path.rfind('/');
    const std::string folder = path.substr(0, slash);
    auto [it, inserted] = folders_.try_emplace(folder);
    if (inserted) {
      const std::optional<std::string> real = real_folder(folder);
      if (real && *real != (folder.empty() ? "/" : folder)) it->second = *real;
    }
    if (it->second.empty()) return;
    std::string resolved = it->second;
    if (resolved.back() != '/') resolved += '/';
    resolved += path.substr(slash + 1);
    owners_.try_emplace(std::move(resolved), package);
  }

 private:
  std::unordered_map<std::string, OwningPackagePtr>& owners_;
  std::unordered_map<std::string, std::string> folders_;  // folder -> its real path when that differs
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
  if (owners.owners.empty()) read_rpm(builder);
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
  if (const auto found = owners.owners.find(normal); found != owners.owners.end()) return found->second;
  const std::size_t slash = normal.rfind('/');
  const std::optional<std::string> folder = real_folder(normal.substr(0, slash));
  if (!folder) return nullptr;
  std::string resolved = *folder;
  if (resolved.back() != '/') resolved += '/';
  resolved += normal.substr(slash + 1);
  if (const auto found = owners.owners.find(resolved); found != owners.owners.end()) return found->second;
  return nullptr;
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
