#pragma once
// Artifact ids that two scans of an unchanged host agree on. Collectors give
// their artifacts provisional random ids while they work (installations and
// archives are tied together by them before the document exists); once the
// records are complete, each artifact is named after what it is: its
// category, kind, name, version and architecture, the files that show it and
// the artifacts it sits in. The result is 32 lower-case hexadecimal digits,
// like the random ids; where two records are the same in all of this, the
// later one in document order takes a counter into its identity, so ids stay
// unique. Every relationship is rewritten to the new ids.
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "format/kavrin_json/findings.h"

namespace kavrin {

class StableIds {
 public:
  // Renames the artifacts that were not renamed before and rewrites every
  // relationship, old and new, that names a provisional id. May be called
  // again with more records (the profiles, added to the document later):
  // ids already given stay as they are and are never given twice.
  void assign(ComponentList& artifacts, RelationshipList& relationships);

  // The id that replaced a provisional one; the text itself when unknown.
  const std::string& renamed(const std::string& id) const;

 private:
  std::unordered_map<std::string, std::string> renamed_;  // provisional -> stable
  std::unordered_set<std::string> given_;
};

}  // namespace kavrin
