/*
 * Runs a host command and returns its output, with failures folded into an empty string. run_cmd
 * replaces the first argument by the location that resolve found, keeps it in the map of
 * command_check_list for later calls, and passes the arguments to run_limited_process. The map is
 * shared by all callers and lasts as long as the process.
 */
#include "collector/os/run_cmd.h"

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/process_runner.h"
#include "base/text_util.h"
#include "log/logger_generator.h"

namespace kavrin {

namespace {

constexpr std::string_view MISSING_COMMAND = "Missing required command while paring info.";

// The name as given when the search path has it (what `which` would say,
// without starting it), else the usual system folders.
std::optional<std::string> resolve(const std::string& name, const std::string& base) {
  // For /opt/bin/rpm this tries that path, then /usr/sbin/rpm, then /usr/bin/rpm.
  for (const std::string& candidate : {name, "/usr/sbin/" + base, "/usr/bin/" + base})
    if (find_program(candidate)) return candidate;
  return std::nullopt;
}

}  // namespace

std::map<std::string, std::string>& command_check_list() {
  static std::map<std::string, std::string> list;
  return list;
}

std::string run_cmd(const std::vector<std::string>& command) {
  if (command.empty() || command.front().empty()) {
    LoggerGenerator::debug(MISSING_COMMAND, LoggerGenerator::BOTH);
    return "";
  }
  std::vector<std::string> argv = command;
  const std::string base = std::filesystem::path(argv.front()).filename().string();
  auto& cache = command_check_list();
  // The key is the base name, so rpm and /usr/bin/rpm share one entry. A failed lookup is not
  // stored and is repeated on the next call.
  if (const auto cached = cache.find(base); cached != cache.end()) {
    argv.front() = cached->second;
  } else {
    const auto resolved = resolve(argv.front(), base);
    if (!resolved) {
      LoggerGenerator::debug(MISSING_COMMAND, LoggerGenerator::BOTH);
      return "";
    }
    cache[base] = *resolved;
    argv.front() = *resolved;
  }
  const ProcessResult result = run_limited_process(argv);
  // Tested before the other failures, so that a command stopped at the limit is warned about by
  // name and not logged as missing.
  if (result.timed_out) {
    LoggerGenerator::warn(time_limit_text(argv, command_time_limit()), LoggerGenerator::BOTH);
    return "";
  }
  if (!result.started || !is_valid_utf8(result.out)) {
    LoggerGenerator::debug(MISSING_COMMAND, LoggerGenerator::BOTH);
    return "";
  }
  // A command that ran without success gives an empty string and no log line.
  return result.ok() ? result.out : "";
}

}  // namespace kavrin
