#pragma once
// The scheduler between recognised software and the scanners of its
// configuration files: it picks the scanner for a technology and runs it.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "collector/java/model/software_component.h"
#include "format/kavrin_json/component.h"
#include "format/kavrin_json/findings.h"
#include "format/kavrin_json/records.h"

namespace kavrin {

class ScanRuleStrategy {
 public:
  virtual ~ScanRuleStrategy() = default;
  // An installation's folder, with the technology's rule file.
  virtual Findings scan_profile(CategoryEnum category, ComponentMetadataTypeEnum profile_type,
                                const std::filesystem::path& rule_path, const std::string& install_dir,
                                const std::string& report_path) = 0;
  // Members extracted from a Java application archive.
  virtual Findings scan_java_app_profile(CategoryEnum category, ComponentMetadataTypeEnum profile_type,
                                         const std::vector<JavaMemberInfo>& members,
                                         const std::string& report_path) = 0;
};

// A new scanner for a profile metadata type, or none for a type nobody scans.
std::unique_ptr<ScanRuleStrategy> load_strategy(ComponentMetadataTypeEnum profile_type);
// New Java application scanners, in the order they are to run.
std::vector<std::unique_ptr<ScanRuleStrategy>> load_java_app_strategy();

class RuleEngineContext {
 public:
  // strategy may be empty: every rule then yields nothing.
  explicit RuleEngineContext(std::unique_ptr<ScanRuleStrategy> strategy);

  // Installation road: looks the technology's rule file up in the rule list
  // below the install root, then scans install_dir with it.
  Findings execute_rule(CategoryEnum category, ComponentMetadataTypeEnum profile_type,
                        const std::string& install_dir, const std::string& report_path);
  Findings execute_java_app_rule(CategoryEnum category, ComponentMetadataTypeEnum profile_type,
                                 const std::vector<JavaMemberInfo>& members, const std::string& report_path);

  // Test seam: the folder holding resources/kavrin_scan_rule_list.json and
  // resources/kavrin_scan_rule (normally the install root).
  static void set_rule_root_for_test(const std::filesystem::path& root);

 private:
  std::unique_ptr<ScanRuleStrategy> strategy_;
};

// One CONTAINED_BY relationship per configuration-file record, from the software.
std::vector<Relationship> get_relationship_between_software_and_profile(const Component& software,
                                                                        const ComponentList& profiles,
                                                                        CategoryEnum category);
Relationship get_relationship_between_java_app_and_profile(const std::string& app_id, const std::string& profile_id,
                                                           CategoryEnum category);

}  // namespace kavrin
