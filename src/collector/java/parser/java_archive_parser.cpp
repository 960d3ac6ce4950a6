#include "collector/java/parser/java_archive_parser.h"

#include <malloc.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "base/install_facts.h"
#include "base/run_folders.h"
#include "collector/compatibility/judge_compatibility_util.h"
#include "collector/java/parser/archive_parser.h"
#include "collector/java/parser/canonical_paths.h"
#include "collector/java/parser/java_archive_parser_adapter.h"
#include "collector/java/parser/java_shared_object_parser.h"
#include "collector/profile/copy_staging.h"
#include "collector/profile/profile_files.h"
#include "collector/util/common_util.h"
#include "collector/util/host_util.h"
#include "format/kavrin_json/exception_infos.h"
#include "log/logger_generator.h"
#include "options/command_line.h"

namespace kavrin {

namespace fs = std::filesystem;

namespace {

bool is_link(const std::string& path) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(path, ec));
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

template <class Parser>
PackagesAndRelationships run_archive_parser(Parser parser, ArchiveProfiles& profiles) {
  ArchiveParseResult found = parser.parse();
  profiles.update_profiles_dict(std::move(parser.profiles()));
  return {std::move(found.packages), std::move(found.relationships)};
}

// One indexed file for the analysis, in the order a run on one thread takes them.
struct JavaTask {
  std::string key;
  std::string path;
};

// What one task left for the merge.
struct TaskOutcome {
  PackagesAndRelationships found;
  ArchiveProfiles profiles;
  std::vector<ExceptionInfo> exceptions;
  std::unique_ptr<CopyStaging> copies;
  std::exception_ptr error;
};

// Staged copies now carry their final names; the profile records that name
// them must say so.
void rename_copies(Findings& profiles, const std::map<std::string, std::string>& moved) {
  if (moved.empty()) return;
  for (Component& record : profiles.artifacts) {
    auto* profile = std::get_if<Profile>(&record.metadata);
    if (profile == nullptr) continue;
    const auto it = moved.find(profile->modify_path);
    if (it != moved.end()) profile->modify_path = it->second;
  }
}

// An archive at least this large is followed by handing freed memory back.
constexpr std::uintmax_t LARGE_ARCHIVE_BYTES = std::uintmax_t{4} << 20;

// Top-level archives analysed by a pool of workers. Each task runs whole on
// one worker (nested archives included) with its failures and masked copies
// kept apart; the main thread takes the outcomes strictly in task order, so
// records, relationships, failures, copy names and profiles come out as a
// run on one thread makes them, whatever the scheduling.
class JavaTaskPool {
 public:
  JavaTaskPool(const std::vector<JavaTask>& tasks, std::size_t workers, const fs::path& tmp_dir,
               const std::string& report_path, const SoNativeDic& so_native_dic,
               const std::vector<SoftwareComponentPtr>& dir_packages, const fs::path& staging_root)
      : tasks_(tasks),
        outcomes_(tasks.size()),
        tmp_dir_(tmp_dir),
        report_path_(report_path),
        so_native_dic_(so_native_dic),
        dir_packages_(dir_packages),
        staging_root_(staging_root),
        started_(std::chrono::steady_clock::now()) {
    threads_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error& e) {
        // Under a limit on threads, those that started still do every task.
        if (threads_.empty()) throw;
        LoggerGenerator::warn("Only " + std::to_string(threads_.size()) + " of " + std::to_string(workers) +
                                  " workers could be started: " + e.what() + ".",
                              LoggerGenerator::LOG_FILE);
        break;
      }
    }
  }

  ~JavaTaskPool() {
    stop_ = true;
    for (std::thread& thread : threads_) thread.join();
  }

  JavaTaskPool(const JavaTaskPool&) = delete;
  JavaTaskPool& operator=(const JavaTaskPool&) = delete;

  // The outcome of task i once it is done; each is taken once, in order.
  std::unique_ptr<TaskOutcome> take(std::size_t i) {
    std::unique_lock lock(mutex_);
    done_changed_.wait(lock, [&] { return outcomes_[i] != nullptr; });
    return std::move(outcomes_[i]);
  }

 private:
  void work() {
    for (;;) {
      if (stop_) return;
      const std::size_t i = next_.fetch_add(1);
      if (i >= tasks_.size()) return;
      std::unique_ptr<TaskOutcome> outcome = run(i);
      // A large archive leaves its worker's arena holding the pages it
      // freed, which no other worker reuses: hand them back to the system.
      std::error_code size_error;
      if (fs::file_size(tasks_[i].path, size_error) >= LARGE_ARCHIVE_BYTES && !size_error) ::malloc_trim(0);
      if (outcome->error) stop_ = true;
      ++done_count_;
      {
        std::lock_guard lock(mutex_);
        outcomes_[i] = std::move(outcome);
      }
      done_changed_.notify_all();
    }
  }

  std::unique_ptr<TaskOutcome> run(std::size_t i) {
    const JavaTask& task = tasks_[i];
    auto outcome = std::make_unique<TaskOutcome>();
    ExceptionCapture capture;
    try {
      LoggerGenerator::show_progress(
          progress_text(done_count_, tasks_.size(), std::chrono::steady_clock::now() - started_, task.path));
      outcome->copies = std::make_unique<CopyStaging>(staging_root_ / std::to_string(i));
      const CopyStaging::Scope scope(*outcome->copies);
      JavaArchiveParserAdapter adapter(tmp_dir_, report_path_, so_native_dic_);
      outcome->found = adapter.parse(task.key, task.path, dir_packages_);
      outcome->profiles = std::move(adapter.profiles());
    } catch (...) {
      outcome->error = std::current_exception();
    }
    outcome->exceptions = capture.take();
    return outcome;
  }

  const std::vector<JavaTask>& tasks_;
  std::vector<std::unique_ptr<TaskOutcome>> outcomes_;  // guarded by mutex_; set when done
  std::mutex mutex_;
  std::condition_variable done_changed_;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> done_count_{0};
  std::atomic<bool> stop_{false};
  const fs::path& tmp_dir_;
  const std::string& report_path_;
  const SoNativeDic& so_native_dic_;
  const std::vector<SoftwareComponentPtr>& dir_packages_;
  const fs::path staging_root_;
  const std::chrono::steady_clock::time_point started_;
  std::vector<std::thread> threads_;  // last: they start once everything above is set
};

// Cores this process may run on (its affinity mask), at least one.
}  // namespace

std::size_t java_analysis_workers(std::size_t tasks) {
  const std::size_t wanted =
      CommandLine::jobs ? static_cast<std::size_t>(*CommandLine::jobs) : usable_cores();
  return std::max<std::size_t>(1, std::min(wanted, tasks));
}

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

std::vector<std::string> without_linked_copies(const std::vector<std::string>& paths, bool keep_linked_files) {
  const std::set<std::string> listed(paths.begin(), paths.end());
  std::vector<std::string> kept;
  kept.reserve(paths.size());
  for (const std::string& path : paths) {
    const fs::path as_found(path);
    std::error_code ec;
    const fs::path real = keep_linked_files && is_link(path)
                              ? fs::canonical(as_found.parent_path(), ec) / as_found.filename()
                              : CanonicalPaths::shared().canonical(as_found, ec);
    // A copy behind a climbing link is left for the cycle check, which logs it.
    if (!ec && real != as_found && listed.contains(real.string()) && !CommonUtil::has_cycle(as_found.parent_path()))
      continue;
    kept.push_back(path);
  }
  return kept;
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
  // An archive, library or link that cannot be read (no permission, gone or
  // changed since the index) costs its own record, not the scan.
  try {
    return parse_indexed(key, file_path, dir_packages);
  } catch (const std::system_error& e) {
    ExceptionInfos::record_failed_path(file_path, e);
    return {};
  }
}

PackagesAndRelationships JavaArchiveParserAdapter::parse_indexed(const std::string& key, const std::string& file_path,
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

  // The run's own folder when the scan claimed one; it holds the run's lock,
  // so only what the analysis put there is cleared below.
  const bool claimed = !run_temp_folder().empty();
  const fs::path temp_folder = claimed ? run_temp_folder() : get_current_path() / ("temp_" + report_time);
  const fs::path tmp_dir = temp_folder / report_time;
  make_private_dirs(tmp_dir);

  auto paths_of = [&](const std::string& key, bool keep_linked_files = true) -> std::vector<std::string> {
    auto it = location_path_dict.find(key);
    return it == location_path_dict.end() ? std::vector<std::string>{}
                                          : without_linked_copies(it->second, keep_linked_files);
  };
  const SoNativeDic so_native_dic = JavaSharedObjectParser::get_so_natives(paths_of(".so", false));

  JavaArchiveParserAdapter adapter(tmp_dir, report_path, so_native_dic);
  const std::vector<std::string> scanned_dirs = CommandLine::directories.value_or(std::vector<std::string>{});
  std::vector<SoftwareComponentPtr> dir_packages;
  for (const std::string& dir : scanned_dirs) dir_packages.push_back(JavaArchiveParserAdapter::create_dir_package(dir));

  std::vector<SoftwareComponentPtr> packages = dir_packages;
  std::vector<SoftwareRelationship> relationships;
  auto keep = [&](PackagesAndRelationships&& found) {
    packages.insert(packages.end(), std::make_move_iterator(found.first.begin()),
                    std::make_move_iterator(found.first.end()));
    relationships.insert(relationships.end(), std::make_move_iterator(found.second.begin()),
                         std::make_move_iterator(found.second.end()));
  };
  std::vector<JavaTask> tasks;
  for (const std::string& key : java_index_keys())
    for (std::string& file_path : paths_of(key)) tasks.push_back({key, std::move(file_path)});
  const std::size_t workers = java_analysis_workers(tasks.size());
  const auto started = std::chrono::steady_clock::now();
  if (workers == 1) {
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      LoggerGenerator::show_progress(
          progress_text(i, tasks.size(), std::chrono::steady_clock::now() - started, tasks[i].path));
      keep(adapter.parse(tasks[i].key, tasks[i].path, dir_packages));
    }
  } else {
    LoggerGenerator::info("Java archives are analysed by " + std::to_string(workers) + " workers.",
                          LoggerGenerator::LOG_FILE);
    // One malloc arena per worker, the last one shared with this thread,
    // which mostly waits: the findings of every archive live until the
    // report is written, and each further arena keeps its own scattered
    // free space (about 14 MiB more at 12,000 archives) that no other thread reuses.
    ::mallopt(M_ARENA_MAX, static_cast<int>(workers));
    // Masked copies wait here for their names; inside the report folder, so
    // that a rename moves them.
    const fs::path staging_root = fs::path(report_path) / ".copies_in_progress";
    CommonUtil::create_dir(staging_root);
    struct RemoveStaging {
      fs::path root;
      ~RemoveStaging() {
        std::error_code ec;
        fs::remove_all(root, ec);
      }
    } remove_staging{staging_root};
    JavaTaskPool pool(tasks, workers, tmp_dir, report_path, so_native_dic, dir_packages, staging_root);
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      const std::unique_ptr<TaskOutcome> outcome = pool.take(i);
      ExceptionInfos::add_exception_infos(std::move(outcome->exceptions));
      // The failing worker has stopped the pool already.
      if (outcome->error) std::rethrow_exception(outcome->error);
      rename_copies(outcome->profiles.archive_profiles_entities_dict, outcome->copies->commit());
      outcome->copies.reset();
      adapter.profiles().update_profiles_dict(std::move(outcome->profiles));
      keep(std::move(outcome->found));
    }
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
  remove_tree(claimed ? tmp_dir : temp_folder);

  // Links first: a directory's verdict must see the verdicts its links take
  // from their targets, not the one they were made with.
  packages = JavaArchiveParserAdapter::fill_soft_link_compatible(packages);
  packages = JavaArchiveParserAdapter::deal_java_packages(packages, relationships, scanned_dirs);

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
