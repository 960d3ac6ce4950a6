#pragma once
// Dependency relationships between Java findings, read from the dependency
// lists of their pom descriptors.
#include <vector>

#include "collector/java/model/software_component.h"

namespace kavrin {

class JavaRelationshipProcessor {
 public:
  JavaRelationshipProcessor(const std::vector<SoftwareComponentPtr>& packages,
                            const std::vector<SoftwareRelationship>& relationships)
      : packages_(packages), relationships_(relationships) {}

  // One DEPENDENCY_OF relationship per declared dependency that names a
  // finding exactly (artifactId = name, version, groupId = supplier). Among
  // several candidates the one sharing the longest leading text of its
  // content path with the declaring archive wins; the earlier on a tie.
  std::vector<SoftwareRelationship> build_dependency_relationship() const;

  // The dependency relationships, then every CONTAINS relationship whose
  // (parent, child) pair is not there yet.
  std::vector<SoftwareRelationship> merge(std::vector<SoftwareRelationship> dependencies) const;

 private:
  const std::vector<SoftwareComponentPtr>& packages_;
  const std::vector<SoftwareRelationship>& relationships_;
};

}  // namespace kavrin
