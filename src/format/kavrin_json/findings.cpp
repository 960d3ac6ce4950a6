#include "format/kavrin_json/findings.h"

#include <iterator>

namespace kavrin {

void Findings::append(Findings&& other) {
  artifacts.insert(artifacts.end(), std::make_move_iterator(other.artifacts.begin()),
                   std::make_move_iterator(other.artifacts.end()));
  files.insert(files.end(), std::make_move_iterator(other.files.begin()), std::make_move_iterator(other.files.end()));
  relationships.insert(relationships.end(), std::make_move_iterator(other.relationships.begin()),
                       std::make_move_iterator(other.relationships.end()));
}

}  // namespace kavrin
