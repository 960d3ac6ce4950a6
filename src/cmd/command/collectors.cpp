#include "cmd/command/collectors.h"

namespace kavrin {

void Findings::append(Findings&& other) {
  artifacts.insert(artifacts.end(), std::make_move_iterator(other.artifacts.begin()),
                   std::make_move_iterator(other.artifacts.end()));
  files.insert(files.end(), std::make_move_iterator(other.files.begin()), std::make_move_iterator(other.files.end()));
  relationships.insert(relationships.end(), std::make_move_iterator(other.relationships.begin()),
                       std::make_move_iterator(other.relationships.end()));
}

ScanCollectors& scan_collectors() {
  static ScanCollectors collectors;
  return collectors;
}

}  // namespace kavrin
