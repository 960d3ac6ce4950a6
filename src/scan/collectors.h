#pragma once
// The collectors a scan runs, behind one interface. Each subsystem installs
// its entry points here when it is built; an entry left empty contributes
// nothing to the scan (never an invented finding).
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "collector/file_index/file_index.h"
#include "collector/util/category_util.h"
#include "format/kavrin_json/findings.h"
#include "format/kavrin_json/kavrin_entity.h"

namespace kavrin {

struct ScanCollectors {
  // Databases (stmt, not on Windows).
  std::function<void(bool interactive)> try_to_connect_db;
  std::function<bool()> has_db_connections;
  std::function<void()> query_database_objects;
  // Middleware, runtime and database installations.
  std::function<Findings(const FileIndex&)> binary_parser;
  std::function<std::map<CategoryEnum, std::vector<InstallDir>>()> get_middleware_and_java_runtime_dir;
  std::function<Findings()> get_profiles_entities_dict;
  // Java applications and libraries (sbom).
  std::function<Findings(const FileIndex&, const std::string& time_str, const std::string& report_path)>
      java_archive_parser;
  std::function<Findings()> get_java_archive_profiles_entities_dict;
  // Native binaries found by their ELF magic (sbom), after the Java
  // analysis; earlier: what the collectors before them found.
  std::function<Findings(const NativeFiles&, const Findings& earlier)> native_binary_parser;
  std::function<std::vector<Relationship>()> artifacts_and_profiles_relationship;
  // Host inventory (sbom, not on Windows).
  std::function<std::vector<Component>()> get_hardware_info;
  std::function<Findings()> get_os_info;
};

// The collectors this build has.
ScanCollectors default_collectors();
// The collectors of this run (at first the defaults); tests may replace them.
ScanCollectors& scan_collectors();

}  // namespace kavrin
