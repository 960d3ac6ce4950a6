#pragma once
// The Java analysis of a scan: every Java archive, native library and link
// the file index found, as document records.
#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "collector/java/parser/sbom_report.h"
#include "format/kavrin_json/findings.h"

namespace kavrin {

// Index key -> absolute paths, in index order.
using LocationPathDict = std::map<std::string, std::vector<std::string>>;

// The index keys the analysis dispatches, in the order it does.
const std::vector<std::string>& java_index_keys();

// The paths without the copies seen through linked folders: a file whose
// path, with its folder's links resolved, is itself in the list
// (/usr/lib/jvm/default-java/lib/libjava.so, when
// /usr/lib/jvm/java-17-openjdk-amd64/lib/libjava.so is listed too) is one
// file and is analysed once, under its real folder. A file that is itself a
// link in a real folder (aopalliance.jar -> aopalliance-1.0.jar) is a finding
// of its own and stays when keep_linked_files; so does a copy whose real
// folder lies outside the list (Tomcat's lib/*.jar). Without
// keep_linked_files (the native function table, where each library counts
// once) a link whose end is listed too is dropped as well.
std::vector<std::string> without_linked_copies(const std::vector<std::string>& paths, bool keep_linked_files);

// report_time: the run's 14-digit report time; report_path: the report
// folder, where native function info files go. Archives are extracted below
// "<install root>/temp_<report_time>", which is gone again on return.
Findings java_archive_parser(const LocationPathDict& location_path_dict, const std::string& report_time,
                             const std::string& report_path);

// How many workers analyse the top-level archives: -j (or "jobs" of the
// configuration file), else one per usable core; never more than there are
// tasks, at least one.
std::size_t java_analysis_workers(std::size_t tasks);

// The terminal's progress line while top-level archives are analysed:
// "Java analysis: 3/40 archives, 01:05 elapsed, <current archive>".
std::string progress_text(std::size_t done, std::size_t found, std::chrono::steady_clock::duration elapsed,
                          const std::string& current);

// The profiles found inside Java archives during this run, and the
// relationships from the archives' artifacts to them.
inline const Findings& get_java_archive_profiles_entities_dict() { return SbomReport::archive_profiles_entities_dict; }
inline const std::vector<Relationship>& artifacts_and_profiles_relationship() {
  return SbomReport::artifacts_and_profiles_relationship;
}

}  // namespace kavrin
