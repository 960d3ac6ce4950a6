#include "format/kavrin_json/findings.h"

#include <iterator>

namespace kavrin {

namespace {

// An empty list takes the other's storage instead of a copy of it: the
// findings of a large scan are moved in whole, never held twice.
template <class List>
void append_list(List& into, List&& from) {
  if (into.empty()) {
    into = std::move(from);
    return;
  }
  into.insert(into.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

void Findings::append(Findings&& other) {
  append_list(artifacts, std::move(other.artifacts));
  append_list(files, std::move(other.files));
  append_list(relationships, std::move(other.relationships));
}

}  // namespace kavrin
