#include "collector/profile/mybatis_scan_rule_matcher.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "base/regex.h"
#include "base/text_util.h"
#include "collector/profile/anonymization.h"
#include "collector/profile/profile_files.h"
#include "collector/profile/profile_parsers.h"
#include "collector/profile/scan_rule.h"
#include "error/os_error.h"
#include "log/logger_generator.h"

namespace kavrin {

namespace fs = std::filesystem;

namespace {

constexpr const char* RULE_FILE_NAME = "mybatis_scan_rule.json";
const fs::path COPY_FOLDER = "source/profiles/app_java/my_batis";

std::string required_text(const nlohmann::ordered_json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string())
    throw std::runtime_error(std::string(RULE_FILE_NAME) + ": an option without \"" + key + "\"");
  return it->get<std::string>();
}

std::string base_name(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool starts_matching(const std::string& pattern, const std::string& name) {
  return Regex(pattern).match(name).has_value();
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line;
  return text;
}

void owner_read_only(const fs::path& path) {
  if (::chmod(path.c_str(), 0400) != 0) throw OsError(errno, path.string());
}

}  // namespace

void MybatisScanRuleMatcher::init() {
  const fs::path path = scan_rule_folder() / RULE_FILE_NAME;
  const nlohmann::ordered_json document = read_rule_file(path);
  if (!document.is_object() || !document.contains("rules") || !document["rules"].is_array())
    throw std::runtime_error(std::string(RULE_FILE_NAME) + ": no \"rules\" list");
  process_rule(document["rules"]);
}

void MybatisScanRuleMatcher::process_rule(const nlohmann::ordered_json& rules) {
  for (const auto& rule : rules) {
    const std::string id = rule.value("id", "");
    const std::string handle_type = rule.value("handleType", "");
    const auto matching = rule.find("matchingRule");
    if (matching == rule.end() || !matching->is_object() || !matching->contains("options") ||
        !(*matching)["options"].is_array())
      throw std::runtime_error(std::string(RULE_FILE_NAME) + ": rule " + id + " has no options");
    for (const auto& option : (*matching)["options"]) {
      const std::string matching_type = required_text(option, "matchingType");
      const std::string pattern = required_text(option, "pattern");
      const std::string file_name = required_text(option, "fileName");
      const Regex check(file_name);  // a bad expression ends the scan before anything is written
      if (matching_type == "file") {
        const auto same = std::find_if(whole_file_rules_.begin(), whole_file_rules_.end(),
                                       [&](const auto& entry) { return entry.first == file_name; });
        if (same != whole_file_rules_.end())
          same->second = id;
        else
          whole_file_rules_.emplace_back(file_name, id);
        continue;
      }
      const std::vector<std::string> words = py_split(pattern);
      if (words.size() < 2 || words[0].find(':') == std::string::npos)
        throw std::runtime_error(std::string(RULE_FILE_NAME) + ": bad pattern \"" + pattern + "\"");
      const bool known = std::any_of(patterns_.begin(), patterns_.end(),
                                     [&](const PatternInfo& info) { return info.pattern == pattern; });
      if (!known) {
        PatternInfo info;
        info.pattern = pattern;
        info.id = id;
        info.is_desensitized = option.contains("isDesensitized") && option["isDesensitized"].is_boolean() &&
                               option["isDesensitized"].get<bool>();
        info.handle_type = handle_type;
        const std::size_t colon = words[0].find(':');
        info.type = words[0].substr(0, colon);
        info.word = words[0].substr(colon + 1);
        std::string step;
        std::vector<std::string> names;
        for (const char c : words[1] + "/") {
          if (c == '/') {
            if (!step.empty()) names.push_back(step);
            step.clear();
          } else {
            step += c;
          }
        }
        if (names.empty()) throw std::runtime_error(std::string(RULE_FILE_NAME) + ": bad pattern \"" + pattern + "\"");
        info.root = names.front();
        info.path.assign(names.begin() + 1, names.end());
        patterns_.push_back(std::move(info));
      }
      auto entry = std::find_if(file_name_table_.begin(), file_name_table_.end(),
                                [&](const auto& e) { return e.first == file_name; });
      if (entry == file_name_table_.end()) {
        file_name_table_.emplace_back(file_name, std::vector<std::string>{});
        entry = std::prev(file_name_table_.end());
      }
      entry->second.push_back(pattern);
    }
  }
}

const MybatisScanRuleMatcher::PatternInfo& MybatisScanRuleMatcher::pattern_info(const std::string& pattern) const {
  return *std::find_if(patterns_.begin(), patterns_.end(),
                       [&](const PatternInfo& info) { return info.pattern == pattern; });
}

Findings MybatisScanRuleMatcher::scan_java_app_profile(CategoryEnum category, ComponentMetadataTypeEnum profile_type,
                                                       const std::vector<JavaMemberInfo>& members,
                                                       const std::string& report_path) {
  category_ = category;
  profile_type_ = profile_type;
  report_path_ = report_path;
  members_ = &members;
  found_ = Findings{};
  try {
    init();
    for (const JavaMemberInfo& member : members) {
      LoggerGenerator::debug("Mybatis start scan profile. archive_path:" + member.archive_path +
                                 " content_path:" + member.content_path,
                             LoggerGenerator::LOG_FILE);
      parse_rule(member);
    }
  } catch (const std::exception& e) {
    LoggerGenerator::warn(std::string("MybatisScanRuleMatcher scan_java_app_profile error: ") + e.what() + ".",
                          LoggerGenerator::BOTH);
  }
  return std::move(found_);
}

void MybatisScanRuleMatcher::parse_rule(const JavaMemberInfo& member) {
  const std::string name = base_name(member.content_path);
  for (const auto& [file_name, patterns] : file_name_table_)
    if (starts_matching(file_name, name)) get_entity_list(member, patterns);
}

void MybatisScanRuleMatcher::get_entity_list(const JavaMemberInfo& member, const std::vector<std::string>& patterns) {
  std::string error;
  const std::optional<std::string> text = read_profile_text(member.archive_path, member.content_path, error);
  std::optional<XmlDocument> document;
  if (text) document = XMLLineNumberParser::parse(*text, error);
  if (!document) {
    LoggerGenerator::error("MyBatis xml element tree parse failed,file path: " + member.archive_path +
                               ", error: " + error,
                           LoggerGenerator::LOG_FILE);
    return;
  }
  const std::vector<std::string> lines = split_text_lines(*text);

  std::vector<ResultEntry> items;
  std::vector<std::pair<const PatternInfo*, std::vector<Hit>>> group_hits;
  for (const std::string& pattern : patterns) {
    const PatternInfo& info = pattern_info(pattern);
    std::vector<Hit> hits;
    std::vector<ResultEntry> found = get_mig_config_list(info, *document, lines, hits);
    if (found.empty()) continue;
    items.insert(items.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    group_hits.emplace_back(&info, std::move(hits));
  }
  if (items.empty()) return;

  const fs::path copy_path = save_desensitized_file(member, &group_hits);
  Component record =
      get_profile_component_entity(category_, profile_type_, RULE_FILE_NAME, base_name(member.content_path),
                                   MigrationHandler().get_profile(copy_path.string(), items));
  auto evidence = get_relationship_between_profile_and_file(member.content_path, record, category_, member.archive_path);
  add_with_evidence(found_, std::move(record), std::move(evidence));
  for (const auto& [info, hits] : group_hits) generate_data_or_configuration_entity(*info, hits);
}

std::vector<const XmlElement*> MybatisScanRuleMatcher::parse_pattern(const PatternInfo& pattern,
                                                                     const XmlDocument& document,
                                                                     const std::string& path) const {
  std::vector<const XmlElement*> current;
  if (document.root().tag != pattern.root) return current;
  current.push_back(&document.root());
  for (const std::string& step : pattern.path) {
    std::vector<const XmlElement*> next;
    for (const XmlElement* element : current)
      for (const std::size_t child : element->children)
        if (document.elements[child].tag == step) next.push_back(&document.elements[child]);
    current = std::move(next);
  }
  std::vector<std::string> targets;
  for (const XmlElement* element : current) targets.push_back(element->tag);
  LoggerGenerator::debug("MyBatis parse_pattern file:" + path + ", xpath: " + pattern.pattern +
                             ", target:" + py_list_repr(targets),
                         LoggerGenerator::LOG_FILE);
  return current;
}

std::string MybatisScanRuleMatcher::get_located_word(const PatternInfo& pattern, const XmlElement& element) {
  std::string word;
  if (pattern.type == "ATTRIB") {
    if (const std::string* value = element.attribute(pattern.word)) word = *value;
  } else if (pattern.type == "TEXT") {
    word = element.text;
  }
  return word.empty() ? element.tag : word;
}

std::size_t MybatisScanRuleMatcher::get_row_num(const PatternInfo& pattern, const XmlElement& element,
                                                const std::string& word, const std::vector<std::string>& lines) {
  const std::size_t start = element.start_line_number;
  for (std::size_t row = std::max<std::size_t>(start, 1); row <= lines.size(); ++row) {
    const std::string stripped = py_strip(lines[row - 1]);
    if (stripped.empty()) continue;
    if (pattern.type == "ATTRIB" ? lines[row - 1].find(word) != std::string::npos
                                 : word.find(stripped) != std::string::npos)
      return row;
  }
  return start;
}

std::vector<ResultEntry> MybatisScanRuleMatcher::get_mig_config_list(const PatternInfo& pattern,
                                                                     const XmlDocument& document,
                                                                     const std::vector<std::string>& lines,
                                                                     std::vector<Hit>& hits) const {
  std::vector<ResultEntry> items;
  for (const XmlElement* element : parse_pattern(pattern, document, "")) {
    std::string word = get_located_word(pattern, *element);
    ResultEntry item;
    item.rule_id = pattern.id;
    item.row_num = static_cast<std::int64_t>(get_row_num(pattern, *element, word, lines));
    item.key = element->tag;
    if (pattern.is_desensitized)
      item.value = std::string(MASKED_WORD);
    else if (pattern.type == "ATTRIB" && element->attribute(pattern.word))
      item.value = shown_xml_attribute(element->attributes, pattern.word, word);
    else
      item.value = url_credential_anonymization(word);
    items.push_back(std::move(item));
    hits.push_back({element, std::move(word)});
  }
  return items;
}

fs::path MybatisScanRuleMatcher::save_desensitized_file(
    const JavaMemberInfo& member, const std::vector<std::pair<const PatternInfo*, std::vector<Hit>>>* hits) {
  const fs::path folder = fs::path(report_path_) / COPY_FOLDER;
  make_desensitized_dir(report_path_, COPY_FOLDER);
  const fs::path copy_path = next_copy_path(folder, base_name(member.content_path));
  std::string error;
  std::optional<std::vector<std::string>> read = read_text_lines(member.archive_path, error);
  std::vector<std::string> lines = read ? std::move(*read) : std::vector<std::string>{};
  if (hits) {
    for (const auto& [info, pattern_hits] : *hits) {
      if (!info->is_desensitized) continue;
      for (const Hit& hit : pattern_hits) {
        if (hit.located_word.empty()) continue;
        const std::size_t last = std::min(lines.size(), hit.element->end_line_number + 1);
        for (std::size_t row = std::max<std::size_t>(hit.element->start_line_number, 1); row <= last; ++row) {
          std::string& line = lines[row - 1];
          if (py_strip(line).empty()) continue;
          for (std::size_t at = line.find(hit.located_word); at != std::string::npos;
               at = line.find(hit.located_word, at + MASKED_WORD.size()))
            line.replace(at, hit.located_word.size(), MASKED_WORD);
        }
      }
    }
    xml_file_anonymization(std::move(lines), copy_path, report_path_, COPY_FOLDER);
  } else {
    const std::vector<ProfileEntry> entries = parse_properties_lines(lines);
    std::string text;
    if (entries.empty() || lines.empty()) {
      LoggerGenerator::warn("MyBatis properties_parse parse_result or file_content is null", LoggerGenerator::LOG_FILE);
    } else {
      comment_anonymization(lines);
      properties_anonymization(lines);
      for (const ProfileEntry& entry : entries)
        lines[entry.line - 1] = profile_line_anonymization(entry.key, entry.value, lines[entry.line - 1], "=");
      text = joined(lines);
    }
    save_file(text, copy_path, report_path_, COPY_FOLDER);
  }
  owner_read_only(copy_path);
  return copy_path;
}

void MybatisScanRuleMatcher::generate_data_or_configuration_entity(const PatternInfo& pattern,
                                                                   const std::vector<Hit>& hits) {
  const std::string& code = pattern.handle_type;
  if (code != "101" && code != "011" && code != "100" && code != "010") return;
  const std::unique_ptr<ResultHandler> handler = ResultHandlerFactory::create_handler(code);
  for (const Hit& hit : hits) {
    std::string segment = base_name(hit.located_word);
    if (starts_with(segment, "*")) segment.insert(0, ".");
    const Regex expression(segment, Regex::ONCE);
    bool any = false;
    for (const JavaMemberInfo& member : *members_) {
      const std::string name = base_name(member.content_path);
      if (!expression.match(name)) continue;
      any = true;
      Findings whole_file;
      for (const auto& [file_pattern, rule_id] : whole_file_rules_) {
        if (!starts_matching(file_pattern, name)) continue;
        const fs::path copy_path = save_desensitized_file(member, nullptr);
        Component record = get_profile_component_entity(
            category_, profile_type_, RULE_FILE_NAME, name,
            MigrationHandler().get_profile(copy_path.string(), {ResultEntry{rule_id, 1, "", ""}}));
        auto evidence =
            get_relationship_between_profile_and_file(member.content_path, record, category_, member.archive_path);
        add_with_evidence(whole_file, std::move(record), std::move(evidence));
        break;
      }
      found_.append(
          handler->handle(category_, profile_type_, member.content_path, pattern.pattern, member.archive_path));
      found_.append(std::move(whole_file));
    }
    if (!any)
      LoggerGenerator::warn("MyBatis data or configuration file:" + hit.located_word + " does not exist",
                            LoggerGenerator::LOG_FILE);
  }
}

}  // namespace kavrin
