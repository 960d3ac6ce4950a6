#include "collector/java/parser/java_relationship_processor.h"

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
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
  // Candidates by (name, version, supplier), in finding order: looking each
  // dependency up instead of walking every finding keeps a large scan from
  // growing with the square of its findings.
  std::map<std::tuple<std::string_view, std::string_view, std::string_view>, std::vector<const SoftwareComponent*>>
      by_key;
  for (const SoftwareComponentPtr& candidate : packages_)
    if (candidate) by_key[{candidate->name, candidate->version, candidate->supplier}].push_back(candidate.get());

  std::vector<SoftwareRelationship> result;
  for (const SoftwareComponentPtr& record : packages_) {
    if (!record || record->found_by != "java-archive") continue;
    const auto* package = dynamic_cast<const JavaPackage*>(record.get());
    if (!package || !package->pom_project) continue;
    const std::string& own_path = package->file.location.path;
    for (const JavaPomDependency& dependency : package->pom_project->dependencies) {
      auto found = by_key.find({dependency.artifact_id, dependency.version, dependency.group_id});
      if (found == by_key.end()) continue;
      const SoftwareComponent* chosen = nullptr;
      std::size_t best = 0;
      for (const SoftwareComponent* candidate : found->second) {
        const std::size_t shared = common_prefix_length(own_path, candidate->file.location.path);
        // Strictly longer only: the earlier candidate keeps a tie.
        if (!chosen || shared > best) {
          chosen = candidate;
          best = shared;
        }
      }
      result.push_back({package->id, chosen->id, RelationshipTypeEnum::DEPENDENCY_OF, package->category});
    }
  }
  return result;
}

std::vector<SoftwareRelationship> JavaRelationshipProcessor::merge(std::vector<SoftwareRelationship> dependencies,
                                                                   std::vector<SoftwareRelationship> relationships) {
  // The pairs seen are views into the merged list; room for every entry is
  // made first, so adding entries never moves the texts they point at.
  dependencies.reserve(dependencies.size() + relationships.size());
  // A war's pom may name a jar it also holds: the jar depends-of and is
  // contained, and losing CONTAINS would make it a root of the tree.
  std::set<std::pair<std::string_view, std::string_view>> contained;
  for (SoftwareRelationship& r : relationships) {
    if (r.relationship_type != RelationshipTypeEnum::CONTAINS || contained.count({r.parent, r.child}) != 0) continue;
    const SoftwareRelationship& added = dependencies.emplace_back(std::move(r));
    contained.emplace(added.parent, added.child);
  }
  return dependencies;
}

}  // namespace kavrin
