#pragma once
// What the profile scanner tests look up in the records a scan returns.
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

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

// The record of this type and name; none when absent.
inline const Component* named(const Findings& f, ComponentTypeEnum type, const std::string& name) {
  for (const Component* c : of_type(f, type))
    if (c->name == name) return c;
  return nullptr;
}

// Every migration item with this key, in order.
inline std::vector<const MigrationConfig*> items(const Component& c, const std::string& key) {
  std::vector<const MigrationConfig*> out;
  for (const MigrationConfig& m : profile_of(c).migration_configs)
    if (m.key == key) out.push_back(&m);
  return out;
}

// The migration item with this key; none when absent.
inline const MigrationConfig* item(const Component& c, const std::string& key) {
  for (const MigrationConfig& m : profile_of(c).migration_configs)
    if (m.key == key) return &m;
  return nullptr;
}

// The evidence file of a record; none when it has none.
inline const File* evidence_of(const Findings& f, const Component& c) {
  for (const Relationship& r : f.relationships) {
    if (r.parent_id != c.id || r.type != RelationshipTypeEnum::EVIDENT_BY) continue;
    for (const File& file : f.files)
      if (file.location.id == r.child_id) return &file;
  }
  return nullptr;
}

// Every file below folder, for secret checks; empty when there is no folder.
inline std::string all_text_below(const std::filesystem::path& folder) {
  std::string text;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file()) text += read_file(it->path());
  return text;
}

}  // namespace kavrin::test
