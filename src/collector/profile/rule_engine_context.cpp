/*
 * Picks the scanner for a kind of software, runs it, and links the profiles found to their owner.
 * For installed software, the rule list names the rule file, whose path goes to the scanner
 * together with the installation and report folders. Java applications skip that lookup and hand
 * their members straight to the scanner. The context owns one scanner and passes its findings back
 * unchanged.
 */
#include "collector/profile/rule_engine_context.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "collector/profile/mybatis_scan_rule_matcher.h"
#include "collector/profile/mysql_scan_rule_matcher.h"
#include "collector/profile/redis_scan_rule_matcher.h"
#include "collector/profile/scan_rule.h"
#include "collector/profile/spring_boot_scan_matcher.h"
#include "collector/profile/spring_scan_matcher.h"
#include "collector/profile/tomcat_scan_rule_matcher.h"
#include "log/logger_generator.h"

namespace kavrin {

namespace {

// The rule list's key for each technology scanned on the installation road.
std::optional<std::string> technology_name(ComponentMetadataTypeEnum profile_type) {
  // Covers the same types as load_strategy. A type known there but not here makes execute_rule
  // return nothing, without an error.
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

// The parent is the container. Both ids are plain strings, so swapping them would compile and
// silently reverse the relationship.
Relationship contained_by(const std::string& parent, const std::string& child, CategoryEnum category) {
  Relationship relationship;
  relationship.category = category;
  relationship.parent_id = parent;
  relationship.child_id = child;
  relationship.type = RelationshipTypeEnum::CONTAINED_BY;
  return relationship;
}

}  // namespace

// Returns null for any other type; a context built with that null gives empty findings.
std::unique_ptr<ScanRuleStrategy> load_strategy(ComponentMetadataTypeEnum profile_type) {
  switch (profile_type) {
    case ComponentMetadataTypeEnum::DATABASE_REDIS_PROFILES:
      return std::make_unique<RedisScanRuleMatcher>();
    case ComponentMetadataTypeEnum::DATABASE_MYSQL_PROFILES:
      return std::make_unique<MySQLScanRuleMatcher>();
    case ComponentMetadataTypeEnum::MIDDLEWARE_WEB_TOMCAT_PROFILES:
      return std::make_unique<TomcatScanRuleMatcher>();
    default:
      return nullptr;
  }
}

// Builds new scanners on each call, so their state is not shared between calls. They are pushed
// one by one because an initializer list would have to copy the unique pointers.
std::vector<std::unique_ptr<ScanRuleStrategy>> load_java_app_strategy() {
  std::vector<std::unique_ptr<ScanRuleStrategy>> strategies;
  strategies.push_back(std::make_unique<SpringBootScanMatcher>());
  strategies.push_back(std::make_unique<SpringScanMatcher>());
  strategies.push_back(std::make_unique<MybatisScanRuleMatcher>());
  return strategies;
}

// Takes ownership of the scanner. Null is allowed, and both execute methods test for it.
RuleEngineContext::RuleEngineContext(std::unique_ptr<ScanRuleStrategy> strategy) : strategy_(std::move(strategy)) {}

// Problems end in different ways: no scanner or an unlisted type gives empty findings, a rule list
// without a text entry for the technology throws, and a rule file that is not there is logged and
// gives empty findings.
Findings RuleEngineContext::execute_rule(CategoryEnum category, ComponentMetadataTypeEnum profile_type,
                                         const std::string& install_dir, const std::string& report_path,
                                         const std::vector<std::string>& package_paths) {
  if (!strategy_) return {};
  const auto technology = technology_name(profile_type);
  if (!technology) return {};
  const nlohmann::ordered_json list = read_rule_file(scan_rule_resources() / "kavrin_scan_rule_list.json");
  // A list that is no object gets the end iterator, so the check below reports it just like a
  // missing name.
  const auto entry = list.is_object() ? list.find(*technology) : list.end();
  if (entry == list.end() || !entry->is_string())
    throw std::runtime_error("the rule list names no rule file for " + *technology);
  const std::filesystem::path rule_path = scan_rule_folder() / entry->get<std::string>();
  // With the error code, a failed check counts as "does not exist" instead of throwing.
  std::error_code ec;
  if (!std::filesystem::exists(rule_path, ec)) {
    LoggerGenerator::error("Scan rule path: " + rule_path.string() + " does not exist.", LoggerGenerator::BOTH);
    return {};
  }
  // Must come before the scan, as scanners read these paths while they list files; the Redis one
  // does so in scan_target_dir.
  strategy_->set_package_config_paths(package_paths);
  return strategy_->scan_profile(category, profile_type, rule_path, install_dir, report_path);
}

Findings RuleEngineContext::execute_java_app_rule(CategoryEnum category, ComponentMetadataTypeEnum profile_type,
                                                  const std::vector<JavaMemberInfo>& members,
                                                  const std::string& report_path) {
  if (!strategy_) return {};
  return strategy_->scan_java_app_profile(category, profile_type, members, report_path);
}

void RuleEngineContext::set_rule_root_for_test(const std::filesystem::path& root) { set_scan_rule_root(root); }

// Gives one relationship per profile, in the list's order, with the software as parent; an empty
// list gives an empty result.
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
