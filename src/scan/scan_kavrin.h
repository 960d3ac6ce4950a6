#pragma once
// One scan, after the command line has been validated.
#include <ctime>
#include <string>

#include "format/kavrin_json/kavrin_entity.h"
#include "scan/collectors.h"

namespace kavrin {

// The report time written in local time by the format; without a format, the
// report time as decimal text.
std::string time_format(std::time_t report_time, const char* format = nullptr);

// Sets up logging and the report folder, then runs the scan. False when the
// start-up failed (its reason printed) and nothing was scanned. Raises
// KavrinError and operating-system errors to the entry point.
bool start_scan_kavrin(std::time_t report_time);

// True once every report file and the zip of this run are written.
bool report_complete();
// True when the ended run found what --fail-on names (or a remote node
// failed under it): the process then ends with the findings status.
bool findings_reached();

// The report folder of this run; empty until created.
const std::string& report_path();
// Tests run the steps below against a folder of their own.
void set_report_path(std::string path);

// The steps of a scan, for the scan itself and its tests.
void stmt_scan(std::time_t report_time, const FileIndex& index);
void sbom_scan(std::time_t report_time, const FileIndex& index, const NativeFiles& native = {});
// The root record around the three lists; writes "exception_info.json" into
// the report folder when processing failures were recorded.
KavrinEntity get_common_info(std::time_t report_time, Findings findings);
void add_profiles_to_kavrin_entity(KavrinEntity& entity);
// The report folder packed into "<report folder>.zip".
void zip_report();

}  // namespace kavrin
