#pragma once
// Spring Boot configuration inside Java archives: properties and YAML files
// matched against springboot_scan_rule.json.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "collector/profile/profile_parsers.h"
#include "collector/profile/rule_engine_context.h"
#include "collector/profile/scan_rule.h"

namespace kavrin {

// A migration item before it becomes a record; path is the value as written,
// for the record of the file or folder it names.
struct CandidateItem {
  std::string rule_id;
  std::size_t line = 0;
  std::string key;
  std::string value;
  std::string path;
  bool match_flag = false;
};

class SpringBootScanMatcher : public ScanRuleStrategy {
 public:
  SpringBootScanMatcher();

  Findings scan_java_app_profile(CategoryEnum category, ComponentMetadataTypeEnum profile_type,
                                 const std::vector<JavaMemberInfo>& members, const std::string& report_path) override;

  // Whether a rule accepts the entry; fills the item when it does.
  bool match_rule(const Rule& rule, ProfileEntry& entry, std::vector<std::string>& lines, CandidateItem& item);
  static std::string masked_line(const std::string& line, std::string_view separator, std::string_view value);

 protected:
  SpringBootScanMatcher(std::string rule_file_name, std::filesystem::path copy_folder);

  virtual bool is_profile(const std::filesystem::path& path);
  // Parses the file and matches it; false (with the warning logged) when it
  // gives nothing to match.
  virtual bool parse_and_match(const std::filesystem::path& path, std::vector<std::string>& lines,
                               std::vector<CandidateItem>& items);
  virtual void masked_file(const std::filesystem::path& path, std::vector<std::string>& lines,
                           const std::filesystem::path& copy_path, const std::string& report_path);

  const std::vector<Rule>& rule_list();
  const Rule* rule_by_id(const std::string& id);
  bool accepts_file_name(const std::filesystem::path& path);

  std::string rule_file_name_;
  std::filesystem::path copy_folder_;  // below the report folder
  CategoryEnum category_ = CategoryEnum::APP_JAVA;
  ComponentMetadataTypeEnum profile_type_ = ComponentMetadataTypeEnum::APP_JAVA_PROFILES;
  std::string shown_path_;

 private:
  Findings scan_file(const JavaMemberInfo& member, const std::string& report_path);
  Findings generate_entity(const std::vector<CandidateItem>& items, const JavaMemberInfo& member,
                           const std::filesystem::path& copy_path);

  std::optional<std::vector<Rule>> rules_;
  std::map<std::string, std::size_t> rule_config_;
  std::vector<ProfileEntry> entries_;
  std::filesystem::path current_path_;
};

}  // namespace kavrin
