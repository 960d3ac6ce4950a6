/*
 * Turns the Redis configuration files of an installation into findings and masked copies.
 * scan_profile drives three steps whose order matters: rules are read and grouped by file name
 * expression, files are matched against them, and what was kept is copied and recorded. Matching
 * writes no copy; it leaves one FileResult per kept file in results_, with its items, masked text
 * and path entries. data_parse then chooses copy names, writes the copies and follows the paths
 * that settings name. For directives, the copy and the items both take their value from
 * shown_directive, so masking is decided in one place.
 */
#include "collector/profile/redis_scan_rule_matcher.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <stdexcept>

#include "base/text_util.h"
#include "collector/profile/anonymization.h"
#include "collector/profile/profile_files.h"
#include "collector/profile/scan_rule.h"
#include "error/os_error.h"
#include "format/kavrin_json/exception_infos.h"
#include "log/logger_generator.h"

namespace kavrin {

namespace fs = std::filesystem;

namespace {

// Relative to the report path; data_parse joins the two.
const fs::path COPY_FOLDER = "source/profiles/database/redis";

// Keys that are a secret as a whole, compared in lower case.
constexpr std::array<std::string_view, 3> SENSITIVE_KEYS = {"password", "pwd", "mima"};
// Redis directives whose value is a password although their name holds none
// of the sensitive words.
constexpr std::array<std::string_view, 6> REDIS_SECRET_KEYS = {
    "requirepass",       "masterauth", "sentinel auth-pass", "sentinel sentinel-pass", "tls-key-file-pass",
    "tls-client-key-file-pass"};
// Names the server keeps inside its working folder ("dir"), not beside the
// configuration file.
constexpr std::array<std::string_view, 4> WORKING_DIR_KEYS = {"dbfilename", "appendfilename", "appenddirname",
                                                              "cluster-config-file"};

// Independent of the locale, and defined for negative char values such as UTF-8 bytes, which
// std::isspace is not.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }

// Changes ASCII letters only; other bytes pass through, so the length stays the same.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The comparison is exact and the lists are in lower case, so callers pass the word through
// lower() first.
template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

bool is_acl_user(const std::string& key) { return lower(key) == "user"; }

// The first word of text and the rest behind the white space after it; no
// rest when the word stands alone.
std::optional<std::pair<std::string, std::string>> first_word(const std::string& text) {
  // Text must come without leading white space, or the word is empty. "save 900 1" gives "save"
  // and "900 1".
  std::size_t end = 0;
  while (end < text.size() && !is_space(text[end])) ++end;
  if (end == text.size()) return std::nullopt;
  const std::string rest = py_lstrip(std::string_view(text).substr(end));
  // Only white space followed the word, which counts as a word standing alone.
  if (rest.empty()) return std::nullopt;
  return std::make_pair(text.substr(0, end), rest);
}

// Throws when the key is absent or not a string, naming the rule file; an empty string is
// accepted.
std::string required_text(const nlohmann::ordered_json& object, const char* key, const std::string& rule_file) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string())
    throw std::runtime_error(rule_file + ": a rule without a text \"" + key + "\"");
  return it->get<std::string>();
}

// Quotes around a value are the configuration's syntax, not part of the path.
std::string strip_quotes(std::string value) {
  // Removes every leading and trailing quote of one kind, not just one pair. Double quotes go
  // first, so "'/data'" loses both layers and becomes /data.
  auto strip = [&value](char quote) {
    const std::size_t first = value.find_first_not_of(quote);
    // Empty, or made of nothing but quotes: no path is left.
    if (first == std::string::npos) {
      value.clear();
      return;
    }
    // For "a.rdb" in double quotes, first is 1 and the last other character is at 5, so 5 - 1 + 1
    // = 5 characters remain.
    value = value.substr(first, value.find_last_not_of(quote) - first + 1);
  };
  strip('"');
  strip('\'');
  return value;
}

// Works on the text alone, without looking at the disk or following symbolic links: "../data"
// against /etc/redis gives /etc/data. An absolute value ignores the folder.
fs::path resolve_against(const fs::path& folder, const std::string& value) {
  const fs::path path(value);
  return (path.is_absolute() ? path : folder / path).lexically_normal();
}

// The copy line of a directive and the value items show for it.
std::pair<std::string, std::string> shown_directive(const std::string& key, const std::string& value,
                                                    bool rule_masked) {
  const std::string mask(MASKED_WORD);
  // Tested first: a rule marked for masking hides the whole value, whatever the keyword is.
  if (rule_masked) return {key + " " + mask, mask};
  if (one_of(SENSITIVE_KEYS, lower(key))) return {key + mask, mask};
  if (RedisScanRuleMatcher::is_secret_key(key)) return {key + " " + mask, mask};
  // The new name of a renamed command lets whoever knows it run the command.
  if (lower(key) == "rename-command") {
    // An empty new name only disables the command: nothing to hide.
    const auto command = first_word(value);
    if (command && command->second != "\"\"" && command->second != "''") {
      // The original command name stays readable; only the new name behind it is hidden.
      const std::string shown = command->first + " " + mask;
      return {key + " " + shown, shown};
    }
  }
  // The caller compares this result with the raw value; any difference drops the path entries of
  // the directive.
  std::string shown = RedisScanRuleMatcher::desensitize_value(key, value);
  return {key + " " + shown, shown};
}

}  // namespace

// Expects a line stripped at both ends. The keyword keeps its case, so callers compare it through
// lower().
std::optional<std::pair<std::string, std::string>> RedisScanRuleMatcher::parse_directive(
    const std::string& stripped_line) {
  if (stripped_line.empty() || stripped_line.front() == '#') return std::nullopt;
  auto directive = first_word(stripped_line);
  if (!directive) return std::nullopt;
  // "sentinel auth-pass mymaster s3cret" gives the key "sentinel auth-pass" and the value
  // "mymaster s3cret". The parts are joined by one blank whatever the line had, which is the form
  // the entries of REDIS_SECRET_KEYS have.
  if (lower(directive->first) == "sentinel") {
    const auto sub = first_word(directive->second);
    if (!sub) return std::nullopt;
    return std::make_pair(directive->first + " " + sub->first, sub->second);
  }
  return directive;
}

bool RedisScanRuleMatcher::is_secret_key(const std::string& key) {
  // Both lists are compared in lower case, so "RequirePass" is found too; holds_sensitive_word
  // below gets the key as written.
  const std::string name = lower(key);
  if (one_of(SENSITIVE_KEYS, name) || one_of(REDIS_SECRET_KEYS, name)) return true;
  // An ACL line names a user and its rules; only its passwords are secret.
  return !is_acl_user(key) && holds_sensitive_word(key);
}

// Copies the rules token by token and white space unchanged, so rules without passwords come back
// identical; desensitize_comment relies on that to tell whether anything was masked. In "alice on
// >s3cret ~*" only the text behind ">" is replaced.
std::string RedisScanRuleMatcher::mask_acl_passwords(const std::string& rules) {
  std::string out;
  std::size_t i = 0;
  while (i < rules.size()) {
    if (is_space(rules[i])) {
      out += rules[i++];
      continue;
    }
    const std::size_t start = i;
    // A quoted token may contain blanks, so it is read up to its closing quote instead of the next
    // white space.
    const char quote = rules[i] == '"' || rules[i] == '\'' ? rules[i] : '\0';
    if (quote) {
      ++i;
      while (i < rules.size() && rules[i] != quote) {
        // Steps over the backslash as well as the character behind it, so that \" does not end a
        // double-quoted token early.
        if (quote == '"' && rules[i] == '\\' && i + 1 < rules.size()) ++i;
        ++i;
      }
      // Takes in the closing quote; without one the token runs to the end of the rules.
      if (i < rules.size()) ++i;
    } else {
      while (i < rules.size() && !is_space(rules[i])) ++i;
    }
    const std::string token = rules.substr(start, i - start);
    // The marker of a quoted token stands behind the quote, at index 1. The size test below keeps
    // a lone quote from being read past its end.
    const std::size_t lead = quote ? 1 : 0;
    // >password and <password add and remove a password, #hash and !hash a hash.
    if (token.size() > lead && std::string_view("><#!").find(token[lead]) != std::string_view::npos) {
      // Quote and marker are kept, so the copy still shows whether a password is added or removed.
      out += token.substr(0, lead + 1);
      out += MASKED_WORD;
      if (quote) out += quote;
    } else {
      out += token;
    }
  }
  return out;
}

std::string RedisScanRuleMatcher::desensitize_value(const std::string& key, const std::string& value) {
  // The lookbehinds keep "password=" itself out of the match, so the cut below leaves the name
  // visible and hides what follows.
  static const Regex behind_credential("((?<=password=)|(?<=pwd=)|(?<=mima=)).*");
  std::string shown = is_acl_user(key) ? mask_acl_passwords(value) : value;
  // The first match decides: everything behind it is replaced, including any later credential on
  // the line.
  if (const auto found = behind_credential.search(shown))
    shown = shown.substr(0, found->start()) + std::string(MASKED_WORD);
  // What every other copy masks too: credential parameters and URL passwords.
  for (const std::string& word : SENSITIVE_WORD_LIST) shown = value_anonymization(std::move(shown), word);
  return url_credential_anonymization(std::move(shown));
}

// Tries the comment as a disabled directive first, since a secret there need not stand beside a
// sensitive word. Prose also parses as a directive, with its first word as the key, and normally
// falls through to the general masking at the end.
std::string RedisScanRuleMatcher::desensitize_comment(const std::string& stripped_line) {
  static const Regex comment_word("password|pwd|mima");
  auto cut_behind_word = [](std::string line) {
    // The word itself stays: "# the password is abc" is cut right behind "password" and the mask
    // is put there.
    if (const auto found = comment_word.search(line)) line = line.substr(0, found->end()) + std::string(MASKED_WORD);
    return line;
  };
  // A directive put out of use keeps its secret: "# requirepass s3cret".
  const std::size_t body = stripped_line.find_first_not_of("# \t");
  // A line of only "#" and blanks has no body and skips the directive test.
  if (body != std::string::npos) {
    if (const auto directive = parse_directive(stripped_line.substr(body))) {
      const auto& [key, value] = *directive;
      if (is_acl_user(key)) {
        // Its passwords masked, an example ACL line stays readable.
        const std::string masked = mask_acl_passwords(value);
        // An ACL line that masking left unchanged is not returned here but gets the general
        // treatment below. A changed one is still cut behind a sensitive word, as its other text
        // may hold one.
        if (masked != value) return cut_behind_word(stripped_line.substr(0, body) + key + " " + masked);
      } else if (is_secret_key(key)) {
        // For "# requirepass s3cret" body is 2, so the leading "# " is kept and the line remains a
        // comment in the copy.
        return stripped_line.substr(0, body) + key + " " + std::string(MASKED_WORD);
      } else if (lower(key) == "rename-command") {
        // No rules are applied to comments, hence false; the old command name stays visible as it
        // does in an active line.
        return stripped_line.substr(0, body) + key + " " + shown_directive(key, value, false).second;
      }
    }
  }
  // The line is handed over with a newline at its end, which is taken off again because the caller
  // adds its own.
  std::string line = line_comment_anonymization(cut_behind_word(stripped_line) + "\n");
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

// Adds to rules_ without clearing it. A malformed rule throws, and scan_profile lets that end the
// scan.
void RedisScanRuleMatcher::read_rules(const fs::path& rule_path) {
  rule_file_name_ = rule_path.filename().string();
  const nlohmann::ordered_json document = read_rule_file(rule_path);
  // The order of the tests matters: operator[] on a const JSON object is undefined for a missing
  // key, so contains comes first.
  if (!document.is_object() || !document.contains("rules") || !document["rules"].is_array())
    throw std::runtime_error(rule_file_name_ + ": no \"rules\" list");
  for (const auto& rule : document["rules"]) {
    if (!rule.is_object()) throw std::runtime_error(rule_file_name_ + ": a rule that is no object");
    RedisRule parsed;
    parsed.id = required_text(rule, "id", rule_file_name_);
    // Optional: without a text here the code is empty, and rule_match records items for the rule
    // but no path entry.
    parsed.handle_type = rule.contains("handleType") && rule["handleType"].is_string()
                             ? rule["handleType"].get<std::string>()
                             : std::string();
    const auto matching = rule.find("matchingRule");
    if (matching == rule.end() || !matching->is_object() || !matching->contains("options") ||
        !(*matching)["options"].is_array() || (*matching)["options"].empty() ||
        !(*matching)["options"].front().is_object())
      throw std::runtime_error(rule_file_name_ + ": rule " + parsed.id + " has no options");
    // Only the first option counts: one keyword expression per rule.
    const auto& option = (*matching)["options"].front();
    const std::string file_name = required_text(option, "fileName", rule_file_name_);
    parsed.pattern = required_text(option, "pattern", rule_file_name_);
    const auto masked = option.find("isDesensitized");
    // Missing or not a boolean counts as false.
    parsed.is_desensitized = masked != option.end() && masked->is_boolean() && masked->get<bool>();
    // Compiled now, so that a bad expression fails before anything is written.
    parsed.key_regex = std::make_shared<const Regex>(parsed.pattern);

    // Rules with the same fileName text share a group, so a file is matched once per expression
    // and not once per rule. The search is linear to keep the groups in file order.
    auto group =
        std::find_if(rules_.begin(), rules_.end(), [&](const FileRules& g) { return g.file_name == file_name; });
    if (group == rules_.end()) {
      rules_.push_back({file_name, std::make_shared<const Regex>(file_name), {}});
      group = std::prev(rules_.end());
    }
    // A repeated id within a group replaces the earlier rule but keeps its place; the same id
    // under another fileName is a separate rule.
    auto same = std::find_if(group->rules.begin(), group->rules.end(),
                             [&](const RedisRule& r) { return r.id == parsed.id; });
    if (same != group->rules.end())
      *same = std::move(parsed);
    else
      group->rules.push_back(std::move(parsed));
  }
}

void RedisScanRuleMatcher::scan_target_dir(const std::string& install_dir) {
  for (const fs::path& file : list_profile_files(install_dir, package_config_paths())) check_single_file(file);
}

// Adds at most one result per file to results_, however many groups match its name.
void RedisScanRuleMatcher::check_single_file(const fs::path& file) {
  const std::string name = file.filename().string();
  // Filled on the first group that matches the name: other files are never opened, and a file
  // matching several groups is read once.
  std::optional<std::vector<std::string>> lines;
  std::optional<FileResult> kept;
  for (const FileRules& group : rules_) {
    if (!group.file_name_regex->match(name)) continue;
    if (!lines) {
      std::string error;
      lines = read_text_lines(file, error);
      if (!lines) {
        // One bad file must not cost the installation its other files.
        LoggerGenerator::warn("Skipped the Redis configuration file " + file.string() + ": " + error + ".");
        ExceptionInfos::set_exception_infos(file.string(), error);
        return;
      }
      LoggerGenerator::debug("Redis scan configuration file: " + file.string());
    }
    // Each matching group replaces the result of the one before, so items, copy text and path
    // entries come from the same pass.
    kept = match_confs_with_specific_rules(file, *lines, group);
    // A pass that finds nothing drops the file, whatever earlier passes found.
    if (!kept) return;
  }
  if (kept) results_.push_back(std::move(*kept));
}

// Rebuilds the file from stripped lines, one line of copy for each source line, so row_num,
// counted from 1, fits both. Comments and lines without a directive are copied but never matched.
std::optional<RedisScanRuleMatcher::FileResult> RedisScanRuleMatcher::match_confs_with_specific_rules(
    const fs::path& file, const std::vector<std::string>& lines, const FileRules& file_rules) const {
  FileResult result;
  result.path = file;
  std::string text;
  std::int64_t row_num = 0;
  for (const std::string& raw : lines) {
    ++row_num;
    const std::string line = py_strip(raw);
    if (starts_with(line, "#")) {
      text += desensitize_comment(line) + "\n";
      continue;
    }
    const auto directive = parse_directive(line);
    if (!directive) {
      text += line + "\n";
      continue;
    }
    const auto& [key, value] = *directive;
    // Noted whether or not a rule selects "dir", and unmasked, since it serves only to resolve
    // other names. A later line overwrites an earlier one.
    if (lower(key) == "dir") result.working_dir = value;
    // The sizes before matching mark where this directive's own items and path entries begin, so
    // the corrections below leave those of earlier lines alone.
    const std::size_t first_item = result.items.size();
    const std::size_t first_entry = result.path_entries.size();
    const bool rule_masked = rule_match(file_rules, key, value, row_num, result);
    const auto [copy_line, shown] = shown_directive(key, value, rule_masked);
    // Items never show more than the copy does.
    for (std::size_t i = first_item; i < result.items.size(); ++i) result.items[i].value = shown;
    // A value the copy had to mask, even in part, is no path to follow.
    if (shown != value)
      result.path_entries.erase(result.path_entries.begin() + static_cast<std::ptrdiff_t>(first_entry),
                                result.path_entries.end());
    text += copy_line + "\n";
  }
  // Without a single item the file is neither copied nor recorded.
  if (result.items.empty()) return std::nullopt;
  result.masked_text = std::move(text);
  return result;
}

// Every matching rule adds an item, so one directive can give several. Items added before a
// masking rule still hold the raw value; the caller overwrites them all with the shown one.
bool RedisScanRuleMatcher::rule_match(const FileRules& file_rules, const std::string& key, const std::string& value,
                                      std::int64_t row_num, FileResult& result) const {
  std::string current = value;
  bool masked = false;
  for (const RedisRule& rule : file_rules.rules) {
    if (!rule.key_regex->match(key)) continue;
    if (rule.is_desensitized) {
      current = std::string(MASKED_WORD);
      masked = true;
    }
    result.items.push_back({rule.id, row_num, key, current});
    const std::string& code = rule.handle_type;
    // Codes starting with "1" or "01" ask for the named path to be followed; data_parse later
    // skips an entry whose code gets no handler.
    if (starts_with(code, "1") || starts_with(code, "01"))
      result.path_entries.push_back({rule.id, key, current, code});
  }
  return masked;
}

// Returns one path per result in the order of results_, because data_parse pairs the two by index.
// Nothing is created here.
std::vector<fs::path> RedisScanRuleMatcher::generate_duplicated_file_name_dict(const fs::path& copy_folder) const {
  static const Regex numbered(R"(.*_\d+\.conf$)");
  std::map<std::string, unsigned> counts;
  std::error_code ec;
  // The error code overloads end the loop on a failure instead of throwing, leaving the counts
  // gathered so far.
  for (fs::directory_iterator it(copy_folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!it->is_regular_file(ec) || !ends_with(name, ".conf")) continue;
    // Numbered copies count under the name they came from: redis.conf and redis_1.conf together
    // make 2 for "redis".
    const std::size_t cut = numbered.match(name) ? name.find('_') : name.find('.');
    ++counts[name.substr(0, cut)];
  }
  std::vector<fs::path> paths;
  std::set<std::string> chosen;  // names given out in this scan, not written yet
  for (const FileResult& result : results_) {
    const std::string name = result.path.filename().string();
    const std::size_t dot = name.rfind('.');
    const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
    // A reference, so numbers used or skipped for this file are remembered for the next one with
    // the same base.
    unsigned& count = counts[base];
    ++count;
    // A first use keeps the plain name. With 2 counted on disk, the next redis.conf raises the
    // count to 3 and becomes redis_2.conf.
    auto build = [&] { return count > 1 ? base + "_" + std::to_string(count - 1) + extension : name; };
    std::string candidate = build();
    // The count is only a starting point, so the name is also tested against this scan's choices
    // and the disk. symlink_status does not follow links, so a dangling link also counts as taken.
    while (chosen.count(candidate) ||
           fs::symlink_status(copy_folder / candidate, ec).type() != fs::file_type::not_found) {
      ++count;
      candidate = build();
    }
    chosen.insert(candidate);
    paths.push_back(copy_folder / candidate);
  }
  return paths;
}

void RedisScanRuleMatcher::save_desensitized_conf_file(const FileResult& result, const fs::path& copy_path) const {
  save_file(result.masked_text, copy_path, report_path_, COPY_FOLDER, true);
}

// Works in two passes: first every matched file is recorded and copied, then the paths named by
// the recorded files are followed. Profile records therefore come before those of named paths.
Findings RedisScanRuleMatcher::data_parse() {
  // Returns before the copy folder is made, so a scan without results leaves none behind.
  if (results_.empty()) return {};
  const fs::path copy_folder = fs::path(report_path_) / COPY_FOLDER;
  make_desensitized_dir(report_path_, COPY_FOLDER);
  // All names are chosen before the first copy is written, but after the folder is prepared.
  const std::vector<fs::path> copy_paths = generate_duplicated_file_name_dict(copy_folder);
  const MigrationHandler migration = ResultHandlerFactory::create_migration_handler();

  Findings found;
  std::vector<const FileResult*> recorded;
  for (std::size_t i = 0; i < results_.size(); ++i) {
    const FileResult& result = results_[i];
    Findings record;
    try {
      record = migration.handle(result.items, category_, profile_type_, result.path.string(),
                                copy_paths[i].string(), rule_file_name_);
    } catch (const OsError& e) {
      // Gone or unreadable since it was matched: skipped like any unreadable file.
      LoggerGenerator::warn("Skipped the Redis configuration file " + result.path.string() + ": " + e.what() + ".");
      ExceptionInfos::set_exception_infos(result.path.string(), e.what());
      continue;
    }
    // Comes after the record was built, so a file skipped above gets no copy.
    save_desensitized_conf_file(result, copy_paths[i]);
    found.append(std::move(record));
    // Points into results_, which must not change until the second pass is over.
    recorded.push_back(&result);
  }

  for (const FileResult* result : recorded) {
    const fs::path folder = result->path.parent_path();
    for (const PathEntry& entry : result->path_entries) {
      const std::unique_ptr<ResultHandler> handler = ResultHandlerFactory::create_handler(entry.handle_type);
      if (!handler) continue;
      const std::string value = strip_quotes(entry.value);
      // An empty value ("logfile ''" logs to standard output) names nothing.
      if (value.empty() || value == MASKED_WORD) continue;
      // Relative names are taken from the configuration file's folder unless the keyword is one of
      // WORKING_DIR_KEYS.
      fs::path base = folder;
      // With dir /var/lib/redis in /etc/redis/redis.conf, dbfilename dump.rdb becomes
      // /var/lib/redis/dump.rdb, while logfile redis.log becomes /etc/redis/redis.log. A "dir"
      // below the directive counts too, as the whole file has been read by now.
      if (one_of(WORKING_DIR_KEYS, lower(entry.key)) && result->working_dir) {
        const std::string working_dir = strip_quotes(*result->working_dir);
        // A relative "dir" is itself taken from the configuration file's folder; an empty one
        // leaves that folder in use.
        if (!working_dir.empty()) base = resolve_against(folder, working_dir);
      }
      const std::string path = resolve_against(base, value).string();
      // Only a path found OK becomes a record. A missing one is passed over silently, as a setting
      // may name a file the server has yet to write; the other two states are logged.
      switch (check_named_path(path)) {
        case NamedPathState::OK:
          found.append(handler->handle(category_, profile_type_, path, entry.key));
          break;
        case NamedPathState::MISSING:
          break;
        case NamedPathState::UNREADABLE:
          LoggerGenerator::warn("No permission to read " + path + ", named by " + entry.key + " in " +
                                result->path.string() + ".");
          break;
        case NamedPathState::NOT_REGULAR:
          LoggerGenerator::warn(path + ", named by " + entry.key + " in " + result->path.string() +
                                ", is neither a regular file nor a folder.");
          break;
      }
    }
  }
  return found;
}

Findings RedisScanRuleMatcher::scan_profile(CategoryEnum category, ComponentMetadataTypeEnum profile_type,
                                            const fs::path& rule_path, const std::string& install_dir,
                                            const std::string& report_path) {
  category_ = category;
  profile_type_ = profile_type;
  report_path_ = report_path;
  // The steps below append to both lists, so a matcher used again would otherwise carry over the
  // rules and files of the previous scan.
  rules_.clear();
  results_.clear();
  LoggerGenerator::debug("Redis start scan profile. install_dir: " + install_dir);
  read_rules(rule_path);
  scan_target_dir(install_dir);
  return data_parse();
}

}  // namespace kavrin
