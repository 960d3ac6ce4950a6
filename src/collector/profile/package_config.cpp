#include "collector/profile/package_config.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>

#include "base/process_runner.h"
#include "base/text_util.h"
#include "log/logger_generator.h"

namespace kavrin {

namespace fs = std::filesystem;

namespace {

void add_unique(std::vector<std::string>& list, const std::string& item) {
  if (!item.empty() && std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

// Runs a package query; its output, or none when the tool is missing, fails
// or says the path is not its.
std::optional<std::string> query(const std::vector<std::string>& argv) {
  const ProcessResult result = run_limited_process(argv);
  if (result.timed_out) {
    LoggerGenerator::warn(time_limit_text(argv, command_time_limit()), LoggerGenerator::BOTH);
    return std::nullopt;
  }
  if (!result.ok()) return std::nullopt;
  return result.out;
}

// dpkg-query -S reads its argument as a glob pattern: a path holding pattern
// characters could name other packages' files, so such a path is not asked.
bool plain_absolute_path(const std::string& path) {
  return !path.empty() && path[0] == '/' && path.find_first_of("*?[]\\\n") == std::string::npos;
}

std::vector<std::string> deb_owners(const std::string& path) {
  std::vector<std::string> owners;
  if (!plain_absolute_path(path)) return owners;
  const auto out = query({"dpkg-query", "-S", path});
  if (!out) return owners;
  for (const std::string& line : split_universal_lines(*out)) {
    // "pkg1, pkg2:arch: /path"; diversion lines name no owner.
    if (starts_with(line, "diversion by ")) continue;
    const std::size_t colon = line.find(": /");
    if (colon == std::string::npos || line.substr(colon + 2) != path) continue;
    std::string names = line.substr(0, colon);
    std::size_t start = 0;
    while (start <= names.size()) {
      const std::size_t comma = names.find(", ", start);
      add_unique(owners, py_strip(names.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
      if (comma == std::string::npos) break;
      start = comma + 2;
    }
  }
  return owners;
}

std::vector<std::string> rpm_owners(const std::string& path) {
  std::vector<std::string> owners;
  if (path.empty() || path[0] != '/') return owners;
  const auto out = query({"rpm", "-qf", "--queryformat", "%{NAME}\\n", "--", path});
  if (!out) return owners;
  for (const std::string& line : split_universal_lines(*out)) {
    const std::string name = py_strip(line);
    // rpm writes its "not owned" message to standard output on some releases.
    if (name.empty() || name.find(' ') != std::string::npos) continue;
    add_unique(owners, name);
  }
  return owners;
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

}  // namespace

std::vector<std::string> owning_packages(const std::string& path) {
  std::vector<std::string> asked{path};
  std::error_code ec;
  const fs::path real = fs::canonical(path, ec);
  if (!ec) add_unique(asked, real.string());
  std::vector<std::string> owners;
  for (const std::string& one : asked)
    for (const std::string& owner : deb_owners(one)) add_unique(owners, "deb:" + owner);
  if (owners.empty())
    for (const std::string& one : asked)
      for (const std::string& owner : rpm_owners(one)) add_unique(owners, "rpm:" + owner);
  return owners;
}

std::vector<std::string> package_conffiles(const std::vector<std::string>& packages) {
  std::vector<std::string> files;
  for (const std::string& tagged : packages) {
    const bool deb = starts_with(tagged, "deb:");
    const std::string name = tagged.substr(4);
    const auto out = deb ? query({"dpkg-query", "-W", "-f", "${Conffiles}\\n", "--", name})
                         : query({"rpm", "-qc", "--", name});
    if (!out) continue;
    for (const std::string& line : split_universal_lines(*out)) {
      // dpkg: " /etc/file <md5> [obsolete]"; rpm: one path a line.
      const std::vector<std::string> words = py_split(line);
      if (!words.empty() && starts_with(words[0], "/")) add_unique(files, words[0]);
    }
  }
  return files;
}

std::optional<std::int64_t> package_installed_size(const std::vector<std::string>& packages) {
  for (const std::string& tagged : packages) {
    const bool deb = starts_with(tagged, "deb:");
    const std::string name = tagged.substr(4);
    const auto out = deb ? query({"dpkg-query", "-W", "-f", "${Installed-Size}", "--", name})
                         : query({"rpm", "-q", "--queryformat", "%{SIZE}", "--", name});
    if (!out) continue;
    const std::string digits = py_strip(*out);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 15) continue;
    const std::int64_t value = std::stoll(digits);
    return deb ? value * 1024 : value;
  }
  return std::nullopt;
}

std::optional<std::int64_t> owning_package_size(const std::string& path) {
  const std::vector<std::string> owners = owning_packages(path);
  if (owners.empty()) return std::nullopt;
  return package_installed_size(owners);
}

std::vector<std::string> standard_config_places(ComponentMetadataTypeEnum profile_type, const std::string& install_dir) {
  std::vector<std::string> places;
  switch (profile_type) {
    case ComponentMetadataTypeEnum::MIDDLEWARE_WEB_TOMCAT_PROFILES: {
      for (const char* variable : {"CATALINA_BASE", "CATALINA_HOME"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
          add_unique(places, (fs::path(value) / "conf").string());
          break;
        }
      }
      // Packaged Tomcats reach their configuration in /etc through a conf
      // link, beside the install folder (RPM) or in /var/lib/<name> (DEB).
      const fs::path install = fs::path(install_dir).lexically_normal();
      if (!install_dir.empty()) add_unique(places, (install / "conf").string());
      std::string name = install.has_filename() ? install.filename().string() : install.parent_path().filename().string();
      if (starts_with(name, "tomcat")) {
        add_unique(places, "/var/lib/" + name + "/conf");
        add_unique(places, "/etc/" + name);
      } else {
        std::error_code ec;
        std::vector<std::string> found;
        for (fs::directory_iterator it("/var/lib", ec); !ec && it != fs::directory_iterator(); it.increment(ec))
          if (starts_with(it->path().filename().string(), "tomcat") && is_folder(it->path() / "conf"))
            found.push_back((it->path() / "conf").string());
        std::sort(found.begin(), found.end());
        for (const std::string& conf : found) add_unique(places, conf);
      }
      break;
    }
    case ComponentMetadataTypeEnum::DATABASE_REDIS_PROFILES: {
      add_unique(places, "/etc/redis");
      std::error_code ec;
      std::vector<std::string> found;
      for (fs::directory_iterator it("/etc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (starts_with(name, "redis") && ends_with(name, ".conf")) found.push_back(it->path().string());
      }
      std::sort(found.begin(), found.end());
      for (const std::string& file : found) add_unique(places, file);
      break;
    }
    default:
      // MySQL's scanner asks the server itself for its default option files.
      break;
  }
  return places;
}

std::optional<std::vector<std::string>> package_config_paths(ComponentMetadataTypeEnum profile_type,
                                                             const std::string& found_path,
                                                             const std::string& install_dir) {
  const std::vector<std::string> packages = owning_packages(found_path);
  if (packages.empty()) return std::nullopt;
  std::vector<std::string> paths = package_conffiles(packages);
  for (const std::string& place : standard_config_places(profile_type, install_dir)) add_unique(paths, place);
  std::string names;
  for (const std::string& package : packages) names += (names.empty() ? "" : ", ") + package.substr(4);
  LoggerGenerator::info(found_path + " belongs to the package(s) " + names + "; " + std::to_string(paths.size()) +
                        " configuration path(s) of theirs are scanned.");
  return paths;
}

}  // namespace kavrin
