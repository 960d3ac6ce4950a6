#pragma once
// Redis installations: server and sentinel configuration files, read as
// directives (a keyword and its arguments, one per line), matched against
// rules by keyword, copied masked into the report, and the folders and files
// their settings name recorded.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/regex.h"
#include "collector/profile/profile_records.h"
#include "collector/profile/rule_engine_context.h"

namespace kavrin {

class RedisScanRuleMatcher : public ScanRuleStrategy {
 public:
  Findings scan_profile(CategoryEnum category, ComponentMetadataTypeEnum profile_type,
                        const std::filesystem::path& rule_path, const std::string& install_dir,
                        const std::string& report_path) override;

  struct RedisRule {
    std::string id;
    std::string pattern;
    bool is_desensitized = false;
    std::string handle_type;
    std::shared_ptr<const Regex> key_regex;  // pattern, compiled
  };
  // The rules of one "fileName" expression, in file order.
  struct FileRules {
    std::string file_name;
    std::shared_ptr<const Regex> file_name_regex;
    std::vector<RedisRule> rules;
  };
  struct PathEntry {
    std::string rule_id;
    std::string key;
    std::string value;
    std::string handle_type;
  };
  // What matching one configuration file gave.
  struct FileResult {
    std::filesystem::path path;
    std::vector<ResultEntry> items;
    std::vector<PathEntry> path_entries;
    std::string masked_text;
    // The last "dir" of the file: where the server keeps its dump and
    // append-only files, whose names are relative to it.
    std::optional<std::string> working_dir;
  };

  // A line's directive: the keyword (two words for sentinel lines) and the
  // rest of the line; none for comments and lone keywords.
  static std::optional<std::pair<std::string, std::string>> parse_directive(const std::string& stripped_line);
  // A comment line as the copy shows it.
  static std::string desensitize_comment(const std::string& stripped_line);
  // A directive's value as the copy and the items show it.
  static std::string desensitize_value(const std::string& key, const std::string& value);
  // Whether a directive carries a secret as its whole value (requirepass,
  // masterauth, sentinel auth-pass, the sensitive words, ...).
  static bool is_secret_key(const std::string& key);
  // An ACL user line with its passwords and hashes (>pw <pw #hash !hash) masked.
  static std::string mask_acl_passwords(const std::string& rules);

  const std::vector<FileRules>& rules() const { return rules_; }
  const std::vector<FileResult>& results() const { return results_; }

  // The steps of scan_profile, in order.
  void read_rules(const std::filesystem::path& rule_path);
  void scan_target_dir(const std::string& install_dir);
  void check_single_file(const std::filesystem::path& file);
  std::optional<FileResult> match_confs_with_specific_rules(const std::filesystem::path& file,
                                                            const std::vector<std::string>& lines,
                                                            const FileRules& file_rules) const;
  // Matches one directive; true when a rule marked for masking selected it.
  bool rule_match(const FileRules& file_rules, const std::string& key, const std::string& value,
                  std::int64_t row_num, FileResult& result) const;
  // The copy path of every result, in order, chosen against the copy folder.
  std::vector<std::filesystem::path> generate_duplicated_file_name_dict(const std::filesystem::path& copy_folder) const;
  void save_desensitized_conf_file(const FileResult& result, const std::filesystem::path& copy_path) const;
  Findings data_parse();

 private:
  std::string rule_file_name_;
  std::vector<FileRules> rules_;
  std::vector<FileResult> results_;
  CategoryEnum category_ = CategoryEnum::MIDDLEWARE;
  ComponentMetadataTypeEnum profile_type_ = ComponentMetadataTypeEnum::DATABASE_REDIS_PROFILES;
  std::string report_path_;
};

}  // namespace kavrin
