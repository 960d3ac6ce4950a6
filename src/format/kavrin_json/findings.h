#pragma once
// What a collector or scanner found: artifacts, their evidence files and the
// relationships between them.
#include <deque>

#include "format/kavrin_json/component.h"
#include "format/kavrin_json/records.h"

namespace kavrin {

// Deques, not vectors: the lists of a large scan grow in small pieces that
// reuse the memory its records were freed from, and appending one list to
// another never moves either.
using ComponentList = std::deque<Component>;
using FileList = std::deque<File>;
using RelationshipList = std::deque<Relationship>;

struct Findings {
  ComponentList artifacts;
  FileList files;
  RelationshipList relationships;

  void append(Findings&& other);
};

}  // namespace kavrin
