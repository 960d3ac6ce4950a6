#include "collector/java/parser/sbom_report.h"

#include <malloc.h>

#include <type_traits>
#include <unordered_map>
#include <utility>

#include "collector/profile/rule_engine_context.h"
#include "format/kavrin_json/identifiers.h"

namespace kavrin {

namespace {

constexpr std::size_t TRIM_EVERY = 2048;

}  // namespace

Findings SbomReport::format(std::vector<SoftwareComponentPtr> packages, std::vector<SoftwareRelationship> relationships) {
  Findings result;
  // record id -> index of its artifact; the record's own id text is taken
  // over when it has no other holder.
  std::unordered_map<std::string, std::size_t> artifact_ids;
  artifact_ids.reserve(packages.size());
  std::size_t converted = 0;
  for (SoftwareComponentPtr& record : packages) {
    if (!record) continue;
    // The record's last holder hands its texts over instead of copying them.
    const bool last = record.use_count() == 1;
    auto take = [last](auto& field) -> std::decay_t<decltype(field)> {
      if (last) return std::move(field);
      return field;
    };
    JavaApp metadata;
    metadata.native_method_path = take(record->native_method_path);
    metadata.purl = take(record->purl);
    metadata.architecture = record->architecture;
    metadata.compatibility = record->compatibility;
    metadata.number = record->number;
    metadata.supplier = take(record->supplier);
    metadata.type = record->artifact_metadata_type;
    metadata.version = take(record->version);
    if (!record->reason.empty()) metadata.reason = take(record->reason);

    Component artifact;
    artifact.category = record->category;
    artifact.found_by = take(record->found_by);
    artifact.metadata = std::move(metadata);
    artifact.metadata_type = record->metadata_type;
    artifact.name = take(record->name);
    artifact.type = record->component_type;
    artifact.id = gen_artifact_uuid();
    // Records met twice share an id; the last artifact made for it is the one relationships name.
    artifact_ids[take(record->id)] = result.artifacts.size();

    Relationship evidence;
    evidence.parent_id = artifact.id;
    evidence.child_id = record->file.location.id;
    evidence.type = RelationshipTypeEnum::EVIDENT_BY;
    evidence.category = record->category;

    result.artifacts.push_back(std::move(artifact));
    result.files.push_back(take(record->file));
    result.relationships.push_back(std::move(evidence));
    record.reset();  // freed here unless another entry shares it
    // Hand back the pages the records freed that the lists do not reuse.
    if (++converted % TRIM_EVERY == 0) ::malloc_trim(0);
  }
  ::malloc_trim(0);

  artifacts_and_profiles_relationship.clear();
  for (const auto& [profile_id, package_id] : package_profiles_relationship) {
    auto it = artifact_ids.find(package_id);
    if (it == artifact_ids.end()) continue;
    artifacts_and_profiles_relationship.push_back(get_relationship_between_java_app_and_profile(
        result.artifacts[it->second].id, profile_id, CategoryEnum::APP_JAVA));
  }

  for (SoftwareRelationship& r : relationships) {
    SoftwareRelationship used = std::exchange(r, {});
    Relationship converted;
    auto parent = artifact_ids.find(used.parent);
    converted.parent_id = parent != artifact_ids.end() ? result.artifacts[parent->second].id : std::move(used.parent);
    auto child = artifact_ids.find(used.child);
    // Never let an internal id out: a child that was not converted has no artifact.
    if (child == artifact_ids.end()) continue;
    converted.child_id = result.artifacts[child->second].id;
    converted.type = used.relationship_type;
    converted.category = used.category;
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
