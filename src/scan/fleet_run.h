#pragma once
// A run of -c fleet: one report of the scans below the -d inputs, written
// into -o, with its summary on standard output.
#include <ctime>

namespace kavrin {

// Sets up logging, writes the fleet report and prints the summary. False
// when the start-up failed (its reason printed). Raises KavrinError and
// operating-system errors to the entry point, as a scan does.
bool start_fleet_report(std::time_t report_time);
// With --fail-on: a blocker of that verdict or worse, or an input that could
// not be read, ends the run with the findings status.
bool fleet_findings_reached();

}  // namespace kavrin
