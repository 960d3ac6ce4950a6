#include "cmd/command/collectors.h"

#include "cmd/command/command_line.h"
#include "collector/database/database_info_collect.h"

namespace kavrin {

void Findings::append(Findings&& other) {
  artifacts.insert(artifacts.end(), std::make_move_iterator(other.artifacts.begin()),
                   std::make_move_iterator(other.artifacts.end()));
  files.insert(files.end(), std::make_move_iterator(other.files.begin()), std::make_move_iterator(other.files.end()));
  relationships.insert(relationships.end(), std::make_move_iterator(other.relationships.begin()),
                       std::make_move_iterator(other.relationships.end()));
}

ScanCollectors default_collectors() {
  ScanCollectors collectors;
  // Each subsystem adds its entry points here as it is built.
  collectors.try_to_connect_db = [](bool interactive) {
    DatabaseInfoCollect::try_to_connect_db(interactive, CommandLine::database_config);
  };
  collectors.has_db_connections = [] { return !DatabaseInfoCollect::connect_handles.empty(); };
  collectors.query_database_objects = [] { DatabaseInfoCollect::query_database_objects(); };
  return collectors;
}

ScanCollectors& scan_collectors() {
  static ScanCollectors collectors = default_collectors();
  return collectors;
}

}  // namespace kavrin
