#include "collector/profile/profile_records.h"

#include <sys/stat.h>

#include <cerrno>

#include "collector/profile/profile_files.h"
#include "error/os_error.h"
#include "format/kavrin_json/identifiers.h"

namespace kavrin {

namespace fs = std::filesystem;

namespace {

Component named_path_component(ComponentTypeEnum type, CategoryEnum category,
                               ComponentMetadataTypeEnum metadata_type, const std::string& name,
                               const std::string& pattern) {
  Component record;
  record.category = category;
  record.found_by = pattern;
  record.metadata_type = metadata_type;
  record.name = name;
  record.type = type;
  record.id = gen_artifact_uuid();
  record.metadata = get_profile_entity("", {MigrationConfig{}});
  return record;
}

Relationship evident_by(const Component& record, const std::string& location_id, CategoryEnum category) {
  Relationship relationship;
  relationship.category = category;
  relationship.parent_id = record.id;
  relationship.child_id = location_id;
  relationship.type = RelationshipTypeEnum::EVIDENT_BY;
  return relationship;
}

}  // namespace

MigrationConfig get_migration_config_entity(const ResultEntry& entry) {
  MigrationConfig config;
  config.rule_id = entry.rule_id;
  config.row_num = entry.row_num;
  config.key = entry.key;
  config.value = entry.value;
  return config;
}

Profile get_profile_entity(const std::string& modify_path, std::vector<MigrationConfig> migration_configs) {
  Profile profile;
  profile.modify_path = modify_path;
  profile.migration_configs = std::move(migration_configs);
  return profile;
}

Component get_profile_component_entity(CategoryEnum category, ComponentMetadataTypeEnum metadata_type,
                                       const std::string& rule_file_name, const std::string& file_name,
                                       Profile profile) {
  Component record;
  record.category = category;
  record.found_by = rule_file_name;
  record.metadata_type = metadata_type;
  record.name = file_name;
  record.type = ComponentTypeEnum::PROFILES;
  record.id = gen_artifact_uuid();
  record.metadata = std::move(profile);
  return record;
}

Component get_data_component_entity(CategoryEnum category, ComponentMetadataTypeEnum metadata_type,
                                    const std::string& name, const std::string& pattern) {
  return named_path_component(ComponentTypeEnum::PROFILE_DATA, category, metadata_type, name, pattern);
}

Component get_configuration_component_entity(CategoryEnum category, ComponentMetadataTypeEnum metadata_type,
                                             const std::string& name, const std::string& pattern) {
  return named_path_component(ComponentTypeEnum::PROFILE_CONFIGURATION, category, metadata_type, name, pattern);
}

std::pair<File, Relationship> get_relationship_between_profile_and_file(
    const std::string& shown_path, const Component& record, CategoryEnum category,
    const std::optional<std::string>& extract_path) {
  const std::string& read_path = extract_path ? *extract_path : shown_path;
  struct stat st {};
  if (::stat(read_path.c_str(), &st) != 0) throw OsError(errno, read_path);
  File file;
  file.location.id = gen_path_sha1(read_path);
  file.location.path = shown_path;
  file.type = FileTypeEnum::BINARY;
  FileMetadataEntry entry;
  entry.type = FileMetadataEntryTypeEnum::REGULAR_FILE;
  entry.size = st.st_size;
  entry.check_sum.alg = CheckSumAlgorithmEnum::SHA256;
  entry.check_sum.value = gen_file_sha256(read_path);
  file.file_metadata = std::move(entry);
  Relationship relationship = evident_by(record, file.location.id, category);
  return {std::move(file), std::move(relationship)};
}

std::pair<File, Relationship> get_relationship_between_profile_and_directory(const std::string& folder,
                                                                             const Component& record,
                                                                             CategoryEnum category) {
  File file;
  file.location.id = gen_path_sha1(folder);
  file.location.path = folder;
  file.type = FileTypeEnum::BINARY;
  FileMetadataEntry entry;
  entry.type = FileMetadataEntryTypeEnum::DIRECTORY;
  entry.size = get_dir_size(folder);
  entry.check_sum.alg = CheckSumAlgorithmEnum::SHA256;
  entry.check_sum.value = gen_dir_sha256(folder);
  file.file_metadata = std::move(entry);
  Relationship relationship = evident_by(record, file.location.id, category);
  return {std::move(file), std::move(relationship)};
}

void add_with_evidence(Findings& findings, Component record, std::pair<File, Relationship> evidence) {
  findings.artifacts.push_back(std::move(record));
  findings.files.push_back(std::move(evidence.first));
  findings.relationships.push_back(std::move(evidence.second));
}

Findings ResultHandler::handle(CategoryEnum category, ComponentMetadataTypeEnum metadata_type,
                               const std::string& path, const std::string& pattern,
                               const std::optional<std::string>& extract_path) const {
  fs::path named(path);
  std::string name = named.filename().string();
  if (name.empty()) {
    std::error_code ec;
    const fs::path resolved = fs::canonical(named, ec);
    name = ec ? named.parent_path().filename().string() : resolved.filename().string();
  }
  Component record = get_component(category, metadata_type, name, pattern);
  std::error_code ec;
  const bool folder = !extract_path && fs::is_directory(path, ec);
  auto evidence = folder ? get_relationship_between_profile_and_directory(path, record, category)
                         : get_relationship_between_profile_and_file(path, record, category, extract_path);
  Findings findings;
  add_with_evidence(findings, std::move(record), std::move(evidence));
  return findings;
}

Component ConfigurationResultHandler::get_component(CategoryEnum category, ComponentMetadataTypeEnum metadata_type,
                                                    const std::string& name, const std::string& pattern) const {
  return get_configuration_component_entity(category, metadata_type, name, pattern);
}

Component DataResultHandler::get_component(CategoryEnum category, ComponentMetadataTypeEnum metadata_type,
                                           const std::string& name, const std::string& pattern) const {
  return get_data_component_entity(category, metadata_type, name, pattern);
}

Profile MigrationHandler::get_profile(const std::string& copy_path, const std::vector<ResultEntry>& entries) const {
  std::vector<MigrationConfig> configs;
  configs.reserve(entries.size());
  for (const ResultEntry& entry : entries) configs.push_back(get_migration_config_entity(entry));
  return get_profile_entity(copy_path, std::move(configs));
}

Findings MigrationHandler::handle(const std::vector<ResultEntry>& entries, CategoryEnum category,
                                  ComponentMetadataTypeEnum metadata_type, const std::string& source_path,
                                  const std::string& copy_path, const std::string& rule_file_name) const {
  Component record =
      get_profile_component_entity(category, metadata_type, fs::path(rule_file_name).filename().string(),
                                   fs::path(source_path).filename().string(), get_profile(copy_path, entries));
  auto evidence = get_relationship_between_profile_and_file(source_path, record, category);
  Findings findings;
  add_with_evidence(findings, std::move(record), std::move(evidence));
  return findings;
}

std::unique_ptr<ResultHandler> ResultHandlerFactory::create_handler(const std::string& handle_type) {
  if (handle_type == "100" || handle_type == "101") return std::make_unique<ConfigurationResultHandler>();
  if (handle_type == "010" || handle_type == "011") return std::make_unique<DataResultHandler>();
  return nullptr;
}

}  // namespace kavrin
