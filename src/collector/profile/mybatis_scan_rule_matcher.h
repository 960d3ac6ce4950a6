#pragma once
// MyBatis configuration inside Java archives: elements of its XML files
// picked by short paths, and the mapper and properties members they name.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "collector/profile/profile_records.h"
#include "collector/profile/rule_engine_context.h"
#include "collector/profile/xml_line_number_parser.h"

namespace kavrin {

class MybatisScanRuleMatcher : public ScanRuleStrategy {
 public:
  Findings scan_java_app_profile(CategoryEnum category, ComponentMetadataTypeEnum profile_type,
                                 const std::vector<JavaMemberInfo>& members, const std::string& report_path) override;

  struct PatternInfo {
    std::string pattern;
    std::string id;
    bool is_desensitized = false;
    std::string handle_type;
    std::string type;  // ATTRIB or TEXT
    std::string word;
    std::string root;
    std::vector<std::string> path;
  };
  struct Hit {
    const XmlElement* element;
    std::string located_word;
  };

 private:
  void init();
  void process_rule(const nlohmann::ordered_json& rules);
  void parse_rule(const JavaMemberInfo& member);
  void get_entity_list(const JavaMemberInfo& member, const std::vector<std::string>& patterns);
  std::vector<ResultEntry> get_mig_config_list(const PatternInfo& pattern, const XmlDocument& document,
                                               const std::vector<std::string>& lines, std::vector<Hit>& hits) const;
  std::vector<const XmlElement*> parse_pattern(const PatternInfo& pattern, const XmlDocument& document,
                                               const std::string& path) const;
  static std::size_t get_row_num(const PatternInfo& pattern, const XmlElement& element, const std::string& word,
                                 const std::vector<std::string>& lines);
  static std::string get_located_word(const PatternInfo& pattern, const XmlElement& element);
  void generate_data_or_configuration_entity(const PatternInfo& pattern, const std::vector<Hit>& hits);
  std::filesystem::path save_desensitized_file(const JavaMemberInfo& member,
                                               const std::vector<std::pair<const PatternInfo*, std::vector<Hit>>>* hits);
  const PatternInfo& pattern_info(const std::string& pattern) const;

  CategoryEnum category_ = CategoryEnum::APP_JAVA;
  ComponentMetadataTypeEnum profile_type_ = ComponentMetadataTypeEnum::APP_JAVA_PROFILES;
  std::string report_path_;
  const std::vector<JavaMemberInfo>* members_ = nullptr;
  Findings found_;
  std::vector<std::pair<std::string, std::string>> whole_file_rules_;  // file-name pattern, rule id
  std::vector<PatternInfo> patterns_;
  std::vector<std::pair<std::string, std::vector<std::string>>> file_name_table_;
};

}  // namespace kavrin
