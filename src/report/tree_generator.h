#pragma once
// Component trees of the HTML report: rebuilt from the relations, then
// flattened into rows with hierarchical level ids.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kavrin {

// Rows at this depth and below are marked, and so is the chain above them.
inline constexpr int MAX_REPORT_LAYER = 5;

struct TreeRelation {
  std::string parent_id;
  std::string child_id;
};

// One component row inside a tree. The row is borrowed from the generator.
struct Node {
  std::string key;                         // the row's id
  const nlohmann::ordered_json* info = nullptr;  // the row; its "id" is skipped in the dictionary form
  std::vector<const Node*> children;       // nullptr: a child that has no row
};

// The report rows made so far, with the row of each level id.
struct FlatRows {
  std::vector<nlohmann::ordered_json> rows;
  std::unordered_map<std::string, std::size_t> level_index;
};

// Running totals of one category's walk.
struct FlatTotals {
  std::int64_t count = 0;
  std::int64_t size = 0;
};

class TreeGenerator {
 public:
  // rows: component rows (objects whose keys start with "id").
  TreeGenerator(std::vector<TreeRelation> relations, std::vector<nlohmann::ordered_json> rows);

  // The dictionary form of every tree ("id", the row's other keys,
  // "children", "hasChild"), each node emitted at most once per tree. With a
  // category, only the trees whose root row has that category.
  std::vector<nlohmann::ordered_json> build_tree(std::optional<std::string_view> category = std::nullopt) const;

  // Appends the report rows of node and all its descendants (depth-first),
  // however deep. A child whose row fails is logged and ends the walk of its
  // siblings. parent_id: nullopt for a category row.
  static void flatten_json_tree(const nlohmann::ordered_json& node, int layer, const std::string& level_id,
                                const std::optional<std::string>& parent_id, FlatRows& out, FlatTotals& totals);

  // Marks every row from index first on at MAX_REPORT_LAYER or deeper, and
  // its ancestors up to (not including) the first one with an empty id.
  static void set_over_layer(FlatRows& out, std::size_t first = 0);

  static nlohmann::ordered_json* find_node_by_level_id(FlatRows& out, const std::string& level_id);

 private:
  std::vector<TreeRelation> relations_;
  std::vector<nlohmann::ordered_json> rows_;
};

// The sum of the counts of all descendants of a tree dictionary (an absent
// or null count counts 0).
std::int64_t sum_descendant_counts(const nlohmann::ordered_json& node);

}  // namespace kavrin
