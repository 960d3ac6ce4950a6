#include "collector/profile/tomcat_scan_rule_matcher.h"

#include <algorithm>
#include <cstdlib>

#include "base/text_util.h"
#include "collector/profile/anonymization.h"
#include "collector/profile/profile_files.h"
#include "collector/profile/profile_records.h"
#include "error/os_error.h"
#include "log/logger_generator.h"

namespace kavrin {

namespace fs = std::filesystem;

const std::vector<std::string> SENSITIVE_KEY_LIST = {
    "SSLHostConfig truststorePassword",
    "Certificate certificateKeyPassword",
    "Certificate certificateKeystorePassword",
    "Resource url",
    "Resource username",
    "Resource password",
    "ResourceLink username",
    "ResourceLink password",
    "Realm userPassword",
    "Realm connectionURL",
    "Realm connectionName",
    "Realm connectionPassword",
    "user username",
    "user password",
};

namespace {

const fs::path COPY_FOLDER = "source/profiles/middleware/tomcat";

std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

bool must_mask(const TomcatResultEntry& entry) {
  return entry.is_desensitized ||
         std::find(SENSITIVE_KEY_LIST.begin(), SENSITIVE_KEY_LIST.end(), entry.key) != SENSITIVE_KEY_LIST.end();
}

// What a masked entry's value becomes: a database URL keeps all but its
// credentials, anything else is the mask.
std::string masked_value(const std::string& value) {
  return starts_with(py_strip(value), "jdbc:") ? desensitize_jdbc_url(value) : std::string(MASKED_WORD);
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty() || from == to) return;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Masks the entry's value where its own element is written, whatever the
// quoting, spacing or entities: the exact text the value parses from may
// differ from the parsed value, and a secret must not survive in the copy
// for that reason.
void mask_in_element(std::vector<std::string>& lines, const TomcatResultEntry& entry) {
  const bool attribute = entry.source_key_from == "attr";
  if (attribute && entry.source_key.find('{') != std::string::npos) return;  // namespaced: exact text only
  const Regex expression(attribute ? R"((?<![\w.:-]))" + regex_escape(entry.source_key) +
                                         R"re(\s*=\s*(?:"([^"]*)"|'([^']*)'))re"
                                   : "<(?:[\\w.-]+:)?" + regex_escape(entry.element_tag) + R"re((?:\s[^>]*)?>([^<\n]+))re",
                         Regex::ONCE);
  const std::size_t last = attribute ? entry.start_tag_end_line : entry.end_line;
  for (std::size_t row = std::max<std::size_t>(entry.start_line, 1); row <= last && row <= lines.size(); ++row) {
    std::string& line = lines[row - 1];
    const std::optional<RegexMatch> found = expression.search(line);
    if (!found) continue;
    const std::size_t group = found->has_group(1) ? 1 : 2;
    if (!found->has_group(group)) continue;
    const std::string raw = found->group(group);
    if (py_strip(raw).empty()) continue;
    line.replace(found->start(group), found->end(group) - found->start(group), masked_value(raw));
    return;
  }
}

// Element text the generic masking, made for attributes, does not reach:
// leaf elements named after a credential (<password>s3</password>) and
// descriptor pairs such as <param-name>db.password</param-name> followed by
// <param-value>, with an <env-entry-type> allowed between them.
std::string mask_credential_texts(std::string text) {
  static const Regex leaf(R"re(<((?:[\w.-]+:)?[\w.-]+)(?:\s[^>]*)?>([^<]+)</\1\s*>)re");
  static const Regex pair(
      R"re(<((?:[\w.-]+:)?[\w.-]*name)\s*>([^<]*)</\1\s*>(?:\s*<([\w.:-]+)\s*>[^<]*</\3\s*>)?\s*)re"
      R"re(<((?:[\w.-]+:)?[\w.-]*value)\s*>([^<]+)</\4\s*>)re");
  const auto mask_where = [&text](const Regex& expression, std::size_t subject_group, std::size_t value_group) {
    const std::vector<RegexMatch> matches = expression.finditer(text);
    for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
      if (!holds_sensitive_word(it->group(subject_group)) || py_strip(it->group(value_group)).empty()) continue;
      text.replace(it->start(value_group), it->end(value_group) - it->start(value_group), MASKED_WORD);
    }
  };
  mask_where(leaf, 1, 2);
  mask_where(pair, 2, 5);
  return text;
}

// The value an item shows: never clearer than the copy.
std::string item_value(const TomcatResultEntry& entry, const XmlElement& element) {
  if (must_mask(entry)) return masked_value(entry.value);
  if (entry.source_key_from == "attr") return shown_xml_attribute(element.attributes, entry.source_key, entry.value);
  return url_credential_anonymization(entry.value);
}

fs::path without_trailing_separator(const std::string& path) {
  fs::path p = fs::path(path).lexically_normal();
  if (p.filename().empty() && p.has_parent_path()) p = p.parent_path();
  return p;
}

bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

}  // namespace

std::optional<std::vector<std::string>> read_file_content(const fs::path& path, std::string& error,
                                                          TextReadFailure* failure) {
  return read_text_lines(path, error, MAX_PROFILE_FILE_SIZE, failure);
}

std::int64_t locate_row_number(const std::vector<std::string>& lines, const XmlElement& element,
                               std::string_view word) {
  if (word.empty()) return 0;
  // An empty-element tag written over several lines ends on its last line,
  // not on the line it begins on: its attributes are all found.
  const std::size_t end = std::max(element.end_line_number, element.start_tag_end_line);
  const std::size_t last = std::min(lines.size(), end + 1);
  for (std::size_t row = std::max<std::size_t>(element.start_line_number, 1); row <= last; ++row)
    if (lines[row - 1].find(word) != std::string::npos) return static_cast<std::int64_t>(row);
  return 0;
}

bool is_url(std::string_view text) {
  static const Regex url(R"(^[A-Za-z][A-Za-z0-9+.\-]*://[^/?#\s]+)");
  return url.search(text).has_value();
}

// Every reader masks URLs alike, so a Tomcat item is never clearer than a
// Spring one: credentials in any scheme, every credential parameter.
std::string desensitize_jdbc_url(const std::string& url) { return url_credential_anonymization(url); }

std::string desensitize(std::vector<std::string> lines, const std::vector<TomcatResultEntry>& entries) {
  // Before the generic masking, whose expressions may run across attributes
  // and leave the element's own text unrecognisable.
  for (const TomcatResultEntry& entry : entries)
    if (must_mask(entry)) mask_in_element(lines, entry);
  xml_lines_anonymization(lines);
  std::string text;
  for (const std::string& line : lines) text += line;
  text = xml_value_element_anonymization(mask_credential_texts(std::move(text)));
  for (const TomcatResultEntry& entry : entries) {
    if (!must_mask(entry)) continue;
    const std::string masked = masked_value(entry.value);
    if (entry.source_key_from == "attr") {
      replace_all(text, entry.source_key + "=\"" + entry.value + "\"", entry.source_key + "=\"" + masked + "\"");
    } else {
      const std::string start_tag = "<" + entry.element_tag + ">";
      replace_all(text, start_tag + entry.value, start_tag + masked);
    }
  }
  return text;
}

std::unique_ptr<TomcatXMLParser> TomcatParserFactory::create_parser(const std::string& extension) {
  if (extension == ".xml") return std::make_unique<TomcatXMLParser>();
  return nullptr;
}

std::optional<XmlDocument> TomcatXMLParser::build_element_tree(const std::string& path, std::string_view text) const {
  std::string error;
  std::optional<XmlDocument> document = XMLLineNumberParser::parse(text, error);
  if (!document)
    LoggerGenerator::error("Tomcat xml element tree parse failed, file path: " + path + ", cause error: " + error,
                           LoggerGenerator::LOG_FILE);
  return document;
}

std::vector<const XmlElement*> TomcatXMLParser::find_elements(const XmlDocument& document,
                                                              const std::string& name) const {
  std::vector<const XmlElement*> found;
  if (document.root().tag == name) {
    found.push_back(&document.root());
    return found;
  }
  // Elements are kept in document order; the root is the first.
  for (std::size_t i = 1; i < document.elements.size(); ++i)
    if (document.elements[i].tag == name) found.push_back(&document.elements[i]);
  return found;
}

std::vector<const XmlElement*> TomcatXMLParser::filter_elements(const std::vector<const XmlElement*>& elements,
                                                                const std::string& condition) const {
  std::vector<const XmlElement*> kept;
  const std::size_t first = condition.find(':');
  const std::size_t second = first == std::string::npos ? std::string::npos : condition.find(':', first + 1);
  if (second == std::string::npos) return kept;
  const std::string attribute = condition.substr(0, first);
  const std::string operation = condition.substr(first + 1, second - first - 1);
  const std::string value = condition.substr(second + 1);
  if (operation != "1" && operation != "0") return kept;
  for (const XmlElement* element : elements) {
    const std::string* actual = element->attribute(attribute);
    if (!actual) continue;
    if ((operation == "1") == (*actual == value)) kept.push_back(element);
  }
  return kept;
}

std::vector<TomcatResultEntry> TomcatXMLParser::parse(const std::string& path, const std::string& file_name,
                                                      const std::vector<const Rule*>& rules,
                                                      const std::vector<std::string>& lines,
                                                      std::string_view text) const {
  std::vector<TomcatResultEntry> entries;
  const std::optional<XmlDocument> document = build_element_tree(path, text);
  if (!document) return entries;
  for (const Rule* rule : rules) {
    for (const Options& option : rule->matching_rule.options) {
      if (!Regex(option.file_name).match(file_name)) continue;
      const std::string pattern = py_strip(option.pattern);
      const std::vector<std::string> words = py_split(pattern);
      if (words.size() < 2) continue;
      const std::string& element_name = words[0];
      const std::string& key = words[1];
      std::vector<const XmlElement*> elements = find_elements(*document, element_name);
      if (words.size() >= 3) elements = filter_elements(elements, words[2]);
      for (const XmlElement* element : elements) {
        TomcatResultEntry entry;
        if (const std::string* value = element->attribute(key)) {
          entry.value = *value;
          entry.source_key_from = "attr";
          entry.row_num = locate_row_number(lines, *element, key);
        } else if (key == element->tag) {
          if (element->text.empty()) continue;
          entry.value = element->text;
          entry.source_key_from = "text";
          entry.row_num = locate_row_number(lines, *element, element->text);
        } else {
          continue;
        }
        if (py_strip(entry.value).empty()) continue;
        entry.rule_id = rule->id;
        entry.handle_type = rule->handle_type;
        entry.pattern = pattern;
        entry.key = element->tag + " " + key;
        entry.source_key = key;
        entry.is_desensitized = option.is_desensitized;
        entry.element_tag = element->tag;
        entry.start_line = element->start_line_number;
        entry.start_tag_end_line = element->start_tag_end_line;
        entry.end_line = element->end_line_number;
        // The item's value depends on the element's other attributes.
        entry.item_value = item_value(entry, *element);
        entries.push_back(std::move(entry));
      }
    }
  }
  return entries;
}

TomcatScanRuleMatcher::TomcatScanRuleMatcher() {
  catalina_base_ = env_text("CATALINA_BASE");
  catalina_home_ = env_text("CATALINA_HOME");
  if (catalina_base_.empty()) catalina_base_ = catalina_home_;
}

std::string TomcatScanRuleMatcher::base_folder_of(const fs::path& source, const std::string& install_dir) const {
  if (!catalina_base_.empty()) return catalina_base_;
  // Tomcat reads <base>/conf/server.xml and <base>/conf/<engine>/<host>/*.xml;
  // a file met in such a conf folder tells its base, as with a Debian
  // instance whose configuration lives elsewhere than its program files.
  std::vector<fs::path> conf_candidates = {source.parent_path()};
  if (source.parent_path().has_parent_path())
    conf_candidates.push_back(source.parent_path().parent_path().parent_path());
  for (const fs::path& candidate : conf_candidates)
    if (candidate.filename() == "conf" && candidate.has_parent_path()) return candidate.parent_path().string();
  for (const std::string& given : package_config_paths()) {
    const fs::path conf = without_trailing_separator(given);
    if (conf.filename() != "conf") continue;
    for (const fs::path& candidate : conf_candidates)
      if (same_folder(conf, candidate)) return conf.parent_path().string();
  }
  return install_dir;
}

std::optional<std::string> TomcatScanRuleMatcher::resolve_path(const std::string& value, const fs::path& source,
                                                               const std::string& install_dir) const {
  std::string text = py_strip(value);
  if (text.empty() || is_url(text)) return std::nullopt;
  const std::string base = base_folder_of(source, install_dir);
  const std::string home = !catalina_home_.empty() ? catalina_home_ : install_dir;
  for (const auto& [placeholder, folder] : {std::pair<std::string, std::string>{"${catalina.base}", base},
                                            std::pair<std::string, std::string>{"${catalina.home}", home}}) {
    if (text.find(placeholder) == std::string::npos) continue;
    if (folder.empty()) return std::nullopt;
    replace_all(text, placeholder, without_trailing_separator(folder).string());
  }
  // Any other property is known only to the running server.
  if (text.find("${") != std::string::npos) return std::nullopt;
  const fs::path path(text);
  if (path.is_absolute()) return path.string();
  if (base.empty()) return std::nullopt;
  return (fs::path(base) / path).string();
}

Findings TomcatScanRuleMatcher::scan_profile(CategoryEnum category, ComponentMetadataTypeEnum profile_type,
                                             const fs::path& rule_path, const std::string& install_dir,
                                             const std::string& report_path) {
  category_ = category;
  profile_type_ = profile_type;
  rule_file_name_ = rule_path.filename().string();
  report_path_ = report_path;
  const std::vector<Rule> rules = load_rules(rule_path);

  // Rules by raw file pattern, patterns in the order they first appear.
  std::vector<std::pair<std::string, std::vector<const Rule*>>> by_pattern;
  for (const Rule& rule : rules) {
    for (const Options& option : rule.matching_rule.options) {
      auto slot = std::find_if(by_pattern.begin(), by_pattern.end(),
                               [&](const auto& entry) { return entry.first == option.file_name; });
      if (slot == by_pattern.end()) {
        by_pattern.emplace_back(option.file_name, std::vector<const Rule*>{});
        slot = std::prev(by_pattern.end());
      }
      if (std::find(slot->second.begin(), slot->second.end(), &rule) == slot->second.end())
        slot->second.push_back(&rule);
    }
  }
  // Every expression compiles before anything is read or written.
  std::vector<std::pair<Regex, std::size_t>> expressions;
  for (std::size_t i = 0; i < by_pattern.size(); ++i) expressions.emplace_back(Regex(by_pattern[i].first), i);

  std::vector<std::pair<fs::path, std::size_t>> noted;
  for (const fs::path& file : list_profile_files(install_dir, package_config_paths())) {
    const std::string name = file.filename().string();
    for (const auto& [expression, index] : expressions)
      if (expression.match(name)) noted.emplace_back(file, index);
  }
  Findings found;
  for (const auto& [file, index] : noted)
    found.append(scan_file(file, by_pattern[index].second, install_dir));
  return found;
}

Findings TomcatScanRuleMatcher::scan_file(const fs::path& path, const std::vector<const Rule*>& rules,
                                          const std::string& install_dir) {
  const std::unique_ptr<TomcatXMLParser> parser = TomcatParserFactory::create_parser(path.extension().string());
  if (!parser) return {};
  std::string error;
  TextReadFailure failure = TextReadFailure::NONE;
  const std::optional<std::vector<std::string>> lines = read_file_content(path, error, &failure);
  if (!lines) {
    LoggerGenerator::error("read file content failed, file path: " + path.string() + ", cause error: " + error,
                           LoggerGenerator::LOG_FILE);
    // A file noted under two patterns is one failure.
    if ((failure == TextReadFailure::SYSTEM || failure == TextReadFailure::TOO_LARGE) &&
        unreadable_.insert(path.string()).second)
      record_unreadable_profile(path.string(), error);
    return {};
  }
  LoggerGenerator::debug("Tomcat scan profile, file path: " + path.string(), LoggerGenerator::LOG_FILE);
  std::string text;
  for (const std::string& line : *lines) text += line;
  const std::vector<TomcatResultEntry> entries =
      parser->parse(path.string(), path.filename().string(), rules, *lines, text);
  if (entries.empty()) return {};

  std::vector<ResultEntry> items;
  items.reserve(entries.size());
  for (const TomcatResultEntry& entry : entries)
    items.push_back({entry.rule_id, entry.row_num, entry.key, entry.item_value});
  const fs::path copy_path =
      next_copy_path(fs::path(report_path_) / COPY_FOLDER, path.filename().string(), CopyNaming::PLAIN);
  Findings found;
  try {
    found = ResultHandlerFactory::create_migration_handler().handle(items, category_, profile_type_, path.string(),
                                                                    copy_path.string(), rule_file_name_);
  } catch (const OsError& e) {
    // The file went away or changed its rights since it was read.
    LoggerGenerator::warn("Tomcat configuration file skipped, file path: " + path.string() + ", cause error: " +
                              e.what(),
                          LoggerGenerator::LOG_FILE);
    return {};
  }
  save_file(desensitize(*lines, entries), copy_path, report_path_, COPY_FOLDER, true);

  for (const TomcatResultEntry& entry : entries) {
    const std::unique_ptr<ResultHandler> handler = ResultHandlerFactory::create_handler(entry.handle_type);
    if (!handler) continue;
    const std::optional<std::string> named = resolve_path(entry.value, path, install_dir);
    if (!named) continue;
    switch (check_named_path(*named)) {
      case NamedPathState::OK:
        try {
          found.append(handler->handle(category_, profile_type_, *named, entry.pattern));
        } catch (const OsError& e) {
          LoggerGenerator::warn(std::string("Tomcat setting's path skipped: ") + e.what(), LoggerGenerator::LOG_FILE);
        }
        break;
      case NamedPathState::MISSING:
        LoggerGenerator::debug("Tomcat setting names a missing path: " + *named, LoggerGenerator::LOG_FILE);
        break;
      case NamedPathState::UNREADABLE:
        LoggerGenerator::warn("No permission to read the file " + *named + " ", LoggerGenerator::LOG_FILE);
        break;
      case NamedPathState::NOT_REGULAR:
        LoggerGenerator::warn("The file " + *named + " is neither a regular file nor a folder",
                              LoggerGenerator::LOG_FILE);
        break;
    }
  }
  return found;
}

}  // namespace kavrin
