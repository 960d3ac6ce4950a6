#pragma once
// MySQL and MariaDB option files of an installation: the files the server
// reads by default (learned from its help output), those they include, and
// every option file below the install folder.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/regex.h"
#include "collector/profile/profile_files.h"
#include "collector/profile/profile_records.h"
#include "collector/profile/rule_engine_context.h"

namespace kavrin {

// One option file: sections in order of first appearance, each with its
// options in order of first appearance; a repeated option keeps its last
// value and line. Options before any section header land in the section "".
class MyCNFParser {
 public:
  struct Option {
    std::string name;
    std::string value;
    std::int64_t line = 0;
  };
  struct Section {
    std::string name;
    std::int64_t line = 0;  // the header's last occurrence; 0 for ""
    std::vector<Option> options;
  };
  // An include directive as written: "!include" or "!includedir" and its path.
  struct Include {
    std::string directive;
    std::string path;
  };

  explicit MyCNFParser(std::filesystem::path path);

  // Reads and parses the file; false, with the reason, when it cannot be
  // read as UTF-8 text of a sane size.
  bool parse(std::string& error, TextReadFailure* failure = nullptr);
  // One line of the file, already read; line_number counts from 1.
  void parse_option(const std::string& line, std::int64_t line_number = 0);

  const std::vector<Section>& get_config() const { return sections_; }
  const std::vector<Include>& includes() const { return includes_; }
  // The file's lines as parse read them, line ends kept.
  const std::vector<std::string>& lines() const { return lines_; }
  // The line of a section header, or of an option in it; 0 when absent.
  std::int64_t get_line_number(const std::string& section,
                               const std::optional<std::string>& option = std::nullopt) const;

 private:
  Section& section_named(const std::string& name);

  std::filesystem::path path_;
  std::vector<Section> sections_;
  std::vector<Include> includes_;
  std::vector<std::string> lines_;
  std::string current_;
  bool in_section_ = false;
};

class MySQLScanRuleMatcher : public ScanRuleStrategy {
 public:
  Findings scan_profile(CategoryEnum category, ComponentMetadataTypeEnum profile_type,
                        const std::filesystem::path& rule_path, const std::string& install_dir,
                        const std::string& report_path) override;

  // One migration item with what the scanner needs to go on with it.
  struct MatchEntry {
    ResultEntry item;
    std::string raw_value;  // as written; never shown
    std::string pattern;    // the option name
    std::string handle_type;
    bool is_desensitized = false;
  };
  struct PatternInfo {
    std::string id;
    bool is_desensitized = false;
    std::string handle_type;
  };
  struct FileNameEntry {
    std::string file_name;
    std::shared_ptr<const Regex> regex;  // compiled once, searched anywhere in a base name
    std::vector<std::string> option_names;
  };

  // The option files the server reads by default: from "mysqld --verbose
  // --help" when mysqld is on the search path, otherwise the fallback list.
  static std::vector<std::string> get_default_options();
  // The list named by the help output's lines; throws std::runtime_error when
  // the line after "Default options" is missing.
  static std::vector<std::string> process_command_output(const std::vector<std::string>& lines);

 private:
  void param_init(CategoryEnum category, ComponentMetadataTypeEnum profile_type,
                  const std::filesystem::path& rule_path, const std::string& install_dir,
                  const std::string& report_path);
  void process_rule();
  void add_default_option_files();
  void add_included_files();
  void process_scan_path();
  void process_file(const std::filesystem::path& path);
  std::vector<MatchEntry> parse_profile(const MyCNFParser& parser, const std::vector<std::string>& option_names) const;
  void process_handle(const std::vector<MatchEntry>& entries);
  void process_handle_path(const ResultHandler& handler, const std::string& path, const std::string& pattern);
  std::string desensitize(const std::vector<std::string>& lines) const;
  // Writes the masked copy of an option file to copy_path (forced to disk).
  void save_desensitized_file(const std::filesystem::path& copy_path, const std::vector<std::string>& lines);
  // Adds a regular file not listed yet (by identity); false otherwise.
  bool add_file(const std::filesystem::path& path);
  // The file parsed, once however often it is asked for; none, with the
  // reason, when it cannot be read.
  const MyCNFParser* parsed(const std::filesystem::path& path, std::string& error,
                            TextReadFailure* failure = nullptr);

  CategoryEnum category_ = CategoryEnum::DATABASE;
  ComponentMetadataTypeEnum profile_type_ = ComponentMetadataTypeEnum::DATABASE_MYSQL_PROFILES;
  std::string rule_file_name_;
  std::string install_dir_;
  std::string report_path_;
  nlohmann::ordered_json rules_;
  std::vector<std::string> default_options_;
  std::vector<std::pair<std::string, PatternInfo>> pattern_table_;
  std::vector<FileNameEntry> file_name_table_;
  std::vector<std::filesystem::path> files_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> listed_;  // device, inode of files_
  struct ParsedFile {
    std::optional<MyCNFParser> parser;
    std::string reason;  // why there is none
    TextReadFailure failure = TextReadFailure::NONE;
  };
  std::map<std::string, ParsedFile> parsed_;
  Findings found_;
};

}  // namespace kavrin
