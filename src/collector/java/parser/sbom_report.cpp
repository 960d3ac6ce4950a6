#include "collector/java/parser/sbom_report.h"

#include <unordered_map>

#include "collector/profile/rule_engine_context.h"
#include "format/kavrin_json/identifiers.h"

namespace kavrin {

Findings SbomReport::format(const std::vector<SoftwareComponentPtr>& packages,
                            const std::vector<SoftwareRelationship>& relationships) {
  Findings result;
  std::unordered_map<std::string, std::string> artifact_ids;  // record id -> artifact id
  for (const SoftwareComponentPtr& record : packages) {
    if (!record) continue;
    JavaApp metadata;
    metadata.native_method_path = record->native_method_path;
    metadata.purl = record->purl;
    metadata.architecture = record->architecture;
    metadata.compatibility = record->compatibility;
    metadata.number = record->number;
    metadata.supplier = record->supplier;
    metadata.type = record->artifact_metadata_type;
    metadata.version = record->version;

    Component artifact;
    artifact.category = record->category;
    artifact.found_by = record->found_by;
    artifact.metadata = std::move(metadata);
    artifact.metadata_type = record->metadata_type;
    artifact.name = record->name;
    artifact.type = record->component_type;
    artifact.id = gen_artifact_uuid();
    // Records met twice share an id; the last artifact made for it is the one relationships name.
    artifact_ids[record->id] = artifact.id;

    Relationship evidence;
    evidence.parent_id = artifact.id;
    evidence.child_id = record->file.location.id;
    evidence.type = RelationshipTypeEnum::EVIDENT_BY;
    evidence.category = record->category;

    result.artifacts.push_back(std::move(artifact));
    result.files.push_back(record->file);
    result.relationships.push_back(std::move(evidence));
  }

  artifacts_and_profiles_relationship.clear();
  for (const auto& [profile_id, package_id] : package_profiles_relationship) {
    auto it = artifact_ids.find(package_id);
    if (it == artifact_ids.end()) continue;
    artifacts_and_profiles_relationship.push_back(
        get_relationship_between_java_app_and_profile(it->second, profile_id, CategoryEnum::APP_JAVA));
  }

  for (const SoftwareRelationship& r : relationships) {
    Relationship converted;
    auto parent = artifact_ids.find(r.parent);
    converted.parent_id = parent != artifact_ids.end() ? parent->second : r.parent;
    auto child = artifact_ids.find(r.child);
    // Never let an internal id out: a child that was not converted has no artifact.
    if (child == artifact_ids.end()) continue;
    converted.child_id = child->second;
    converted.type = r.relationship_type;
    converted.category = r.category;
    result.relationships.push_back(std::move(converted));
  }
  return result;
}

void SbomReport::reset() {
  archive_profiles_entities_dict = Findings{};
  package_profiles_relationship.clear();
  artifacts_and_profiles_relationship.clear();
}

}  // namespace kavrin
