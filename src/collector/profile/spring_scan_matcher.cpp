#include "collector/profile/spring_scan_matcher.h"

#include "base/regex.h"
#include "base/text_util.h"
#include "collector/profile/anonymization.h"
#include "collector/profile/profile_files.h"
#include "log/logger_generator.h"

namespace kavrin {

namespace fs = std::filesystem;

namespace {

// MyBatis files carry this DTD; the MyBatis scanner reads them.
constexpr std::string_view MYBATIS_DTD = "mybatis.org/dtd";


}  // namespace

SpringScanMatcher::SpringScanMatcher()
    : SpringBootScanMatcher("spring_scan_rule.json", "source/profiles/app_java/spring") {}

bool SpringScanMatcher::is_profile(const fs::path& path) {
  if (!accepts_file_name(path)) return false;
  std::string error;
  const std::optional<std::string> text = read_text(path, error);
  // An unreadable file is left to the parser, which says why.
  return !text || text->find(MYBATIS_DTD) == std::string::npos;
}

bool SpringScanMatcher::parse_and_match(const fs::path& path, std::vector<std::string>& lines,
                                        std::vector<CandidateItem>& items) {
  std::string error;
  const std::optional<std::string> text = read_profile_text(path, shown_path_, error);
  std::optional<XmlDocument> document;
  if (text) document = XMLLineNumberParser::parse(*text, error);
  if (!document) {
    LoggerGenerator::warn("Failed to parse the XML file." + error, LoggerGenerator::LOG_FILE);
    LoggerGenerator::warn("Failed to parse the configuration file.file path: " + path.string(),
                          LoggerGenerator::LOG_FILE);
    return false;
  }
  if (document->root().children.empty()) {
    LoggerGenerator::warn("Failed to parse the configuration file.file path: " + path.string(),
                          LoggerGenerator::LOG_FILE);
    return false;
  }
  lines = split_text_lines(*text);
  const std::vector<Rule>& rules = rule_list();
  for (const XmlElement& element : document->elements) {
    const std::string* name = element.attribute("name");
    const std::string* value = element.attribute("value");
    if (!name || !value) continue;
    for (const auto& [attribute, attribute_value] : element.attributes) {
      for (const Rule& rule : rules) {
        for (const Options& option : rule.matching_rule.options) {
          const std::string& subject = option.match_type == "key" ? attribute : attribute_value;
          if (!option.pattern_regex().match(subject)) continue;
          if (option.is_desensitized && !value->empty()) {
            const Regex literal(R"re(value\s*=\s*"()re" + regex_escape(*value) + R"re()")re", Regex::ONCE);
            // The start tag may run over several lines; the value is masked wherever on them it stands.
            for (std::size_t line = element.start_line_number;
                 line >= 1 && line <= element.start_tag_end_line && line <= lines.size(); ++line) {
              std::string& text_line = lines[line - 1];
              const std::vector<RegexMatch> matches = literal.finditer(text_line);
              for (auto it = matches.rbegin(); it != matches.rend(); ++it)
                text_line.replace(it->start(1), it->end(1) - it->start(1), MASKED_WORD);
            }
          }
          CandidateItem item;
          item.rule_id = rule.id;
          item.line = element.start_line_number;
          item.key = *name;
          item.value = option.is_desensitized ? std::string(MASKED_WORD)
                                              : shown_xml_attribute(element.attributes, "value", *value);
          item.path = *value;
          item.match_flag = true;
          items.push_back(std::move(item));
        }
      }
    }
  }
  return true;
}

void SpringScanMatcher::masked_file(const fs::path& /*path*/, std::vector<std::string>& lines,
                                    const fs::path& copy_path, const std::string& report_path) {
  xml_file_anonymization(std::move(lines), copy_path, report_path, copy_folder_);
}

}  // namespace kavrin
