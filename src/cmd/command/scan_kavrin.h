#pragma once
// One scan, after the command line has been validated.
#include <ctime>
#include <functional>
#include <string>

namespace kavrin {

// The report time written in local time by the format; without a format, the
// report time as decimal text.
std::string time_format(std::time_t report_time, const char* format = nullptr);

// Sets up logging and the report folder, then runs the scan. Raises
// KavrinError and operating-system errors to the entry point.
void start_scan_kavrin(std::time_t report_time);

// The report folder of this run; empty until created.
const std::string& report_path();

// Clean-up of the multi-node leftovers, registered by the multi-node worker
// when it starts; the interrupt handler calls it.
void set_multi_node_cleanup(std::function<void()> cleanup);
void run_multi_node_cleanup();

}  // namespace kavrin
