#pragma once
// What a run found, told on standard output once every report is written:
// the verdicts per category, the first blockers with their reasons, the
// remote nodes that failed and where the reports are.
#include <array>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "format/kavrin_json/kavrin_entity.h"

namespace kavrin {

struct Blocker {
  ComponentMetadataElementCompatibilityEnum verdict = ComponentMetadataElementCompatibilityEnum::INCOMPATIBLE;
  std::string category;
  std::string name;
  std::string version;
  std::string path;    // of the file that shows it; empty when none is known
  std::string reason;  // the record's "reason", when it carries one
};

struct RunSummary {
  static constexpr std::size_t SHOWN_BLOCKERS = 10;

  // Counts by verdict, indexed by ComponentMetadataElementCompatibilityEnum,
  // per category in the order of CategoryEnum; categories without a
  // component are left out.
  std::vector<std::pair<std::string, std::array<std::size_t, 4>>> categories;
  std::size_t incompatible = 0;
  std::size_t to_be_confirmed = 0;
  // The first blockers: incompatible ones, then those to be confirmed, each
  // kind in document order.
  std::vector<Blocker> blockers;
  std::size_t remote_nodes = 0;
  std::vector<std::string> failed_nodes;
  // Label and path of each report file that is there when the run ends.
  std::vector<std::pair<std::string, std::string>> reports;

  void count(const KavrinEntity& entity);
  // Whether the run ends with the findings status under --fail-on: a
  // component of that verdict or worse, or a remote node that failed.
  bool reaches(const std::string& fail_on) const;
  // The text for standard output, control characters of scanned names
  // escaped.
  std::string text() const;
};

}  // namespace kavrin
