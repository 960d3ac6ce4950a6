#include "format/kavrin_json/stable_ids.h"

#include <algorithm>
#include <type_traits>
#include <utility>
#include <vector>

#include "format/kavrin_json/component.h"
#include "format/kavrin_json/identifiers.h"

namespace kavrin {

namespace {

std::string architecture_of(const Component& component) {
  return std::visit(
      [](const auto& metadata) -> std::string {
        if constexpr (requires { metadata.architecture.text(); }) return metadata.architecture.text();
        else return "";
      },
      component.metadata);
}

// Fields joined with a separator no field can hold unescaped.
void add_field(std::string& key, std::string_view field) {
  for (char c : field) {
    if (c == '\\' || c == '\n') key += '\\';
    key += c;
  }
  key += '\n';
}

std::string own_identity(const Component& c) {
  std::string key;
  add_field(key, c.category.text());
  add_field(key, c.type.text());
  add_field(key, c.metadata_type.text());
  add_field(key, c.found_by);
  add_field(key, c.name);
  const std::string* version = metadata_version(c);
  add_field(key, version ? *version : "");
  add_field(key, architecture_of(c));
  return key;
}

bool is_containment(const Relationship& r) {
  return r.type == RelationshipTypeEnum::CONTAINS || r.type == RelationshipTypeEnum::CONTAINED_BY;
}

}  // namespace

const std::string& StableIds::renamed(const std::string& id) const {
  auto found = renamed_.find(id);
  return found == renamed_.end() ? id : found->second;
}

void StableIds::assign(ComponentList& artifacts, RelationshipList& relationships) {
  // The artifacts still to rename, by provisional id. An artifact without an
  // id, or whose id is taken by an earlier one, is renamed all the same but
  // cannot be pointed at.
  std::unordered_map<std::string, std::size_t> pending;
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < artifacts.size(); ++i) {
    const std::string& id = artifacts[i].id;
    if (given_.count(id) != 0) continue;  // renamed by an earlier call
    order.push_back(i);
    if (!id.empty()) pending.emplace(id, i);
  }
  if (order.empty()) {
    for (Relationship& r : relationships) {
      r.parent_id = renamed(r.parent_id);
      r.child_id = renamed(r.child_id);
    }
    return;
  }

  // Per pending artifact: the files that show it and the artifacts holding it.
  std::unordered_map<std::size_t, std::vector<std::string>> evidence;
  std::unordered_map<std::size_t, std::vector<std::string>> holders;
  for (const Relationship& r : relationships) {
    if (r.type == RelationshipTypeEnum::EVIDENT_BY) {
      auto found = pending.find(r.parent_id);
      if (found != pending.end()) evidence[found->second].push_back(r.child_id);
    } else if (is_containment(r)) {
      auto found = pending.find(r.child_id);
      if (found != pending.end() && r.parent_id != r.child_id) holders[found->second].push_back(r.parent_id);
    }
  }

  std::vector<std::string> stable(artifacts.size());
  std::vector<char> state(artifacts.size(), 0);  // 0 not seen, 1 on the way, 2 named

  auto name_one = [&](std::size_t i) {
    std::string key = own_identity(artifacts[i]);
    auto files = evidence[i];
    std::sort(files.begin(), files.end());
    for (const auto& f : files) add_field(key, "file:" + f);
    std::vector<std::string> parents;
    for (const auto& holder : holders[i]) {
      auto found = pending.find(holder);
      // A holder on the way is a loop in the records: it adds nothing.
      if (found != pending.end()) {
        if (state[found->second] == 2) parents.push_back(stable[found->second]);
      } else {
        parents.push_back(renamed(holder));
      }
    }
    std::sort(parents.begin(), parents.end());
    parents.erase(std::unique(parents.begin(), parents.end()), parents.end());
    for (const auto& p : parents) add_field(key, "in:" + p);
    std::string id = gen_text_sha256(key).substr(0, 32);
    for (unsigned n = 2; given_.count(id) != 0; ++n) id = gen_text_sha256(key + "#" + std::to_string(n)).substr(0, 32);
    given_.insert(id);
    stable[i] = std::move(id);
    state[i] = 2;
  };

  // Holders are named before what they hold; the walk keeps its own stack,
  // since archives may be nested deeply.
  for (std::size_t start : order) {
    if (state[start] != 0) continue;
    std::vector<std::pair<std::size_t, std::size_t>> stack{{start, 0}};
    state[start] = 1;
    while (!stack.empty()) {
      auto& [i, next] = stack.back();
      const auto& held_by = holders[i];
      bool descended = false;
      while (next < held_by.size()) {
        auto found = pending.find(held_by[next++]);
        if (found != pending.end() && state[found->second] == 0) {
          state[found->second] = 1;
          stack.emplace_back(found->second, 0);
          descended = true;
          break;
        }
      }
      if (descended) continue;
      name_one(i);
      stack.pop_back();
    }
  }

  for (const auto& [old_id, i] : pending) renamed_.emplace(old_id, stable[i]);
  for (std::size_t i : order) artifacts[i].id = stable[i];
  for (Relationship& r : relationships) {
    r.parent_id = renamed(r.parent_id);
    r.child_id = renamed(r.child_id);
  }
}

}  // namespace kavrin
