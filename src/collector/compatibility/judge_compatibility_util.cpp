#include "collector/compatibility/judge_compatibility_util.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <nlohmann/json.hpp>

#include "base/text_util.h"
#include "base/unique_fd.h"
#include "collector/util/host_util.h"
#include "error/kavrin_error.h"
#include "error/os_error.h"
#include "log/logger_generator.h"

namespace kavrin {

namespace {

namespace fs = std::filesystem;
using Compatibility = ComponentMetadataElementCompatibilityEnum;

constexpr std::string_view EXACT_FORMAT_ERROR =
    "Some versions have wrong format, please check. Should follow format: 1.1.1";
constexpr std::string_view MINIMUM_FORMAT_ERROR =
    "Some versions have wrong format, please check. Should follow format: 1.1.1*";

struct ListFolders {
  fs::path builtin;
  fs::path extend;
};
std::optional<ListFolders> test_folders;

fs::path builtin_folder() { return test_folders ? test_folders->builtin : get_compatibility_builtin_path(); }
fs::path extend_folder() { return test_folders ? test_folders->extend : get_compatibility_extend_path(); }

std::string read_whole_file(const fs::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.open()) throw OsError(errno, path.string());
  std::string content;
  char buffer[1 << 14];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) return content;
    if (n > 0) content.append(buffer, static_cast<std::size_t>(n));
    else if (errno != EINTR) throw OsError(errno, path.string());
  }
}

// Names in the lists are matched as written; the judged name is lower-cased.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

std::vector<std::string> split_at(std::string_view text, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(sep, start);
    parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// Digits only, without leading zeros ("" for zero); any other part is zero.
std::string version_number(std::string_view part) {
  if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) return "";
  const std::size_t first = part.find_first_not_of('0');
  return first == std::string_view::npos ? "" : std::string(part.substr(first));
}

// Compared as digit strings, so no version part is too long to count.
int compare_numbers(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// Walks the rules of a list file in file order. store(rules, name, text)
// returns false for a rule it leaves out and throws for a rule that ends the
// reading. Whatever went wrong is told in one warning; the rules stored
// before it are kept.
template <class Rules, class Store>
Rules read_list_file(const fs::path& rules_path, std::string_view format_error, Store&& store) {
  Rules rules;
  try {
    // "//" and "/* */" comments are allowed: the shipped user lists explain
    // their format in a comment header.
    const auto doc = nlohmann::ordered_json::parse(decode_utf8_dropping(read_whole_file(rules_path)), nullptr, true,
                                                   true);
    if (!doc.is_object() || !doc.contains("rules")) throw KavrinError("The member \"rules\" is missing.");
    const auto& members = doc.at("rules");
    if (!members.is_object()) throw KavrinError("The member \"rules\" is not an object.");
    bool left_out = false;
    for (auto it = members.begin(); it != members.end(); ++it) {
      const auto& rule = it.value();
      if (!rule.is_object() || !rule.contains("versionRule"))
        throw KavrinError("The rule " + it.key() + " has no member \"versionRule\".");
      const auto& text = rule.at("versionRule");
      if (!text.is_string()) throw KavrinError("The versionRule of " + it.key() + " is not a text.");
      if (!store(rules, it.key(), text.template get_ref<const std::string&>())) left_out = true;
    }
    if (left_out) throw KavrinError(std::string(format_error));
  } catch (const std::exception& e) {
    LoggerGenerator::warn("Failed to parse the file " + rules_path.string() + ". Exception: " + e.what(),
                          LoggerGenerator::BOTH);
  }
  return rules;
}

[[noreturn]] void throw_empty_version(const std::string& name) {
  throw KavrinError("The versionRule of " + name + " holds an empty version.");
}

}  // namespace

Compatibility more_severe(Compatibility a, Compatibility b) {
  // Declared from the mildest to the most severe.
  return static_cast<int>(a) >= static_cast<int>(b) ? a : b;
}

ExactVersionRules JudgeCompatibilityUtil::get_software_rules(const fs::path& rules_path) {
  return read_list_file<ExactVersionRules>(
      rules_path, EXACT_FORMAT_ERROR, [](ExactVersionRules& rules, const std::string& name, const std::string& text) {
        std::vector<std::string> versions = split_at(text, '|');
        if (std::any_of(versions.begin(), versions.end(), [](const std::string& v) { return v.empty(); }))
          throw_empty_version(name);
        if (std::any_of(versions.begin(), versions.end(), [](const std::string& v) { return v.back() == '*'; }))
          return false;
        rules[name] = std::move(versions);
        return true;
      });
}

MinimumVersionRules JudgeCompatibilityUtil::get_black_white_list_rules(const fs::path& rules_path) {
  return read_list_file<MinimumVersionRules>(
      rules_path, MINIMUM_FORMAT_ERROR,
      [](MinimumVersionRules& rules, const std::string& name, const std::string& text) {
        if (text.empty()) throw_empty_version(name);
        if (text.back() != '*') return false;
        rules[name] = text;
        return true;
      });
}

void JudgeCompatibilityUtil::init_java_rules() {
  const fs::path builtin = builtin_folder();
  const fs::path extend = extend_folder();
  if (!JAVA_REPLACEABLE_RULES)
    JAVA_REPLACEABLE_RULES = JavaRuleSet<MinimumVersionRules>{
        get_black_white_list_rules(builtin / JAVA_REPLACEABLE_LIST_FILE),
        get_black_white_list_rules(extend / JAVA_REPLACEABLE_LIST_FILE)};
  if (!JAVA_WHITELIST_RULES)
    JAVA_WHITELIST_RULES = JavaRuleSet<ExactVersionRules>{get_software_rules(builtin / JAVA_WHITE_LIST_FILE),
                                                          get_software_rules(extend / JAVA_WHITE_LIST_FILE)};
  if (!JAVA_BLACKLIST_RULES)
    JAVA_BLACKLIST_RULES = JavaRuleSet<ExactVersionRules>{get_software_rules(builtin / JAVA_BLACK_LIST_FILE),
                                                          get_software_rules(extend / JAVA_BLACK_LIST_FILE)};
}

void JudgeCompatibilityUtil::init_middleware_rules() {
  if (!MIDDLEWARE_WHITELIST_RULES.empty()) return;
  MinimumVersionRules rules = get_black_white_list_rules(builtin_folder() / MIDDLEWARE_WHITE_LIST_FILE);
  for (auto& [name, rule] : get_black_white_list_rules(extend_folder() / MIDDLEWARE_WHITE_LIST_FILE))
    rules[name] = std::move(rule);
  MIDDLEWARE_WHITELIST_RULES = std::move(rules);
}

bool JudgeCompatibilityUtil::judge_compatibility_by_software_list(const ExactVersionRules& rules, std::string_view name,
                                                                  std::string_view version) {
  const auto found = rules.find(ascii_lower(name));
  if (found == rules.end()) return false;
  return std::find(found->second.begin(), found->second.end(), version) != found->second.end();
}

bool JudgeCompatibilityUtil::judge_compatibility_by_whitelist(const MinimumVersionRules& rules, std::string_view name,
                                                              std::string_view version) {
  const auto found = rules.find(ascii_lower(name));
  if (found == rules.end()) return false;
  std::string_view minimum = found->second;
  // Only well-formed rules are stored, but the map is open to callers.
  if (!minimum.empty() && minimum.back() == '*') minimum.remove_suffix(1);
  return compare_version(version, minimum);
}

std::string JudgeCompatibilityUtil::minimum_rule(const MinimumVersionRules& rules, std::string_view name) {
  const auto found = rules.find(ascii_lower(name));
  return found == rules.end() ? std::string() : found->second;
}

std::vector<std::string> JudgeCompatibilityUtil::listed_versions(const ExactVersionRules& rules,
                                                                 std::string_view name) {
  const auto found = rules.find(ascii_lower(name));
  return found == rules.end() ? std::vector<std::string>() : found->second;
}

bool JudgeCompatibilityUtil::compare_version(std::string_view current, std::string_view minimum) {
  const std::vector<std::string> left = split_at(current, '.');
  const std::vector<std::string> right = split_at(minimum, '.');
  const std::size_t length = std::max(left.size(), right.size());
  for (std::size_t i = 0; i < length; ++i) {
    const std::string a = i < left.size() ? version_number(left[i]) : "";
    const std::string b = i < right.size() ? version_number(right[i]) : "";
    if (const int order = compare_numbers(a, b); order != 0) return order > 0;
  }
  return true;
}

Compatibility JudgeCompatibilityUtil::judge_native_library(std::string_view file_name,
                                                           ComponentMetadataElementArchitectureEnum architecture) {
  if (architecture == ComponentMetadataElementArchitectureEnum::AARCH64) return Compatibility::FULLY_COMPATIBLE;
  init_java_rules();
  const auto& replaceable = *JAVA_REPLACEABLE_RULES;
  if (judge_compatibility_by_whitelist(replaceable.user_set, file_name, "0") ||
      judge_compatibility_by_whitelist(replaceable.build_in, file_name, "0"))
    return Compatibility::COMPATIBLE_REPLACEMENT;
  return Compatibility::COMPATIBLE_VALIDATE;
}

void JudgeCompatibilityUtil::reset() {
  JAVA_WHITELIST_RULES.reset();
  JAVA_BLACKLIST_RULES.reset();
  JAVA_REPLACEABLE_RULES.reset();
  MIDDLEWARE_WHITELIST_RULES.clear();
  test_folders.reset();
}

void JudgeCompatibilityUtil::set_list_folders_for_test(const fs::path& builtin, const fs::path& extend) {
  test_folders = ListFolders{builtin, extend};
}

}  // namespace kavrin
