/*
 * Turns a JSON rule file into Rule records with their placeholders filled in, and locates the
 * folder where such files lie. load_rules takes the document from read_rule_file, which keeps
 * parsed documents in a cache behind a mutex, then checks the shape of each rule and hands its
 * options to read_options. That step ends in expand_placeholders, so an option has its parsed
 * texts before a caller asks for a compiled expression. A wrong shape throws with the file name
 * and, once it is known, the rule id in the message.
 */
#include "collector/profile/scan_rule.h"

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "base/install_facts.h"

namespace kavrin {

namespace {

std::optional<std::filesystem::path>& rule_root_override() {
  static std::optional<std::filesystem::path> root;
  return root;
}

// An absent key and a JSON null count as the same: both give the fallback, or throw when the
// caller passed none, which is how a key is made mandatory. A value of another type throws even
// where there is a fallback.
std::string text_of(const nlohmann::ordered_json& object, const char* key, const std::string& where,
                    const std::optional<std::string>& fallback = std::nullopt) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    if (fallback) return *fallback;
    throw std::runtime_error(where + ": missing key \"" + key + "\"");
  }
  if (!it->is_string()) throw std::runtime_error(where + ": \"" + key + "\" is not a text");
  return it->get<std::string>();
}

Options read_options(const nlohmann::ordered_json& object, const std::string& where) {
  if (!object.is_object()) throw std::runtime_error(where + ": an option is not an object");
  Options options;
  options.matching_type = text_of(object, "matchingType", where, "");
  options.file_name = text_of(object, "fileName", where, "");
  options.pattern = text_of(object, "pattern", where, "");
  options.match_type = text_of(object, "matchType", where, "key");
  if (const auto it = object.find("isDesensitized"); it != object.end() && !it->is_null()) {
    if (!it->is_boolean()) throw std::runtime_error(where + ": \"isDesensitized\" is not true or false");
    options.is_desensitized = it->get<bool>();
  }
  if (const auto it = object.find("parameter"); it != object.end() && !it->is_null()) {
    if (!it->is_object()) throw std::runtime_error(where + ": \"parameter\" is not an object");
    options.parameter = *it;
  }
  // Comes last because it reads file_name, pattern and parameter, and the expressions are compiled
  // from the parsed texts it writes.
  expand_placeholders(options);
  return options;
}

}  // namespace

// The expression is built from the parsed text at the first call and then kept, so a later change
// to parsed_file_name has no effect on it. Copies of an Options made after that call share the
// compiled object.
const Regex& Options::file_name_regex() const {
  if (!file_name_regex_) file_name_regex_ = std::make_shared<Regex>(parsed_file_name);
  return *file_name_regex_;
}

const Regex& Options::pattern_regex() const {
  if (!pattern_regex_) pattern_regex_ = std::make_shared<Regex>(parsed_pattern);
  return *pattern_regex_;
}

// Walks the text once. With name p and value ab, "{p}/x{{2}}" becomes "ab/x{2}": the field runs
// from the brace to the next '}', and the doubled braces shrink to single ones. The value is
// appended without being scanned, so braces inside it cause no error in this pass.
std::string format_placeholder(const std::string& text, const std::string& name, const std::string& value) {
  std::string out;
  out.reserve(text.size() + value.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '{') {
      if (i + 1 < text.size() && text[i + 1] == '{') {
        out += '{';
        ++i;
        continue;
      }
      const std::size_t close = text.find('}', i + 1);
      if (close == std::string::npos) throw std::invalid_argument("Single '{' encountered in format string: " + text);
      const std::string field = text.substr(i + 1, close - i - 1);
      if (field != name) throw std::invalid_argument("unknown placeholder {" + field + "} in: " + text);
      out += value;
      i = close;
    } else if (c == '}') {
      if (i + 1 < text.size() && text[i + 1] == '}') {
        out += '}';
        ++i;
        continue;
      }
      throw std::invalid_argument("Single '}' encountered in format string: " + text);
    } else {
      out += c;
    }
  }
  return out;
}

void expand_placeholders(Options& options) {
  options.parsed_file_name = options.file_name;
  options.parsed_pattern = options.pattern;
  // Each key works on the result of the key before it, in the order of the rule file.
  for (const auto& [key, bound] : options.parameter.items()) {
    // A text is used without its JSON quotes; other values go in as JSON writes them, so 8080
    // becomes "8080" and true becomes "true".
    const std::string value = bound.is_string() ? bound.get<std::string>() : bound.dump();
    const std::string field = "{" + key + "}";
    // A text without the field is left exactly as it is, so an expression like "a{2}" needs no
    // doubled braces. Once a key is expanded in it, the quantifier must be written "a{{2}}".
    if (options.parsed_file_name.find(field) != std::string::npos)
      options.parsed_file_name = format_placeholder(options.parsed_file_name, key, value);
    if (options.parsed_pattern.find(field) != std::string::npos)
      options.parsed_pattern = format_placeholder(options.parsed_pattern, key, value);
  }
}

nlohmann::ordered_json read_rule_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the rule file " + path.string());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("cannot read the rule file " + path.string());
  // Rule files are read for every archive that holds a configuration file;
  // the same text is parsed once.
  struct Parsed {
    std::string text;
    std::shared_ptr<const nlohmann::ordered_json> document;
  };
  static std::mutex mutex;
  static std::map<std::string, Parsed> parsed;
  std::shared_ptr<const nlohmann::ordered_json> known;
  {
    // The text is compared as well as the path, so a rule file that changed on disk is parsed
    // again and replaces its old entry.
    std::lock_guard lock(mutex);
    const auto it = parsed.find(path.string());
    if (it != parsed.end() && it->second.text == text) known = it->second.document;
  }
  if (known) return *known;  // copied outside the lock
  // Parsing runs without the lock. Two threads that meet the same new text may both parse it, and
  // the later insert then stores an equal document.
  std::shared_ptr<const nlohmann::ordered_json> document;
  try {
    document = std::make_shared<const nlohmann::ordered_json>(nlohmann::ordered_json::parse(text));
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error("the rule file " + path.string() + " is not JSON: " + e.what());
  }
  std::lock_guard lock(mutex);
  parsed.insert_or_assign(path.string(), Parsed{std::move(text), document});
  return *document;
}

std::vector<Rule> load_rules(const std::filesystem::path& path) {
  const nlohmann::ordered_json document = read_rule_file(path);
  const std::string where = path.filename().string();
  if (!document.is_object() || !document.contains("rules") || !document["rules"].is_array())
    throw std::runtime_error(where + ": no \"rules\" list");
  std::vector<Rule> rules;
  for (const auto& object : document["rules"]) {
    if (!object.is_object()) throw std::runtime_error(where + ": a rule is not an object");
    Rule rule;
    // The id is read before the other keys so that the messages for them can name the rule.
    rule.id = text_of(object, "id", where);
    const std::string rule_where = where + " rule " + rule.id;
    rule.handle_type = text_of(object, "handleType", rule_where);
    const auto technology = object.find("sourceTechnology");
    if (technology == object.end() || !technology->is_object())
      throw std::runtime_error(rule_where + ": \"sourceTechnology\" is not an object");
    rule.source_technology.name = text_of(*technology, "name", rule_where, "");
    rule.source_technology.version_range = text_of(*technology, "versionRange", rule_where, "");
    if (const auto it = object.find("mappingClass"); it != object.end()) rule.mapping_class = *it;
    rule.description = text_of(object, "description", rule_where, "");
    const auto matching = object.find("matchingRule");
    if (matching == object.end() || !matching->is_object())
      throw std::runtime_error(rule_where + ": \"matchingRule\" is not an object");
    rule.matching_rule.condition = text_of(*matching, "condition", rule_where, "");
    // A rule without options still loads, with an empty list; match_rule accepts nothing for such
    // a rule.
    if (const auto options = matching->find("options"); options != matching->end()) {
      if (!options->is_array()) throw std::runtime_error(rule_where + ": \"options\" is not a list");
      for (const auto& option : *options) rule.matching_rule.options.push_back(read_options(option, rule_where));
    }
    rules.push_back(std::move(rule));
  }
  return rules;
}

std::filesystem::path scan_rule_resources() {
  return (rule_root_override() ? *rule_root_override() : get_current_path()) / "resources";
}

std::filesystem::path scan_rule_folder() { return scan_rule_resources() / "kavrin_scan_rule"; }

// An empty path drops the override, after which scan_rule_resources goes by get_current_path
// again. Rules a matcher has already loaded are not affected.
void set_scan_rule_root(const std::filesystem::path& root) {
  if (root.empty())
    rule_root_override().reset();
  else
    rule_root_override() = root;
}

}  // namespace kavrin
