#pragma once
// Dependency relationships between Java findings, read from the dependency
// lists of their pom descriptors.
#include <vector>

#include "collector/java/model/software_component.h"

namespace kavrin {

class JavaRelationshipProcessor {
 public:
  explicit JavaRelationshipProcessor(const std::vector<SoftwareComponentPtr>& packages) : packages_(packages) {}

  // One DEPENDENCY_OF relationship per declared dependency that names a
  // finding exactly (artifactId = name, version, groupId = supplier). Among
  // several candidates the one sharing the longest leading text of its
  // content path with the declaring archive wins; the earlier on a tie.
  std::vector<SoftwareRelationship> build_dependency_relationship() const;

  // The dependency relationships, then each CONTAINS relationship of
  // relationships once per (parent, child) pair, also where a dependency
  // names the same pair. Those are moved, not copied: the list is used up.
  static std::vector<SoftwareRelationship> merge(std::vector<SoftwareRelationship> dependencies,
                                                 std::vector<SoftwareRelationship> relationships);

 private:
  const std::vector<SoftwareComponentPtr>& packages_;
};

}  // namespace kavrin
