#pragma once
// Rule files of the configuration profile scanners: the records a rule file
// is read into, and the placeholder expansion of option texts.
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/regex.h"

namespace kavrin {

struct SourceTechnology {
  std::string name;
  std::string version_range;
};

struct Options {
  std::string matching_type;
  std::string file_name;
  std::string pattern;
  nlohmann::ordered_json parameter = nlohmann::ordered_json::object();
  bool is_desensitized = false;
  std::string match_type = "key";
  // file_name and pattern with the placeholders of parameter filled in.
  std::string parsed_file_name;
  std::string parsed_pattern;

  // Compiled on first use; throws std::invalid_argument for a bad expression.
  const Regex& file_name_regex() const;
  const Regex& pattern_regex() const;

 private:
  mutable std::shared_ptr<Regex> file_name_regex_;
  mutable std::shared_ptr<Regex> pattern_regex_;
};

struct MatchingRule {
  std::vector<Options> options;
  std::string condition;
};

struct Rule {
  std::string id;
  std::string handle_type;
  SourceTechnology source_technology;
  nlohmann::ordered_json mapping_class;
  MatchingRule matching_rule;
  std::string description;
};

// Python str.format with the one field name bound: {name} becomes value,
// doubled braces become single ones, any other field is an error
// (std::invalid_argument).
std::string format_placeholder(const std::string& text, const std::string& name, const std::string& value);

// Fills parsed_file_name and parsed_pattern from parameter: a text is
// expanded for a key only when it holds {key}.
void expand_placeholders(Options& options);

// The whole rule file as JSON; throws std::runtime_error when it cannot be
// read or is not JSON, naming the file.
nlohmann::ordered_json read_rule_file(const std::filesystem::path& path);

// Rule records of a rule file's "rules", placeholders expanded. Throws
// std::runtime_error for a missing or mistyped key, std::invalid_argument
// for a placeholder error.
std::vector<Rule> load_rules(const std::filesystem::path& path);

// The folder holding kavrin_scan_rule_list.json and kavrin_scan_rule/:
// resources below the install root.
std::filesystem::path scan_rule_resources();
std::filesystem::path scan_rule_folder();
// Tests: the folder that stands for the install root; empty restores it.
void set_scan_rule_root(const std::filesystem::path& root);

}  // namespace kavrin
