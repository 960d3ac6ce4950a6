#pragma once
// Records of profile scanning: configuration file records with their
// migration items, records of the files and folders settings name, their
// evidence, and the result handlers chosen by a rule's handle type.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "format/kavrin_json/component.h"
#include "format/kavrin_json/findings.h"
#include "format/kavrin_json/records.h"

namespace kavrin {

// One migration item as a scanner finds it.
struct ResultEntry {
  std::string rule_id;
  std::int64_t row_num = 0;
  std::string key;
  std::string value;
};

MigrationConfig get_migration_config_entity(const ResultEntry& entry);
Profile get_profile_entity(const std::string& modify_path, std::vector<MigrationConfig> migration_configs);
Component get_profile_component_entity(CategoryEnum category, ComponentMetadataTypeEnum metadata_type,
                                       const std::string& rule_file_name, const std::string& file_name,
                                       Profile profile);
Component get_data_component_entity(CategoryEnum category, ComponentMetadataTypeEnum metadata_type,
                                    const std::string& name, const std::string& pattern);
Component get_configuration_component_entity(CategoryEnum category, ComponentMetadataTypeEnum metadata_type,
                                             const std::string& name, const std::string& pattern);

// Evidence of a file: shown_path is what the user sees, the bytes are read
// from extract_path when given. Throws OsError when the file cannot be read.
std::pair<File, Relationship> get_relationship_between_profile_and_file(
    const std::string& shown_path, const Component& record, CategoryEnum category,
    const std::optional<std::string>& extract_path = std::nullopt);
std::pair<File, Relationship> get_relationship_between_profile_and_directory(const std::string& folder,
                                                                             const Component& record,
                                                                             CategoryEnum category);

// Appends a record with its evidence and EVIDENT_BY relationship.
void add_with_evidence(Findings& findings, Component record, std::pair<File, Relationship> evidence);

class ResultHandler {
 public:
  virtual ~ResultHandler() = default;
  // The record of a path a setting names, its evidence and relationship.
  Findings handle(CategoryEnum category, ComponentMetadataTypeEnum metadata_type, const std::string& path,
                  const std::string& pattern, const std::optional<std::string>& extract_path = std::nullopt) const;

 protected:
  virtual Component get_component(CategoryEnum category, ComponentMetadataTypeEnum metadata_type,
                                  const std::string& name, const std::string& pattern) const = 0;
};

class ConfigurationResultHandler : public ResultHandler {
 protected:
  Component get_component(CategoryEnum category, ComponentMetadataTypeEnum metadata_type, const std::string& name,
                          const std::string& pattern) const override;
};

class DataResultHandler : public ResultHandler {
 protected:
  Component get_component(CategoryEnum category, ComponentMetadataTypeEnum metadata_type, const std::string& name,
                          const std::string& pattern) const override;
};

class MigrationHandler {
 public:
  // A configuration file record from its items, with evidence of the source file.
  Findings handle(const std::vector<ResultEntry>& entries, CategoryEnum category,
                  ComponentMetadataTypeEnum metadata_type, const std::string& source_path,
                  const std::string& copy_path, const std::string& rule_file_name) const;
  Profile get_profile(const std::string& copy_path, const std::vector<ResultEntry>& entries) const;
};

class ResultHandlerFactory {
 public:
  ResultHandlerFactory() = delete;
  // "100"/"101": configuration, "010"/"011": data, anything else: none.
  static std::unique_ptr<ResultHandler> create_handler(const std::string& handle_type);
  static MigrationHandler create_migration_handler() { return {}; }
};

}  // namespace kavrin
