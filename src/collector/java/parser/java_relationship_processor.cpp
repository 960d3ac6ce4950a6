#include "collector/java/parser/java_relationship_processor.h"

#include <cstddef>
#include <set>
#include <string>
#include <utility>

namespace kavrin {

namespace {

std::size_t common_prefix_length(const std::string& a, const std::string& b) {
  std::size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return n;
}

}  // namespace

std::vector<SoftwareRelationship> JavaRelationshipProcessor::build_dependency_relationship() const {
  std::vector<SoftwareRelationship> result;
  for (const SoftwareComponentPtr& record : packages_) {
    if (!record || record->found_by != "java-archive") continue;
    const auto* package = dynamic_cast<const JavaPackage*>(record.get());
    if (!package || !package->pom_project) continue;
    const std::string& own_path = package->file.location.path;
    for (const JavaPomDependency& dependency : package->pom_project->dependencies) {
      const SoftwareComponent* chosen = nullptr;
      std::size_t best = 0;
      for (const SoftwareComponentPtr& candidate : packages_) {
        if (!candidate || candidate->name != dependency.artifact_id || candidate->version != dependency.version ||
            candidate->supplier != dependency.group_id)
          continue;
        const std::size_t shared = common_prefix_length(own_path, candidate->file.location.path);
        // Strictly longer only: the earlier candidate keeps a tie.
        if (!chosen || shared > best) {
          chosen = candidate.get();
          best = shared;
        }
      }
      if (chosen)
        result.push_back({package->id, chosen->id, RelationshipTypeEnum::DEPENDENCY_OF, package->category});
    }
  }
  return result;
}

std::vector<SoftwareRelationship> JavaRelationshipProcessor::merge(
    std::vector<SoftwareRelationship> dependencies) const {
  std::set<std::pair<std::string, std::string>> seen;
  for (const SoftwareRelationship& r : dependencies) seen.emplace(r.parent, r.child);
  for (const SoftwareRelationship& r : relationships_) {
    if (r.relationship_type != RelationshipTypeEnum::CONTAINS) continue;
    if (seen.emplace(r.parent, r.child).second) dependencies.push_back(r);
  }
  return dependencies;
}

}  // namespace kavrin
