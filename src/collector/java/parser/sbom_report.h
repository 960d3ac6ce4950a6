#pragma once
// Conversion of the Java analysis' own records into document records, and
// the configuration profiles found inside Java archives, kept for the JSON
// report.
#include <string>
#include <utility>
#include <vector>

#include "collector/java/model/software_component.h"
#include "format/kavrin_json/findings.h"

namespace kavrin {

class SbomReport {
 public:
  SbomReport() = delete;

  // Profile records, their evidence and relationships, as the scanners
  // returned them; filled once per run.
  static inline Findings archive_profiles_entities_dict;
  // (profile record id, internal id of the archive it was found in), in the
  // order found.
  static inline std::vector<std::pair<std::string, std::string>> package_profiles_relationship;
  // CONTAINED_BY from an archive's artifact to each of its profiles; set by format.
  static inline std::vector<Relationship> artifacts_and_profiles_relationship;

  // One artifact with a fresh id, its evidence file and an EVIDENT_BY
  // relationship per record, then the given relationships with record ids
  // replaced by artifact ids. A parent that is no record is an
  // installation's artifact id already and stays. Both lists are used up as
  // they are converted, so a large scan is not held twice; pass copies to
  // keep them.
  static Findings format(std::vector<SoftwareComponentPtr> packages, std::vector<SoftwareRelationship> relationships);

  // Tests: nothing kept.
  static void reset();
};

}  // namespace kavrin
