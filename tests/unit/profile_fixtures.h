#pragma once
// What the profile scanner tests share: reading the records a scanner returns
// and the copies it writes.
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "format/kavrin_json/component.h"
#include "format/kavrin_json/findings.h"
#include "test_support.h"

namespace kavrin::test {

inline const Profile& profile_of(const Component& c) { return std::get<Profile>(c.metadata); }

inline std::vector<const Component*> of_type(const Findings& f, ComponentTypeEnum type) {
  std::vector<const Component*> out;
  for (const Component& c : f.artifacts)
    if (c.type == type) out.push_back(&c);
  return out;
}

// Every file below folder, for secret checks.
inline std::string all_text_below(const std::filesystem::path& folder) {
  std::string text;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    if (e.is_regular_file()) text += read_file(e.path());
  return text;
}

}  // namespace kavrin::test
