#pragma once
// The scheduler between recognised software and the scanners of its
// configuration files: it picks the scanner for a technology and runs it.
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "collector/java/model/software_component.h"
#include "format/kavrin_json/component.h"
#include "format/kavrin_json/findings.h"
#include "format/kavrin_json/records.h"

namespace kavrin {

class ScanRuleStrategy {
 public:
  virtual ~ScanRuleStrategy() = default;
  // A scanner serves installations or Java application archives; asked
  // about the other, it finds nothing.
  // An installation's folder, with the technology's rule file.
  virtual Findings scan_profile(CategoryEnum, ComponentMetadataTypeEnum, const std::filesystem::path&,
                                const std::string&, const std::string&) {
    return {};
  }
  // Members extracted from a Java application archive.
  virtual Findings scan_java_app_profile(CategoryEnum, ComponentMetadataTypeEnum, const std::vector<JavaMemberInfo>&,
                                         const std::string&) {
    return {};
  }

  // Configuration files and folders of an installation outside its install
  // folder: those its package declares and the technology's standard places.
  // The installation scanners read them after the install folder (see
  // list_profile_files); the install folder may then be empty.
  void set_package_config_paths(std::vector<std::string> paths) { package_config_paths_ = std::move(paths); }
  const std::vector<std::string>& package_config_paths() const { return package_config_paths_; }

 private:
  std::vector<std::string> package_config_paths_;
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
  // package_paths: see ScanRuleStrategy::set_package_config_paths.
  Findings execute_rule(CategoryEnum category, ComponentMetadataTypeEnum profile_type,
                        const std::string& install_dir, const std::string& report_path,
                        const std::vector<std::string>& package_paths = {});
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
