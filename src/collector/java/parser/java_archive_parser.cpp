#include "collector/java/parser/java_archive_parser.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>
#include <utility>

#include "base/install_facts.h"
#include "collector/compatibility/judge_compatibility_util.h"
#include "collector/java/parser/archive_parser.h"
#include "collector/java/parser/java_archive_parser_adapter.h"
#include "collector/java/parser/java_shared_object_parser.h"
#include "collector/util/common_util.h"
#include "log/logger_generator.h"
#include "options/command_line.h"

namespace kavrin {

namespace fs = std::filesystem;

namespace {

bool is_link(const std::string& path) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(path, ec));
}

// The paths without the copies seen through linked folders: a file whose real
// path is itself in the list (/usr/lib/jvm/default-java/lib/libjava.so, when
// /usr/lib/jvm/java-17-openjdk-amd64/lib/libjava.so is listed too) is one
// file and is analysed once, under its real path. Linked files whose target
// lies outside the list (Tomcat's lib/*.jar) stay as found.
std::vector<std::string> without_linked_copies(const std::vector<std::string>& paths) {
  const std::set<std::string> listed(paths.begin(), paths.end());
  std::vector<std::string> kept;
  kept.reserve(paths.size());
  for (const std::string& path : paths) {
    std::error_code ec;
    const std::string real = fs::canonical(path, ec).string();
    // A copy behind a climbing link is left for the cycle check, which logs it.
    if (!ec && real != path && listed.contains(real) && !CommonUtil::has_cycle(fs::path(path).parent_path())) continue;
    kept.push_back(path);
  }
  return kept;
}

// Hidden keys are the plain ones with a "." in front and are handled alike.
std::string plain_key(const std::string& key) {
  return key.size() > 1 && key[0] == '.' && key[1] == '.' ? key.substr(1) : key;
}

void make_private_dirs(const fs::path& dir) {
  fs::path walked;
  for (const fs::path& part : dir) {
    walked /= part;
    if (fs::exists(walked)) continue;
    fs::create_directory(walked);
    fs::permissions(walked, fs::perms::owner_all, fs::perm_options::replace);
  }
}

// Archives may hold read-only folders whose entries cannot be unlinked
// until the folder is writable again.
void remove_tree(const fs::path& root) {
  std::error_code ec;
  fs::remove_all(root, ec);
  if (!ec) return;
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    else if (!it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ignored);
  }
  fs::remove_all(root);  // a second failure is a real one and ends the scan
}

template <class Parser>
PackagesAndRelationships run_archive_parser(Parser parser, ArchiveProfiles& profiles) {
  ArchiveParseResult found = parser.parse();
  profiles.update_profiles_dict(std::move(parser.profiles()));
  return {std::move(found.packages), std::move(found.relationships)};
}

}  // namespace

std::string progress_text(std::size_t done, std::size_t found, std::chrono::steady_clock::duration elapsed,
                          const std::string& current) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  char clock[32];
  if (seconds >= 3600)
    std::snprintf(clock, sizeof clock, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  else
    std::snprintf(clock, sizeof clock, "%02lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  return "Java analysis: " + std::to_string(done) + "/" + std::to_string(found) + " archives, " + clock + " elapsed, " +
         current;
}

const std::vector<std::string>& java_index_keys() {
  static const std::vector<std::string> keys = {
      ".zip",   ".tar",    ".tar.gz", ".tgz",     ".tar.bz",   ".tar.bz2", ".jar",   ".war",
      ".ear",   ".so",     ".class",  "..zip",    "..tar",     "..tar.gz", "..tgz",  "..tar.bz",
      "..tar.bz2", "..jar", "..war",  "..ear",    "..so",      "..class"};
  return keys;
}

PackagesAndRelationships JavaArchiveParserAdapter::parse(const std::string& key, const std::string& file_path,
                                                        const std::vector<SoftwareComponentPtr>& dir_packages) {
  if (CommonUtil::has_cycle(fs::path(file_path).parent_path())) {
    LoggerGenerator::info("The directory where the file is located contains cyclic links. " + file_path,
                          LoggerGenerator::LOG_FILE);
    return {};
  }
  SoftwareComponentPtr parent;
  for (const SoftwareComponentPtr& dir : dir_packages)
    if (dir && file_path.starts_with(dir->name)) {
      parent = dir;
      break;
    }
  if (!parent) return {};  // the index only holds files below scanned directories

  if (is_link(file_path)) return parse_soft_link(file_path, *parent);

  const std::string plain = plain_key(key);
  if (plain == ".zip")
    return run_archive_parser(
        ZipWrappedJavaArchiveParser(file_path, file_path, 0, parent, tmp_dir_, output_dir_, so_native_dic_),
        profiles_);
  if (plain == ".tar" || plain == ".tar.gz" || plain == ".tgz" || plain == ".tar.bz" || plain == ".tar.bz2")
    return run_archive_parser(
        TarWrappedJavaArchiveParser(file_path, file_path, 0, parent, tmp_dir_, output_dir_, so_native_dic_),
        profiles_);
  if (plain == ".jar" || plain == ".war" || plain == ".ear")
    return run_archive_parser(
        JavaArchiveParser(file_path, file_path, 1, parent, tmp_dir_, output_dir_, so_native_dic_), profiles_);
  if (plain == ".so") return parse_java_shared_object(file_path, *parent);
  if (plain == ".class")
    LoggerGenerator::info("The class file in the package is not parsed. " + file_path, LoggerGenerator::LOG_FILE);
  return {};
}

Findings java_archive_parser(const LocationPathDict& location_path_dict, const std::string& report_time,
                             const std::string& report_path) {
  LoggerGenerator::info("Java software package start analysis.", LoggerGenerator::BOTH);
  JudgeCompatibilityUtil::init_java_rules();

  const fs::path temp_folder = get_current_path() / ("temp_" + report_time);
  const fs::path tmp_dir = temp_folder / report_time;
  make_private_dirs(tmp_dir);

  auto paths_of = [&](const std::string& key) -> std::vector<std::string> {
    auto it = location_path_dict.find(key);
    return it == location_path_dict.end() ? std::vector<std::string>{} : without_linked_copies(it->second);
  };
  const SoNativeDic so_native_dic = JavaSharedObjectParser::get_so_natives(paths_of(".so"));

  JavaArchiveParserAdapter adapter(tmp_dir, report_path, so_native_dic);
  const std::vector<std::string> scanned_dirs = CommandLine::directories.value_or(std::vector<std::string>{});
  std::vector<SoftwareComponentPtr> dir_packages;
  for (const std::string& dir : scanned_dirs) dir_packages.push_back(JavaArchiveParserAdapter::create_dir_package(dir));

  std::vector<SoftwareComponentPtr> packages = dir_packages;
  std::vector<SoftwareRelationship> relationships;
  std::size_t archives_found = 0;
  for (const std::string& key : java_index_keys()) archives_found += paths_of(key).size();
  std::size_t archives_done = 0;
  const auto started = std::chrono::steady_clock::now();
  for (const std::string& key : java_index_keys())
    for (const std::string& file_path : paths_of(key)) {
      LoggerGenerator::show_progress(
          progress_text(archives_done, archives_found, std::chrono::steady_clock::now() - started, file_path));
      auto [found, hung] = adapter.parse(key, file_path, dir_packages);
      ++archives_done;
      packages.insert(packages.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
      relationships.insert(relationships.end(), std::make_move_iterator(hung.begin()),
                           std::make_move_iterator(hung.end()));
    }

  LoggerGenerator::clear_progress();

  ArchiveProfiles& profiles = adapter.profiles();
  Findings& kept = profiles.archive_profiles_entities_dict;
  if (!kept.artifacts.empty() || !kept.files.empty() || !kept.relationships.empty()) {
    SbomReport::archive_profiles_entities_dict.append(std::move(kept));
    for (auto& pair : profiles.package_profiles_relationship)
      SbomReport::package_profiles_relationship.push_back(std::move(pair));
  }

  LoggerGenerator::info("Scan completed successfully. Clear the tmp directory.", LoggerGenerator::BOTH);
  remove_tree(temp_folder);

  packages = JavaArchiveParserAdapter::deal_java_packages(packages, relationships, scanned_dirs);
  packages = JavaArchiveParserAdapter::fill_soft_link_compatible(packages);

  LoggerGenerator::info("Analyzing. The dependency is being established.", LoggerGenerator::BOTH);
  std::vector<SoftwareRelationship> merged =
      JavaArchiveParserAdapter::build_relationship(packages, std::move(relationships));
  // The Maven descriptors are done with; the records themselves are freed
  // one by one as they are converted, so the findings of a large scan are
  // never held twice.
  dir_packages.clear();
  for (const SoftwareComponentPtr& record : packages) {
    if (auto* package = dynamic_cast<JavaPackage*>(record.get())) {
      package->pom_project.reset();
      package->pom_properties.reset();
    }
  }

  LoggerGenerator::info("Analysis completed. Converting to the standardized sbom format.", LoggerGenerator::BOTH);
  Findings result = JavaArchiveParserAdapter::java_archive_report_sbom(std::move(packages), std::move(merged));
  LoggerGenerator::info("Converted to the standard sbom format successfully.", LoggerGenerator::BOTH);
  LoggerGenerator::info("Java software package end of analysis.", LoggerGenerator::BOTH);
  return result;
}

}  // namespace kavrin
