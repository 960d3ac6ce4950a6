/*
 * Carries out a fleet run from the log set-up to the printed summary, and remembers in a file-wide
 * flag whether the findings call for the findings status. The flag is set by start_fleet_report
 * and read by fleet_findings_reached, so the query means something only after the start has
 * returned.
 */
#include "scan/fleet_run.h"

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "log/logger_generator.h"
#include "options/command_line.h"
#include "report/fleet_report.h"
#include "scan/scan_kavrin.h"

namespace kavrin {

namespace {
bool fleet_findings = false;
}

bool start_fleet_report(std::time_t report_time) {
  // Cleared before anything can fail, so no early exit leaves an earlier result standing.
  fleet_findings = false;
  if (!LoggerGenerator::set_log_level(CommandLine::log_level.value_or(CommandLine::INFO_LEVEL),
                                      time_format(report_time, "%Y%m%d%H%M%S")))
    return false;
  LoggerGenerator::info("Start to execute the command: ./velora kavrin " + CommandLine::command_line,
                        LoggerGenerator::BOTH);
  std::vector<std::filesystem::path> inputs;
  for (const std::string& input : CommandLine::directories.value_or(std::vector<std::string>{}))
    inputs.emplace_back(input);
  FleetReport report(std::move(inputs));
  if (CommandLine::jobs) report.set_jobs(static_cast<unsigned>(*CommandLine::jobs));
  const FleetSummary summary = report.write(CommandLine::output.value_or(""));
  LoggerGenerator::clear_progress();
  std::cout << FleetReport::summary_text(summary) << "  log  " << LoggerGenerator::log_file_with_timestamp() << "\n"
            << std::flush;
  const std::string fail_on = CommandLine::fail_on.value_or("");
  // With no failed input and totals beginning 0, 3, "validate" sets the flag and "incompatible"
  // does not.
  if (!fail_on.empty()) {
    // As with failed remote nodes, an input that could not be read is a finding.
    fleet_findings = !summary.failures.empty() || summary.totals[0] > 0 || (fail_on == "validate" && summary.totals[1] > 0);
  }
  return true;
}

bool fleet_findings_reached() { return fleet_findings; }

}  // namespace kavrin
