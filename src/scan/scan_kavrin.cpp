#include "scan/scan_kavrin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <iostream>
#include <memory>

#include "base/install_facts.h"
#include "base/run_folders.h"
#include "base/unique_fd.h"
#include "base/walk_policy.h"
#include "collector/archive/check_decompress_tool.h"
#include "collector/database/database_info_collect.h"
#include "collector/file_index/file_index.h"
#include "collector/line_count/line_count.h"
#include "collector/util/common_util.h"
#include "collector/util/host_util.h"
#include "error/os_error.h"
#include "format/kavrin_json/exception_infos.h"
#include "format/kavrin_json/identifiers.h"
#include "format/kavrin_json/json_writer.h"
#include "format/kavrin_json/stable_ids.h"
#include "log/logger_generator.h"
#include "multi_node/worker_process.h"
#include "options/command_line.h"
#include "report/fleet_report.h"
#include "report/generator_factory.h"
#include "report/report_file.h"
#include "report/zip_util.h"
#include "scan/classifier_rows.h"
#include "scan/run_claim.h"
#include "scan/run_summary.h"

namespace kavrin {

namespace fs = std::filesystem;

namespace {

std::string report_folder;
std::atomic<bool> report_complete_flag{false};
// The ids of this run's document; the profiles, added later, are named by
// the same instance so that they never take an id already given.
StableIds stable_ids;
// What the run found, told once the reports are written.
RunSummary run_summary;
bool findings_flag = false;

// A start that failed after creating the report folder leaves nothing behind.
void remove_empty_report_folder() {
  if (!report_folder.empty()) ::rmdir(report_folder.c_str());
  report_folder.clear();
}

void make_dirs(const fs::path& path, mode_t mode) {
  if (path.empty()) throw OsError(ENOENT, path.string());
  std::error_code ec;
  if (fs::is_directory(path, ec)) return;
  fs::path parent = path.parent_path();
  if (!parent.empty() && parent != path) make_dirs(parent, 0777);
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) throw OsError(errno, path.string());
}

std::string machine_name() {
  utsname name{};
  if (::uname(&name) != 0) return "";
  return name.machine;
}

void write_exception_infos(const fs::path& path, const std::vector<ExceptionInfo>& infos) {
  nlohmann::ordered_json records = nlohmann::ordered_json::array();
  for (const auto& info : infos) records.push_back({{"name", info.name}, {"description", info.description}});
  nlohmann::ordered_json document = {{"exception_infos", records}};
  ReportFile file(path.string(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  file.write(dump_json(document, ASCII_LINE_JSON));
  file.close();
}

bool has_format(const std::string& format) {
  if (!CommandLine::format) return false;
  for (const auto& f : *CommandLine::format)
    if (f == format) return true;
  return false;
}

void local_scan(std::time_t report_time, const FileIndex& index, const NativeFiles& native) {
  if (CommandLine::is_stmt()) {
    LoggerGenerator::info("Start Scanning stmt information.", LoggerGenerator::BOTH);
    stmt_scan(report_time, index);
    LoggerGenerator::info("Scanning information successfully completed.", LoggerGenerator::BOTH);
  } else {
    sbom_scan(report_time, index, native);
  }
}

void to_scan(std::time_t report_time, const FileIndex& index, const NativeFiles& native, const std::string& host_ip) {
  if (!CommandLine::multi_node) {
    local_scan(report_time, index, native);
    zip_report();
    return;
  }
  std::shared_ptr<WorkerProcess> worker;
  try {
    worker = std::make_shared<WorkerProcess>(report_folder, host_ip);
  } catch (...) {
    // Not registered yet, so the exit path would not find the folder: a run
    // that ends before any remote work leaves no report behind.
    std::error_code ignored;
    fs::remove_all(report_folder, ignored);
    throw;
  }
  MultiDataLoader::set_worker_process(worker);
  // A remote report zip is judged as any archive the Java analysis unpacks.
  worker->set_zip_check([](const fs::path& zip) {
    CheckDecompressTool check(zip);
    return check.check_file_unzip() ? std::string() : check.failure();
  });
  // The merged zip also holds one fleet report of every host in it.
  worker->set_merge_extras([](const NamedFiles& zips, const NamedFiles& failed) {
    const fs::path folder = fs::path(report_folder) / "fleet";
    FleetReport report({});
    for (const auto& [zip, host] : zips) report.add_input(zip, host);
    for (const auto& [node, reason] : failed) report.add_failure(node, reason);
    NamedFiles files;
    for (const fs::path& file : report.write(folder).written)
      if (file.filename() != "fleet.csv") files.emplace_back(file.string(), file.lexically_relative(folder).string());
    return files;
  });
  worker->run();
  local_scan(report_time, index, native);
  worker->wait_done();
  worker->error_print();
  if (CommandLine::is_sbom()) {
    zip_report();
    worker->merge_file();
  } else {
    worker->merge_file();
    zip_report();
  }
}

// The remote nodes and the report files of the ended run.
void finish_summary() {
  if (auto worker = MultiDataLoader::worker_process()) {
    run_summary.remote_nodes = worker->tasks().size();
    for (const auto& [name, task] : worker->tasks())
      if (!task->success) run_summary.failed_nodes.push_back(name);
  }
  const fs::path folder(report_folder);
  std::error_code ec;
  for (const char* name : {"sbom.html", "sbom.json", "sbom.cdx.json", "stmt.csv"})
    if (fs::is_regular_file(folder / name, ec)) run_summary.reports.emplace_back(name, (folder / name).string());
  for (const char* suffix : {".zip", "_merged.zip"})
    if (fs::is_regular_file(report_folder + suffix, ec)) run_summary.reports.emplace_back("zip", report_folder + suffix);
  run_summary.reports.emplace_back("log", LoggerGenerator::log_file_with_timestamp());
}

}  // namespace

std::string time_format(std::time_t report_time, const char* format) {
  if (!format) return std::to_string(report_time);
  std::tm local{};
  localtime_r(&report_time, &local);
  char buffer[64];
  std::size_t n = std::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, n);
}

const std::string& report_path() { return report_folder; }
void set_report_path(std::string path) { report_folder = std::move(path); }

KavrinEntity get_common_info(std::time_t report_time, Findings findings) {
  KavrinEntity entity;
  std::string exception_path;
  auto infos = ExceptionInfos::get_exception_infos();
  if (!infos.empty()) {
    fs::path path = fs::path(report_folder) / "exception_info.json";
    write_exception_infos(path, infos);
    exception_path = path.string();
  }
  Annotations& notes = entity.annotations;
  notes.output_path = CommandLine::output.value_or("");
  notes.command = CommandLine::command.value_or("");
  notes.config_file_path = CommandLine::config.value_or("");
  notes.template_path = CommandLine::template_file.value_or("");
  notes.exception_info = exception_path;
  notes.timestamp = time_format(report_time);

  entity.node_info.arch = get_architecture_enum(machine_name());
  entity.node_info.os_name = get_os_name_enum();
  entity.node_info.host_ip = get_host_ip();
  entity.node_info.hostname = get_hostname();

  for (const auto& directory : CommandLine::directories.value_or(std::vector<std::string>{})) {
    Workspace root;
    root.id = gen_path_sha1(directory);
    root.path = directory;
    entity.roots.push_back(std::move(root));
  }
  entity.artifacts = std::move(findings.artifacts);
  entity.files = std::move(findings.files);
  entity.artifact_relationships = std::move(findings.relationships);
  stable_ids = StableIds{};
  stable_ids.assign(entity.artifacts, entity.artifact_relationships);
  return entity;
}

void stmt_scan(std::time_t report_time, const FileIndex& index) {
  const ScanCollectors& collectors = scan_collectors();
  if (!is_windows() && collectors.has_db_connections && collectors.has_db_connections() &&
      collectors.query_database_objects)
    collectors.query_database_objects();
  Findings findings;
  if (collectors.binary_parser) findings.append(collectors.binary_parser(index));
  KavrinEntity entity = get_common_info(report_time, std::move(findings));
  nlohmann::ordered_json data = get_cls_dict(entity);
  std::string code_line;
  if (!CommandLine::check_source()) code_line = count_lines_of_code(*CommandLine::source);
  GeneratorArgs args;
  args.output_path = report_folder;
  args.report_time = time_format(report_time, "%Y%m%d%H%M%S");
  args.code_line = code_line;
  args.user_template = CommandLine::template_file.value_or("");
  args.database = DatabaseInfoCollect::database_totals();
  run_summary.count(entity);
  auto writer = GeneratorFactory::create_generator("stmt", args, ReportData{std::move(data)});
  if (writer) writer->generate_func();
}

void sbom_scan(std::time_t report_time, const FileIndex& index, const NativeFiles& native) {
  const ScanCollectors& collectors = scan_collectors();
  const std::string time_str = time_format(report_time, "%Y%m%d%H%M%S");
  Findings findings;
  if (collectors.binary_parser) findings.append(collectors.binary_parser(index));
  if (collectors.get_middleware_and_java_runtime_dir) {
    auto dirs = collectors.get_middleware_and_java_runtime_dir();
    CategoryUtil::set_middleware_list(dirs[CategoryEnum::MIDDLEWARE]);
    CategoryUtil::set_java_runtime_list(dirs[CategoryEnum::RUNTIME_JAVA]);
    CategoryUtil::set_database_list(dirs[CategoryEnum::DATABASE]);
  }
  if (collectors.java_archive_parser) findings.append(collectors.java_archive_parser(index, time_str, report_folder));
  if (collectors.native_binary_parser) findings.append(collectors.native_binary_parser(native, findings));
  if (!is_windows()) {
    if (collectors.get_hardware_info) {
      auto hardware = collectors.get_hardware_info();
      findings.artifacts.insert(findings.artifacts.end(), std::make_move_iterator(hardware.begin()),
                                std::make_move_iterator(hardware.end()));
    }
    if (collectors.get_os_info) findings.append(collectors.get_os_info());
  }
  const auto& excluded = CommandLine::exclude_fields;
  auto excludes = [&](const char* field) {
    if (!excluded) return false;
    for (const auto& f : *excluded)
      if (f == field) return true;
    return false;
  };
  if (excludes("version")) CommonUtil::hide_artifacts_version(findings.artifacts);
  if (excludes("checkOutPath")) CommonUtil::hide_files_path(findings.files);

  KavrinEntity entity = get_common_info(report_time, std::move(findings));
  GeneratorArgs args;
  args.output_path = report_folder;
  args.report_time = time_str;
  args.command_line = CommandLine::command_line;
  args.scan_path = CommandLine::directories.value_or(std::vector<std::string>{});
  args.config_path = CommandLine::config.value_or("");
  args.ip_address = entity.node_info.host_ip.value_or("");
  if (has_format("html")) {
    nlohmann::ordered_json data = get_cls_dict(entity);
    args.format_type = "html";
    auto writer = GeneratorFactory::create_generator("sbom", args, ReportData{std::move(data)});
    if (writer) writer->generate_func();
  }
  if (has_format("json") || has_format("cyclonedx")) add_profiles_to_kavrin_entity(entity);
  for (const char* format : {"json", "cyclonedx"}) {
    if (!has_format(format)) continue;
    args.format_type = format;
    auto writer = GeneratorFactory::create_generator("sbom", args, ReportData{std::cref(entity)});
    if (writer) writer->generate_func();
  }
  run_summary.count(entity);
}

void add_profiles_to_kavrin_entity(KavrinEntity& entity) {
  const ScanCollectors& collectors = scan_collectors();
  auto add = [&](Findings&& found) {
    for (auto& a : found.artifacts) entity.artifacts.push_back(std::move(a));
    for (auto& f : found.files) entity.files.push_back(std::move(f));
    for (auto& r : found.relationships) entity.artifact_relationships.push_back(std::move(r));
  };
  if (collectors.get_profiles_entities_dict) add(collectors.get_profiles_entities_dict());
  if (collectors.get_java_archive_profiles_entities_dict) add(collectors.get_java_archive_profiles_entities_dict());
  if (collectors.artifacts_and_profiles_relationship)
    for (auto& r : collectors.artifacts_and_profiles_relationship()) entity.artifact_relationships.push_back(std::move(r));
  stable_ids.assign(entity.artifacts, entity.artifact_relationships);
}

void zip_report() {
  fs::path folder(report_folder);
  zip_dir(report_folder + ".zip", folder, folder.filename().string());
}

bool start_scan_kavrin(std::time_t report_time) {
  std::string time_str = time_format(report_time, "%Y%m%d%H%M%S");
  std::string host_ip = get_host_ip();
  report_complete_flag = false;
  findings_flag = false;
  run_summary = RunSummary{};
  try {
    LoggerGenerator::set_log_level(CommandLine::log_level.value_or(CommandLine::INFO_LEVEL), time_str);
    const std::string& output = CommandLine::output.value_or("");
    std::error_code ec;
    if (output.empty() || !fs::exists(output, ec)) make_dirs(output, 0777);
    // Never an existing folder: a run started in the same second keeps its own.
    report_folder = create_own_folder(output, "kavrin_" + host_ip + "_" + time_str, 0700, ".zip").string();
    // Only the Java analysis extracts archives; a statement needs no
    // temporary folder, and may run where the install root is read-only.
    if (!is_windows() && CommandLine::is_sbom()) claim_temp_folder(get_current_path(), time_str);
    else if (!is_windows()) remove_ended_runs_temp_folders(get_current_path());
  } catch (const std::system_error& e) {
    std::cerr << os_error_reason(e) << std::endl;
    remove_empty_report_folder();
    return false;
  } catch (const std::exception& e) {
    LoggerGenerator::error(std::string("Except: ") + e.what());
    remove_empty_report_folder();
    return false;
  }
  LoggerGenerator::info("Log file of this run: " + LoggerGenerator::log_file_with_timestamp(), LoggerGenerator::LOG_FILE);
  LoggerGenerator::info("Report folder of this run: " + report_folder, LoggerGenerator::LOG_FILE);
  if (!run_temp_folder().empty())
    LoggerGenerator::info("Temporary folder of this run: " + run_temp_folder().string(), LoggerGenerator::LOG_FILE);

  const ScanCollectors& collectors = scan_collectors();
  if (is_windows()) {
    if (CommandLine::is_used_db_command)
      LoggerGenerator::warn(
          "Windows does not support database information collection, the -db parameter or db_config will be ignored",
          LoggerGenerator::BOTH);
    LoggerGenerator::info("Start to execute the command: .\\kavrin.exe " + CommandLine::command_line,
                          LoggerGenerator::BOTH);
  } else {
    if (collectors.try_to_connect_db) collectors.try_to_connect_db(CommandLine::has_db_command);
    LoggerGenerator::info("Start to execute the command: ./velora kavrin " + CommandLine::command_line,
                          LoggerGenerator::BOTH);
    if (CommandLine::is_sbom() && CommandLine::command_line.find("-db") != std::string::npos)
      LoggerGenerator::warn("Database information collection is not supported in sbom mode, and the -db parameter "
                            "will be ignored.",
                            LoggerGenerator::BOTH);
  }

  // The mount table is read once; every walk of the run asks this policy.
  WalkPolicy::install(WalkPolicy::of_system(CommandLine::exclude.value_or(std::vector<std::string>{})));
  for (const std::string& directory : *CommandLine::directories)
    if (WalkPolicy::current().is_volatile_folder(directory))
      LoggerGenerator::warn("The directory " + directory +
                                " is on a pseudo or volatile file system (such as /proc, /sys, /dev or /run) and is "
                                "not scanned.",
                            LoggerGenerator::BOTH);
  LoggerGenerator::info("Creating file indexing...", LoggerGenerator::BOTH);
  // The inventory's native binaries are found by content in the same walk.
  IndexWalk walked = walk_index(*CommandLine::directories, get_classifiers(*CommandLine::command, is_windows()),
                                CommandLine::is_sbom() && !is_windows());
  LoggerGenerator::info("Parsing...", LoggerGenerator::BOTH);
  to_scan(report_time, walked.index, walked.native, host_ip);
  report_complete_flag = true;
  release_temp_folder();
  finish_summary();
  LoggerGenerator::clear_progress();
  std::cout << run_summary.text() << std::flush;
  findings_flag = run_summary.reaches(CommandLine::fail_on.value_or(""));
  if (findings_flag)
    LoggerGenerator::warn("Findings of --fail-on " + *CommandLine::fail_on + " were found: the run ends with status " +
                              std::to_string(CommandLine::FINDINGS_STATUS) + ".",
                          LoggerGenerator::LOG_FILE);
  return true;
}

bool report_complete() { return report_complete_flag; }

bool findings_reached() { return findings_flag; }

}  // namespace kavrin
