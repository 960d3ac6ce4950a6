#pragma once
// Tomcat installations: the XML configuration files of the install folder and
// of the installation's package (server, context, user and web descriptors),
// matched against tomcat_scan_rule.json.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/regex.h"
#include "collector/profile/profile_files.h"
#include "collector/profile/rule_engine_context.h"
#include "collector/profile/scan_rule.h"
#include "collector/profile/xml_line_number_parser.h"

namespace kavrin {

// Element/attribute pairs whose values are secrets or carry them.
extern const std::vector<std::string> SENSITIVE_KEY_LIST;

// One hit of a rule option in a file.
struct TomcatResultEntry {
  std::string rule_id;
  std::string handle_type;
  std::string pattern;  // stripped
  std::string key;      // element name, a blank, attribute or element name
  std::string value;    // as parsed, not stripped
  std::string source_key;
  std::string source_key_from;  // "attr" or "text"
  bool is_desensitized = false;
  std::int64_t row_num = 0;
  std::string item_value;  // as the migration item shows it: never clearer than the copy
  // Where the element stands, for masking its own tag.
  std::string element_tag;
  std::size_t start_line = 0;
  std::size_t start_tag_end_line = 0;
  std::size_t end_line = 0;
};

// A file's lines, or none (error says why) for a file that cannot be read
// or is over MAX_PROFILE_FILE_SIZE.
std::optional<std::vector<std::string>> read_file_content(const std::filesystem::path& path, std::string& error,
                                                          TextReadFailure* failure = nullptr);
// The first line (1-based) from the element's start line through the line
// after its end line that holds word; 0 when none does.
std::int64_t locate_row_number(const std::vector<std::string>& lines, const XmlElement& element,
                               std::string_view word);
// A value with a scheme and a network location (http://host/...), which
// is never a path.
bool is_url(std::string_view text);

// The URL with its user and password masked.
std::string desensitize_jdbc_url(const std::string& url);
// The masked copy of a file's lines.
std::string desensitize(std::vector<std::string> lines, const std::vector<TomcatResultEntry>& entries);

class TomcatXMLParser {
 public:
  // Logs the parser's message (log file) and gives none on a syntax error.
  std::optional<XmlDocument> build_element_tree(const std::string& path, std::string_view text) const;
  // The root when it has the name, otherwise the elements of that name below it.
  std::vector<const XmlElement*> find_elements(const XmlDocument& document, const std::string& name) const;
  // The elements that satisfy "attribute:1:value" (equal) or
  // "attribute:0:value" (present and different); none for another form.
  std::vector<const XmlElement*> filter_elements(const std::vector<const XmlElement*>& elements,
                                                 const std::string& condition) const;
  std::vector<TomcatResultEntry> parse(const std::string& path, const std::string& file_name,
                                       const std::vector<const Rule*>& rules, const std::vector<std::string>& lines,
                                       std::string_view text) const;
};

class TomcatParserFactory {
 public:
  TomcatParserFactory() = delete;
  // The parser for a file extension (".xml"), or none.
  static std::unique_ptr<TomcatXMLParser> create_parser(const std::string& extension);
};

class TomcatScanRuleMatcher : public ScanRuleStrategy {
 public:
  // Reads CATALINA_BASE, or CATALINA_HOME when that is unset or empty.
  TomcatScanRuleMatcher();

  Findings scan_profile(CategoryEnum category, ComponentMetadataTypeEnum profile_type,
                        const std::filesystem::path& rule_path, const std::string& install_dir,
                        const std::string& report_path) override;

  // The path a setting's value names for a file of the installation, or none
  // for a URL or a placeholder that cannot be resolved.
  std::optional<std::string> resolve_path(const std::string& value, const std::filesystem::path& source,
                                          const std::string& install_dir) const;

 private:
  std::string base_folder_of(const std::filesystem::path& source, const std::string& install_dir) const;
  Findings scan_file(const std::filesystem::path& path, const std::vector<const Rule*>& rules,
                     const std::string& install_dir);

  std::string catalina_base_;  // from the environment; may be empty
  std::string catalina_home_;
  CategoryEnum category_ = CategoryEnum::MIDDLEWARE;
  ComponentMetadataTypeEnum profile_type_ = ComponentMetadataTypeEnum::MIDDLEWARE_WEB_TOMCAT_PROFILES;
  std::string rule_file_name_;
  std::string report_path_;
  std::set<std::string> unreadable_;  // files already recorded as not scanned
};

}  // namespace kavrin
