#include "scan/collectors.h"

#include <memory>
#include <utility>

#include "collector/binary/binary_parser.h"
#include "collector/database/database_info_collect.h"
#include "collector/hardware/hardware_info.h"
#include "collector/java/parser/java_archive_parser.h"
#include "collector/native/native_binary_parser.h"
#include "collector/os/os_info.h"
#include "options/command_line.h"
#include "scan/scan_kavrin.h"

namespace kavrin {

namespace {

// The run's ecosystem readers, shared by the Java analysis' hand-over and the
// native binaries, so that each package list is read once.
std::shared_ptr<native::BinaryOwners>& run_owners() {
  static std::shared_ptr<native::BinaryOwners> owners;
  return owners;
}

}  // namespace

ScanCollectors default_collectors() {
  ScanCollectors collectors;
  // Each subsystem adds its entry points here as it is built.
  collectors.try_to_connect_db = [](bool interactive) {
    DatabaseInfoCollect::try_to_connect_db(interactive, CommandLine::database_config);
  };
  collectors.has_db_connections = [] { return !DatabaseInfoCollect::connect_handles.empty(); };
  collectors.query_database_objects = [] { DatabaseInfoCollect::query_database_objects(); };
  collectors.binary_parser = [](const FileIndex& index) {
    BinaryParserContext context;
    context.stmt = CommandLine::is_stmt();
    context.report_path = report_path();
    Findings found = binary_parser(index, context);
    return Findings{std::move(found.artifacts), std::move(found.files), std::move(found.relationships)};
  };
  collectors.get_middleware_and_java_runtime_dir = [] { return get_middleware_and_java_runtime_dir(); };
  collectors.get_profiles_entities_dict = [] {
    const Findings& profiles = get_profiles_entities_dict();
    return Findings{profiles.artifacts, profiles.files, profiles.relationships};
  };
  collectors.java_archive_parser = [](const FileIndex& index, const std::string& time_str,
                                     const std::string& report_path) {
    LocationPathDict location_path_dict;
    run_owners() = std::make_shared<native::BinaryOwners>();
    for (const auto& [key, paths] : index) {
      std::vector<std::string>& kept = location_path_dict[key];
      if (key != ".so" && key != "..so") {
        kept = paths;
        continue;
      }
      // A Python, Node or Ruby extension is no Java native library: the
      // native binaries report it, with its package.
      for (const std::string& path : paths)
        if (!run_owners()->ecosystem_owner_of(path)) kept.push_back(path);
    }
    return java_archive_parser(location_path_dict, time_str, report_path);
  };
  collectors.native_binary_parser = [](const NativeFiles& native, const Findings& earlier) {
    std::shared_ptr<native::BinaryOwners> owners = std::exchange(run_owners(), nullptr);
    if (!owners) owners = std::make_shared<native::BinaryOwners>();
    return native::native_binary_parser(native.paths, native::native_context_of(earlier), *owners);
  };
  collectors.get_java_archive_profiles_entities_dict = [] {
    const Findings& profiles = get_java_archive_profiles_entities_dict();
    return Findings{profiles.artifacts, profiles.files, profiles.relationships};
  };
  collectors.artifacts_and_profiles_relationship = [] { return artifacts_and_profiles_relationship(); };
  collectors.get_hardware_info = [] { return get_hardware_info(); };
  collectors.get_os_info = [] { return get_os_info(); };
  return collectors;
}

ScanCollectors& scan_collectors() {
  static ScanCollectors collectors = default_collectors();
  return collectors;
}

}  // namespace kavrin
