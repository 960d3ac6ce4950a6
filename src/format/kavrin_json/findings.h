#pragma once
// What a collector or scanner found: artifacts, their evidence files and the
// relationships between them.
#include <vector>

#include "format/kavrin_json/component.h"
#include "format/kavrin_json/records.h"

namespace kavrin {

struct Findings {
  std::vector<Component> artifacts;
  std::vector<File> files;
  std::vector<Relationship> relationships;

  void append(Findings&& other);
};

}  // namespace kavrin
