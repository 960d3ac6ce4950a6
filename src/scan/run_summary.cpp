/*
 * Turns the components of a scan into tallies per category and verdict, a short list of blockers
 * with their files, and the text that shows both. count() has to run first, because text() and
 * reaches() only read what it stored. The details of the listed blockers are resolved in count(),
 * so the entity is no longer needed when the text is made.
 */
#include "scan/run_summary.h"

#include <algorithm>
#include <unordered_map>
#include <variant>

#include "base/text_util.h"

namespace kavrin {

namespace {

using Verdict = ComponentMetadataElementCompatibilityEnum;

// Worst first, the order of the table's columns.
constexpr std::array<Verdict, 4> COLUMNS = {Verdict::INCOMPATIBLE, Verdict::COMPATIBLE_VALIDATE,
                                            Verdict::COMPATIBLE_REPLACEMENT, Verdict::FULLY_COMPATIBLE};

// The labels also serve as column heads in text(), where their lengths set the column widths.
const char* verdict_label(Verdict verdict) {
  switch (verdict) {
    case Verdict::INCOMPATIBLE:
      return "incompatible";
    case Verdict::COMPATIBLE_VALIDATE:
      return "to be confirmed";
    case Verdict::COMPATIBLE_REPLACEMENT:
      return "after replacement";
    default:
      return "compatible";
  }
}

// The verdict of a component; none for records that carry no verdict
// (profiles) or one outside the four.
std::optional<Verdict> verdict_of(const Component& component) {
  return std::visit(
      [](const auto& metadata) -> std::optional<Verdict> {
        // Decided at compile time for each metadata type: one without a compatibility field takes
        // the other branch, so a new type of that kind needs no change here.
        if constexpr (requires { metadata.compatibility.member(); }) return metadata.compatibility.member();
        else return std::nullopt;
      },
      component.metadata);
}

// The reason the record carries for its verdict, when it carries one.
std::string reason_of(const Component& component) {
  // Going through the JSON form reaches the reason without naming each metadata type; a missing or
  // non-string reason gives an empty text.
  const auto dict = get_cls_dict(component, true);
  auto metadata = dict.find("metadata");
  if (metadata == dict.end() || !metadata->is_object()) return "";
  auto reason = metadata->find("reason");
  if (reason != metadata->end() && reason->is_string()) return reason->get<std::string>();
  return "";
}

// Text that is already wide enough comes back uncut, so a large number shifts its row but loses no
// digits. For example, "7" at width 3 becomes two spaces and "7" when right is set.
std::string padded(std::string text, std::size_t width, bool right) {
  if (text.size() >= width) return text;
  const std::string fill(width - text.size(), ' ');
  return right ? fill + text : text + fill;
}

}  // namespace

void RunSummary::count(const KavrinEntity& entity) {
  // Indexed by the numeric values of the category and the verdict, so the categories must run from
  // 0 without gaps and the four verdicts must be 0 to 3.
  std::vector<std::array<std::size_t, 4>> counts(enum_count<CategoryEnum>());
  std::vector<bool> present(counts.size());
  std::vector<const Component*> incompatible_ones;
  std::vector<const Component*> to_confirm_ones;
  for (const Component& component : entity.artifacts) {
    const auto verdict = verdict_of(component);
    const auto category = component.category.member();
    if (!verdict || !category) continue;
    const auto c = static_cast<std::size_t>(*category);
    ++counts[c][static_cast<std::size_t>(*verdict)];
    present[c] = true;
    if (*verdict == Verdict::INCOMPATIBLE) {
      ++incompatible;
      // The tally goes on after the list is full. The pointers lead into entity.artifacts, which
      // must stay unchanged until the blockers are built.
      if (incompatible_ones.size() < SHOWN_BLOCKERS) incompatible_ones.push_back(&component);
    } else if (*verdict == Verdict::COMPATIBLE_VALIDATE) {
      ++to_be_confirmed;
      if (to_confirm_ones.size() < SHOWN_BLOCKERS) to_confirm_ones.push_back(&component);
    }
  }
  categories.clear();
  for (std::size_t c = 0; c < counts.size(); ++c)
    if (present[c]) categories.emplace_back(enum_value(static_cast<CategoryEnum>(c)), counts[c]);

  // To-be-confirmed components only fill the room left by incompatible ones: with a limit of 5,
  // three incompatible and four to be confirmed would show three and two.
  std::vector<const Component*> shown = incompatible_ones;
  for (const Component* c : to_confirm_ones)
    if (shown.size() < SHOWN_BLOCKERS) shown.push_back(c);
  // The file that shows each shown blocker.
  std::unordered_map<std::string, std::string> file_of;  // artifact id -> file id
  // Seeding the map with the shown ids lets one pass over the relationships pick out just the
  // files needed.
  for (const Component* c : shown) file_of.emplace(c->id, "");
  for (const Relationship& r : entity.artifact_relationships) {
    if (r.type != RelationshipTypeEnum::EVIDENT_BY) continue;
    auto found = file_of.find(r.parent_id);
    // The first evidence file wins; later ones for the same artifact are passed over.
    if (found != file_of.end() && found->second.empty()) found->second = r.child_id;
  }
  std::unordered_map<std::string, std::string> path_of;  // file id -> path
  for (const auto& [artifact, file] : file_of)
    if (!file.empty()) path_of.emplace(file, "");
  for (const File& f : entity.files) {
    auto found = path_of.find(f.location.id);
    if (found != path_of.end() && found->second.empty()) found->second = f.location.path;
  }
  blockers.clear();
  for (const Component* c : shown) {
    Blocker b;
    // Has a value here, since only components with a verdict were put into the list.
    b.verdict = *verdict_of(*c);
    b.category = c->category.text();
    b.name = c->name;
    if (const std::string* version = metadata_version(*c)) b.version = *version;
    const std::string& file = file_of[c->id];
    if (!file.empty()) b.path = path_of[file];
    b.reason = reason_of(*c);
    blockers.push_back(std::move(b));
  }
}

bool RunSummary::reaches(const std::string& fail_on) const {
  if (fail_on.empty()) return false;
  // A failed node counts whatever the threshold, because its findings are unknown.
  if (!failed_nodes.empty()) return true;
  if (fail_on == "incompatible") return incompatible > 0;
  // With none incompatible and two to be confirmed, this gives true, while "incompatible" above
  // gives false.
  return incompatible + to_be_confirmed > 0;  // "validate"
}

std::string RunSummary::text() const {
  std::string out = "Summary\n";
  if (categories.empty()) {
    out += "  No component with a verdict was found.\n";
  } else {
    // Starts at the length of the last row's label, so that row lines up even when all category
    // names are shorter.
    std::size_t name_width = std::string("total").size();
    for (const auto& [name, counts] : categories) name_width = std::max(name_width, name.size());
    std::vector<std::size_t> widths;
    out += "  " + padded("category", name_width, false);
    for (Verdict v : COLUMNS) {
      widths.push_back(std::string(verdict_label(v)).size());
      out += "  " + std::string(verdict_label(v));
    }
    out += "  total\n";
    std::array<std::size_t, 4> totals{};
    auto row = [&](const std::string& name, const std::array<std::size_t, 4>& counts) {
      out += "  " + padded(name, name_width, false);
      std::size_t sum = 0;
      for (std::size_t i = 0; i < COLUMNS.size(); ++i) {
        // COLUMNS turns the position on screen into the verdict's index, so the columns can be
        // reordered without touching the tallies.
        const std::size_t n = counts[static_cast<std::size_t>(COLUMNS[i])];
        sum += n;
        out += "  " + padded(std::to_string(n), widths[i], true);
      }
      // 5 is the length of the "total" heading.
      out += "  " + padded(std::to_string(sum), 5, true) + "\n";
    };
    for (const auto& [name, counts] : categories) {
      row(name, counts);
      // Summed by verdict index, not by column, because row() does the reordering itself.
      for (std::size_t i = 0; i < 4; ++i) totals[i] += counts[i];
    }
    row("total", totals);
  }

  const std::size_t all_blockers = incompatible + to_be_confirmed;
  if (all_blockers == 0) {
    out += "Blockers: none\n";
  } else {
    out += "Blockers: " + std::to_string(incompatible) + " incompatible, " + std::to_string(to_be_confirmed) +
           " to be confirmed\n";
    for (const Blocker& b : blockers) {
      // 15 is the length of "to be confirmed", the longer of the two labels a blocker can have.
      std::string line = "  " + padded(verdict_label(b.verdict), 15, false) + "  " + b.name;
      if (!b.version.empty()) line += " " + b.version;
      line += " (" + b.category + ")";
      if (!b.path.empty()) line += "  " + b.path;
      // Names and paths come from the scanned system; the line is escaped before its own line
      // break is added, so that break stays real.
      out += escape_control_characters(line) + "\n";
      if (!b.reason.empty()) out += "      " + escape_control_characters(b.reason) + "\n";
    }
    // With 12 blockers counted and 10 listed, the line reads "and 2 more".
    if (all_blockers > blockers.size())
      out += "  and " + std::to_string(all_blockers - blockers.size()) + " more\n";
  }

  if (remote_nodes > 0) {
    // Both numbers are unsigned, so failed_nodes must not hold more entries than remote_nodes; 5
    // nodes with 2 failed give "3 of 5 succeeded".
    out += "Remote nodes: " + std::to_string(remote_nodes - failed_nodes.size()) + " of " +
           std::to_string(remote_nodes) + " succeeded";
    if (!failed_nodes.empty()) {
      out += ", failed: ";
      for (std::size_t i = 0; i < failed_nodes.size(); ++i)
        out += (i ? ", " : "") + escape_control_characters(failed_nodes[i]);
    }
    out += "\n";
  }

  if (!reports.empty()) {
    out += "Reports\n";
    std::size_t width = 0;
    for (const auto& [label, path] : reports) width = std::max(width, label.size());
    for (const auto& [label, path] : reports)
      out += "  " + padded(label, width, false) + "  " + escape_control_characters(path) + "\n";
  }
  return out;
}

}  // namespace kavrin
