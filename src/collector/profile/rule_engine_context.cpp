#include "collector/profile/rule_engine_context.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "base/install_facts.h"
#include "log/logger_generator.h"

namespace kavrin {

namespace {

std::optional<std::filesystem::path>& rule_root_override() {
  static std::optional<std::filesystem::path> root;
  return root;
}

std::filesystem::path rule_root() { return rule_root_override() ? *rule_root_override() : get_current_path(); }

// The rule list's key for each technology scanned on the installation road.
std::optional<std::string> technology_name(ComponentMetadataTypeEnum profile_type) {
  switch (profile_type) {
    case ComponentMetadataTypeEnum::MIDDLEWARE_WEB_TOMCAT_PROFILES:
      return "Tomcat";
    case ComponentMetadataTypeEnum::DATABASE_MYSQL_PROFILES:
      return "MySQL";
    case ComponentMetadataTypeEnum::DATABASE_REDIS_PROFILES:
      return "Redis";
    default:
      return std::nullopt;
  }
}

Relationship contained_by(const std::string& parent, const std::string& child, CategoryEnum category) {
  Relationship relationship;
  relationship.category = category;
  relationship.parent_id = parent;
  relationship.child_id = child;
  relationship.type = RelationshipTypeEnum::CONTAINED_BY;
  return relationship;
}

}  // namespace

std::unique_ptr<ScanRuleStrategy> load_strategy(ComponentMetadataTypeEnum /*profile_type*/) {
  // The Tomcat, MySQL and Redis scanners come with the profile scanning work;
  // until then no installation is scanned.
  return nullptr;
}

std::vector<std::unique_ptr<ScanRuleStrategy>> load_java_app_strategy() {
  // The Spring Boot, Spring and MyBatis scanners come with the profile
  // scanning work; until then no application is scanned.
  return {};
}

RuleEngineContext::RuleEngineContext(std::unique_ptr<ScanRuleStrategy> strategy) : strategy_(std::move(strategy)) {}

Findings RuleEngineContext::execute_rule(CategoryEnum category, ComponentMetadataTypeEnum profile_type,
                                         const std::string& install_dir, const std::string& report_path) {
  if (!strategy_) return {};
  const auto technology = technology_name(profile_type);
  if (!technology) return {};
  const std::filesystem::path root = rule_root() / "resources";
  std::ifstream list_file(root / "kavrin_scan_rule_list.json", std::ios::binary);
  if (!list_file) throw std::runtime_error("cannot read " + (root / "kavrin_scan_rule_list.json").string());
  const nlohmann::json list = nlohmann::json::parse(list_file);
  const std::filesystem::path rule_path = root / "kavrin_scan_rule" / list.at(*technology).get<std::string>();
  std::error_code ec;
  if (!std::filesystem::exists(rule_path, ec)) {
    LoggerGenerator::error("Scan rule path: " + rule_path.string() + " does not exist.", LoggerGenerator::BOTH);
    return {};
  }
  return strategy_->scan_profile(category, profile_type, rule_path, install_dir, report_path);
}

Findings RuleEngineContext::execute_java_app_rule(CategoryEnum category, ComponentMetadataTypeEnum profile_type,
                                                  const std::vector<JavaMemberInfo>& members,
                                                  const std::string& report_path) {
  if (!strategy_) return {};
  return strategy_->scan_java_app_profile(category, profile_type, members, report_path);
}

void RuleEngineContext::set_rule_root_for_test(const std::filesystem::path& root) { rule_root_override() = root; }

std::vector<Relationship> get_relationship_between_software_and_profile(const Component& software,
                                                                        const ComponentList& profiles,
                                                                        CategoryEnum category) {
  std::vector<Relationship> relationships;
  relationships.reserve(profiles.size());
  for (const Component& profile : profiles) relationships.push_back(contained_by(software.id, profile.id, category));
  return relationships;
}

Relationship get_relationship_between_java_app_and_profile(const std::string& app_id, const std::string& profile_id,
                                                           CategoryEnum category) {
  return contained_by(app_id, profile_id, category);
}

}  // namespace kavrin
