#include "report/tree_generator.h"

#include <charconv>
#include <exception>
#include <stdexcept>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "base/text_util.h"
#include "collector/util/file_util.h"
#include "log/logger_generator.h"

namespace kavrin {

using nlohmann::ordered_json;

namespace {

const ordered_json NULL_JSON;

const ordered_json& field(const ordered_json& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? NULL_JSON : *it;
}

// Python's int() of a size text: blanks around, a sign, digits with single
// underscores between them. Anything else is a bad size, which the caller
// reports.
std::int64_t read_int_text(const std::string& text) {
  const std::optional<std::string> digits = py_int_literal_digits(text);
  std::int64_t value = 0;
  if (digits) {
    const auto [end, ec] = std::from_chars(digits->data(), digits->data() + digits->size(), value);
    if (ec == std::errc() && end == digits->data() + digits->size()) return value;
  }
  throw std::invalid_argument("invalid literal for int() with base 10: '" + text + "'");
}

// The size of a node as bytes; nullopt when it has none (absent, null or
// empty text).
std::optional<std::int64_t> node_size(const ordered_json& size) {
  if (size.is_number_integer()) return size.get<std::int64_t>();
  if (size.is_string()) {
    const auto& text = size.get_ref<const std::string&>();
    if (text.empty()) return std::nullopt;
    return read_int_text(text);
  }
  return std::nullopt;
}

std::string human_size(const ordered_json& size) {
  if (size.is_number_integer()) return convert_size(size.get<std::int64_t>());
  if (size.is_string()) return convert_size(std::string_view(size.get_ref<const std::string&>()));
  return "";
}

}  // namespace

TreeGenerator::TreeGenerator(std::vector<TreeRelation> relations, std::vector<ordered_json> rows)
    : relations_(std::move(relations)), rows_(std::move(rows)) {}

std::vector<ordered_json> TreeGenerator::build_tree(std::optional<std::string_view> category) const {
  std::vector<std::string_view> parent_order;
  std::unordered_map<std::string_view, std::vector<std::string_view>> child_map;
  std::unordered_set<std::string_view> ids;
  std::unordered_set<std::string_view> children;
  for (const TreeRelation& relation : relations_) {
    auto [it, inserted] = child_map.try_emplace(relation.parent_id);
    if (inserted) parent_order.push_back(relation.parent_id);
    it->second.push_back(relation.child_id);
    ids.insert(relation.parent_id);
    ids.insert(relation.child_id);
    children.insert(relation.child_id);
  }

  std::vector<std::string_view> roots;
  for (const std::string_view parent : parent_order)
    if (!children.contains(parent)) roots.push_back(parent);
  std::vector<std::string_view> row_ids;
  row_ids.reserve(rows_.size());
  for (const ordered_json& row : rows_) {
    const ordered_json& id = field(row, "id");
    row_ids.push_back(id.is_string() ? std::string_view(id.get_ref<const std::string&>()) : std::string_view());
    if (!ids.contains(row_ids.back())) roots.push_back(row_ids.back());
  }
  if (roots.empty()) return {};

  // One node per row; a later row with the same id takes its place.
  std::vector<Node> nodes(rows_.size());
  std::unordered_map<std::string_view, std::size_t> node_of;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    nodes[i].key = std::string(row_ids[i]);
    nodes[i].info = &rows_[i];
    node_of.insert_or_assign(row_ids[i], i);
  }
  for (const std::string_view parent : parent_order) {
    const auto it = node_of.find(parent);
    if (it == node_of.end()) {
      LoggerGenerator::error("Key children not exist. Except: '" + std::string(parent) + "'");
      break;
    }
    for (const std::string_view child : child_map[parent]) {
      const auto found = node_of.find(child);
      nodes[it->second].children.push_back(found == node_of.end() ? nullptr : &nodes[found->second]);
    }
  }

  // Emitted-in-tree stamps instead of a set per tree: many small trees after
  // a large one must not pay for clearing the large one's table.
  std::vector<std::size_t> emitted(nodes.size(), 0);
  const auto index_of = [&](const Node* node) { return static_cast<std::size_t>(node - nodes.data()); };
  const auto open = [&](const Node& node, ordered_json& out) -> ordered_json* {
    out = ordered_json::object();
    out["id"] = node.key;
    for (const auto& [key, value] : node.info->items())
      if (key != "id") out[key] = value;
    out["children"] = ordered_json::array();
    out["hasChild"] = !node.children.empty();
    return &out["children"];
  };
  struct Frame {
    const Node* node;
    ordered_json* children;
    std::size_t next;
  };

  std::vector<ordered_json> trees;
  std::size_t stamp = 0;
  for (const std::string_view root : roots) {
    const auto it = node_of.find(root);
    if (it == node_of.end()) continue;  // a relation root without a row: nothing to show
    const Node& root_node = nodes[it->second];
    if (category && field(*root_node.info, "category") != std::string(*category)) continue;
    ++stamp;
    ordered_json tree;
    emitted[index_of(&root_node)] = stamp;
    std::vector<Frame> stack{{&root_node, open(root_node, tree), 0}};
    // Iterative: dependency chains can be far deeper than the stack allows.
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next == frame.node->children.size()) {
        stack.pop_back();
        continue;
      }
      const Node* child = frame.node->children[frame.next++];
      if (child == nullptr || emitted[index_of(child)] == stamp) continue;
      emitted[index_of(child)] = stamp;
      frame.children->push_back(nullptr);
      ordered_json* grandchildren = open(*child, frame.children->back());
      stack.push_back({child, grandchildren, 0});
    }
    trees.push_back(std::move(tree));
  }
  return trees;
}

std::int64_t sum_descendant_counts(const ordered_json& node) {
  std::int64_t total = 0;
  std::vector<const ordered_json*> stack{&node};
  while (!stack.empty()) {
    const ordered_json* current = stack.back();
    stack.pop_back();
    const ordered_json& children = field(*current, "children");
    if (!children.is_array()) continue;
    for (const ordered_json& child : children) {
      const ordered_json& count = field(child, "count");
      if (count.is_number_integer()) total += count.get<std::int64_t>();
      stack.push_back(&child);
    }
  }
  return total;
}

namespace {

// Appends the report row of one node and adds it to the totals.
void emit_row(const ordered_json& node, int layer, const std::string& level_id,
              const std::optional<std::string>& parent_id, FlatRows& out, FlatTotals& totals) {
  const ordered_json& count = field(node, "count");
  const ordered_json& size = field(node, "size");
  // Totals first: a size that is no number leaves the row out.
  const std::optional<std::int64_t> size_value = node_size(size);
  if (field(node, "file_type") != "directory" && count.is_number_integer()) totals.count += count.get<std::int64_t>();
  if (size_value) totals.size += *size_value;

  const ordered_json& id = field(node, "id");
  const ordered_json& has_child = field(node, "hasChild");
  ordered_json row = ordered_json::object();
  row["id"] = id.is_null() ? ordered_json("") : id;
  row["name"] = field(node, "name");
  row["version"] = field(node, "version");
  row["count"] = count;
  row["size"] = human_size(size);
  for (const char* key : {"architecture", "factory", "type", "checkout_path", "native_function_storage_path",
                          "compatibility"})
    row[key] = field(node, key);
  row["layers"] = layer;
  row["level_id"] = level_id;
  row["parent_id"] = parent_id ? ordered_json(*parent_id) : ordered_json(nullptr);
  row["has_child"] = has_child.is_boolean() && has_child.get<bool>();
  row["is_over_layer"] = false;
  row["category"] = field(node, "category");
  row["soft_link"] = field(node, "soft_link");
  if (const ordered_json& reason = field(node, "compatibility_reason"); reason.is_string())
    row["compatibility_reason"] = reason;
  out.level_index.insert_or_assign(level_id, out.rows.size());
  out.rows.push_back(std::move(row));
}

const ordered_json* children_of(const ordered_json& node) {
  const ordered_json& children = field(node, "children");
  return children.is_array() ? &children : nullptr;
}

}  // namespace

void TreeGenerator::flatten_json_tree(const ordered_json& node, int layer, const std::string& level_id,
                                      const std::optional<std::string>& parent_id, FlatRows& out,
                                      FlatTotals& totals) {
  emit_row(node, layer, level_id, parent_id, out, totals);
  // Every layer is shown, so that the table holds each component the
  // statistics count; the walk keeps its own stack, as a chain of
  // dependencies may be as long as the archives are many.
  struct Frame {
    const ordered_json* children;
    std::size_t next;
    int layer;
    std::string level_id;
  };
  std::vector<Frame> stack{{children_of(node), 0, layer, level_id}};
  while (!stack.empty()) {
    Frame& parent = stack.back();
    if (parent.children == nullptr || parent.next >= parent.children->size()) {
      stack.pop_back();
      continue;
    }
    const ordered_json& child = (*parent.children)[parent.next++];
    std::string child_level = parent.level_id + "-" + std::to_string(parent.next);
    try {
      emit_row(child, parent.layer + 1, child_level, parent.level_id, out, totals);
    } catch (const std::exception& e) {
      // A line each: a log line holds one line.
      LoggerGenerator::error("Flatten_json_tree meet error ");
      LoggerGenerator::error(e.what());
      parent.next = parent.children->size();
      continue;
    }
    const int child_layer = parent.layer + 1;
    stack.push_back({children_of(child), 0, child_layer, std::move(child_level)});
  }
}

ordered_json* TreeGenerator::find_node_by_level_id(FlatRows& out, const std::string& level_id) {
  const auto it = out.level_index.find(level_id);
  return it == out.level_index.end() ? nullptr : &out.rows[it->second];
}

void TreeGenerator::set_over_layer(FlatRows& out, std::size_t first) {
  for (std::size_t i = first; i < out.rows.size(); ++i) {
    ordered_json& row = out.rows[i];
    if (!row["layers"].is_number_integer() || row["layers"].get<int>() < MAX_REPORT_LAYER) continue;
    row["is_over_layer"] = true;
    ordered_json parent_id = row["parent_id"];
    while (parent_id.is_string() && parent_id != "0") {
      ordered_json* parent = find_node_by_level_id(out, parent_id.get<std::string>());
      if (parent == nullptr || (*parent)["id"] == "") break;
      // Marked already through a sibling: so is the rest of the chain.
      if ((*parent)["is_over_layer"] == true) break;
      (*parent)["is_over_layer"] = true;
      parent_id = (*parent)["parent_id"];
    }
  }
}

}  // namespace kavrin
