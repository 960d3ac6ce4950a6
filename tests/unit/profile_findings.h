#pragma once
// Reading the findings of the profile scanners in tests.
#include <variant>
#include <vector>

#include "format/kavrin_json/findings.h"

namespace kavrin::test {

inline const Profile& profile_of(const Component& c) { return std::get<Profile>(c.metadata); }

// The records of one type, in the order the scanner gave them.
inline std::vector<const Component*> of_type(const Findings& f, ComponentTypeEnum type) {
  std::vector<const Component*> out;
  for (const Component& c : f.artifacts)
    if (c.type == type) out.push_back(&c);
  return out;
}

}  // namespace kavrin::test
