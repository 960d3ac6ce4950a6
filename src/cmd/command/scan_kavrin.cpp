#include "cmd/command/scan_kavrin.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <sstream>

#include "cmd/command/command_line.h"
#include "cmd/log/logger_generator.h"
#include "collector/util/host_util.h"
#include "common/install_facts.h"
#include "error/os_error.h"

namespace kavrin {

namespace fs = std::filesystem;

namespace {
std::string report_folder;
std::mutex cleanup_mutex;
std::function<void()> multi_node_cleanup;

// "[Errno 13] Permission denied: '/x'" -> "Permission denied: '/x'"
std::string bare_reason(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find("[Errno") == std::string::npos) continue;
    std::size_t start = line.find_first_not_of('[');
    line = start == std::string::npos ? "" : line.substr(start);
    auto cut = line.find("] ");
    return cut == std::string::npos ? line : line.substr(cut + 2);
  }
  return "";
}

void make_dirs(const fs::path& path, mode_t mode) {
  if (path.empty()) throw OsError(ENOENT, path.string());
  std::error_code ec;
  if (fs::is_directory(path, ec)) return;
  fs::path parent = path.parent_path();
  if (!parent.empty() && parent != path) make_dirs(parent, 0777);
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) throw OsError(errno, path.string());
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

void set_multi_node_cleanup(std::function<void()> cleanup) {
  std::lock_guard lock(cleanup_mutex);
  multi_node_cleanup = std::move(cleanup);
}

void run_multi_node_cleanup() {
  std::function<void()> cleanup;
  {
    std::lock_guard lock(cleanup_mutex);
    cleanup = multi_node_cleanup;
  }
  if (cleanup) cleanup();
}

void start_scan_kavrin(std::time_t report_time) {
  std::string time_str = time_format(report_time, "%Y%m%d%H%M%S");
  std::string host_ip = get_host_ip();
  try {
    LoggerGenerator::set_log_level(CommandLine::log_level.value_or(CommandLine::INFO_LEVEL), time_str);
    const std::string& output = CommandLine::output.value_or("");
    std::error_code ec;
    if (output.empty() || !fs::exists(output, ec)) make_dirs(output, 0777);
    fs::path folder = fs::path(output) / ("kavrin_" + host_ip + "_" + time_str);
    if (!fs::exists(folder, ec)) {
      make_dirs(folder, 0700);
    } else {
      std::cout << "The report path " << folder.string() << " directory already exists" << std::endl;
    }
    report_folder = folder.string();
  } catch (const std::system_error& e) {
    std::string reason = bare_reason(os_error_text(e));
    if (!reason.empty()) std::cout << reason << std::endl;
    return;
  } catch (const std::exception& e) {
    LoggerGenerator::error(std::string("Except: ") + e.what());
    return;
  }

  // Scratch space of the binary collectors, emptied at every start.
  std::error_code ignored;
  fs::remove_all(get_current_path() / "tmp", ignored);

  if (is_windows()) {
    if (CommandLine::is_used_db_command)
      LoggerGenerator::warn(
          "Windows does not support database information collection, the -db parameter or db_config will be ignored",
          LoggerGenerator::BOTH);
    LoggerGenerator::info("Start to execute the command: .\\kavrin.exe " + CommandLine::command_line,
                          LoggerGenerator::BOTH);
  } else {
    LoggerGenerator::info("Start to execute the command: ./velora kavrin " + CommandLine::command_line,
                          LoggerGenerator::BOTH);
    if (CommandLine::is_sbom() && CommandLine::command_line.find("-db") != std::string::npos)
      LoggerGenerator::warn("Database information collection is not supported in sbom mode, and the -db parameter "
                            "will be ignored.",
                            LoggerGenerator::BOTH);
  }
  // The file index, the collectors and the report writers follow here; they
  // arrive with the scan orchestration.
}

}  // namespace kavrin
