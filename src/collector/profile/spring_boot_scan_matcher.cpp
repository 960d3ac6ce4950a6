/*
 * Turns configuration files taken out of Java archives into findings and writes a masked copy of
 * each file that yields records. For each member, scan_file tests the name, parses and matches the
 * text, builds the records and then writes the copy. These steps share state instead of passing it
 * on: the shown path is set per member, and the parsed entries and current path are replaced per
 * file, so a matcher handles one file at a time. Matching already masks values in the line buffer,
 * so the copy must be written after it. Subclasses replace single steps and keep this sequence.
 */
#include "collector/profile/spring_boot_scan_matcher.h"

#include "base/text_util.h"
#include "collector/profile/anonymization.h"
#include "collector/profile/profile_files.h"
#include "collector/profile/profile_records.h"
#include "error/kavrin_error.h"
#include "log/logger_generator.h"

namespace kavrin {

namespace fs = std::filesystem;

namespace {

// The result also stands for the kind of file: "=" takes the properties branch of parse_and_match,
// and an empty string makes masked_file write no copy. The comparison is case-sensitive, so
// "a.YML" gives "".
std::string separator_of(const fs::path& path) {
  const std::string name = path.string();
  if (ends_with(name, ".properties")) return "=";
  if (ends_with(name, ".yml") || ends_with(name, ".yaml")) return ":";
  return "";
}

// The digit of an id ending in "_<digit>", if any.
std::optional<char> path_check_digit(const std::string& id) {
  // "RULE_3" gives '3', while "RULE_12" gives nothing because the character before the last is '1'
  // and not an underscore.
  if (id.size() >= 2 && id[id.size() - 2] == '_' && id.back() >= '0' && id.back() <= '9') return id.back();
  return std::nullopt;
}

// Narrows a rule by the form of the entry's value. The digits 5 to 9 fall to the default, so a
// rule whose id ends in one of them accepts no entry.
bool passes_path_check(char digit, const std::string& value) {
  switch (digit) {
    case '0':
      return false;  // a drive letter or network share only means something on Windows
    case '1':
      return starts_with(value, "classpath:");
    case '2':
    case '3':
      return starts_with(value, "/");
    case '4':
      return value.find('/') == std::string::npos && value.find('\\') == std::string::npos;
    default:
      return false;
  }
}

// Whether a value is a URL whose user and password are to be masked.
std::optional<std::pair<std::size_t, std::size_t>> url_user_part(const std::string& value) {
  const std::size_t scheme = value.find("://");
  if (scheme == std::string::npos) return std::nullopt;
  const std::size_t at = value.find('@', scheme + 3);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t slash = value.find('/', scheme + 3);
  if (slash != std::string::npos && slash < at) return std::nullopt;
  return std::make_pair(scheme + 3, at);
}

}  // namespace

SpringBootScanMatcher::SpringBootScanMatcher()
    : SpringBootScanMatcher("springboot_scan_rule.json", "source/profiles/app_java/spring_boot") {}

// Subclasses come in here with their own rule file and copy folder. The rules are not read yet;
// the first call of rule_list does that.
SpringBootScanMatcher::SpringBootScanMatcher(std::string rule_file_name, fs::path copy_folder)
    : rule_file_name_(std::move(rule_file_name)), copy_folder_(std::move(copy_folder)) {}

// Loads the rules on the first call and returns the same vector afterwards, so references and
// pointers into it stay good for the life of the matcher. Throws KavrinError when the rule file is
// missing, and passes on what load_rules and the expressions throw.
const std::vector<Rule>& SpringBootScanMatcher::rule_list() {
  if (!rules_) {
    const fs::path path = scan_rule_folder() / rule_file_name_;
    std::error_code ec;
    if (!fs::exists(path, ec)) throw KavrinError("Scan rule path: " + path.string() + " does not exist.");
    rules_ = load_rules(path);
    // The index holds positions in the vector. When two rules share an id, the later one wins the
    // lookup, though both still take part in matching.
    for (std::size_t i = 0; i < rules_->size(); ++i) rule_config_[(*rules_)[i].id] = i;
    // Every expression is compiled now, so a bad one fails before any copy is written.
    for (const Rule& rule : *rules_)
      for (const Options& option : rule.matching_rule.options) {
        option.file_name_regex();
        option.pattern_regex();
      }
  }
  return *rules_;
}

const Rule* SpringBootScanMatcher::rule_by_id(const std::string& id) {
  // Called for its effect: it fills the index before the lookup.
  rule_list();
  const auto it = rule_config_.find(id);
  return it == rule_config_.end() ? nullptr : &(*rules_)[it->second];
}

bool SpringBootScanMatcher::accepts_file_name(const fs::path& path) {
  const std::vector<Rule>& rules = rule_list();
  // The first option of the first rule decides the file names for the whole rule file; file names
  // in other rules are not looked at here. With no rule or no option, no file is accepted.
  if (rules.empty() || rules.front().matching_rule.options.empty()) return false;
  // Only a link named last gives another name; resolving every folder of
  // every member's path cost a system call per folder.
  std::error_code ec;
  fs::path resolved;
  if (fs::is_symlink(fs::symlink_status(path, ec))) resolved = fs::canonical(path, ec);
  // A broken link cannot be resolved and sets ec, so the link's own name is tested instead.
  const std::string name = (resolved.empty() || ec ? path : resolved).filename().string();
  return rules.front().matching_rule.options.front().file_name_regex().match(name).has_value();
}

bool SpringBootScanMatcher::is_profile(const fs::path& path) { return accepts_file_name(path); }

Findings SpringBootScanMatcher::scan_java_app_profile(CategoryEnum category, ComponentMetadataTypeEnum profile_type,
                                                      const std::vector<JavaMemberInfo>& members,
                                                      const std::string& report_path) {
  const fs::path rule_path = scan_rule_folder() / rule_file_name_;
  std::error_code ec;
  // Checking here turns the exception rule_list would throw into a logged message and an empty
  // result. Once the rules are loaded, the file on disk is no longer needed.
  if (!rules_ && !fs::exists(rule_path, ec)) {
    // Said on the terminal and in the log; the other scanners still run.
    LoggerGenerator::error("Scan rule path: " + rule_path.string() + " does not exist.", LoggerGenerator::BOTH);
    return {};
  }
  Findings found;
  for (const JavaMemberInfo& member : members) {
    LoggerGenerator::debug("start scan spring profile。archive_path:" + member.archive_path +
                               " ------ content_path:" + member.content_path,
                           LoggerGenerator::LOG_FILE);
    // The overridable steps do not take these as parameters and read them from the members, so
    // they must be set before scan_file runs.
    category_ = category;
    profile_type_ = profile_type;
    shown_path_ = member.content_path;
    found.append(scan_file(member, report_path));
  }
  return found;
}

Findings SpringBootScanMatcher::scan_file(const JavaMemberInfo& member, const std::string& report_path) {
  const fs::path path = member.archive_path;
  if (!is_profile(path)) return {};
  std::vector<std::string> lines;
  std::vector<CandidateItem> items;
  if (!parse_and_match(path, lines, items)) return {};
  // The path is picked before the records are built because the profile record stores it. The file
  // itself is written only when there are records, so a file without matches leaves no copy.
  const fs::path copy_path = next_copy_path(fs::path(report_path) / copy_folder_, path.filename().string());
  Findings found = generate_entity(items, member, copy_path);
  if (!found.artifacts.empty()) masked_file(path, lines, copy_path, report_path);
  return found;
}

// Fills entries_ and lines for one file and tests each entry against each rule. Properties are
// parsed from the lines just read. Any other file goes to the YAML parser, which reads the file
// itself; the lines are then read only for masking, and matching goes on without them if that
// fails.
bool SpringBootScanMatcher::parse_and_match(const fs::path& path, std::vector<std::string>& lines,
                                            std::vector<CandidateItem>& items) {
  const std::string separator = separator_of(path);
  std::string error;
  if (separator == "=") {
    std::optional<std::vector<std::string>> read = read_profile_lines(path, shown_path_, error);
    if (!read) {
      LoggerGenerator::warn("Failed to parse the configuration file.file path: " + path.string() + " (" + error + ")",
                            LoggerGenerator::LOG_FILE);
      return false;
    }
    lines = std::move(*read);
    entries_ = parse_properties_lines(lines);
  } else {
    entries_ = parse_yaml_file(path);
    if (!entries_.empty()) {
      std::optional<std::vector<std::string>> read = read_text_lines(path, error);
      if (read) lines = std::move(*read);
    }
  }
  if (entries_.empty()) {
    LoggerGenerator::warn("Failed to parse the configuration file.file path: " + path.string(),
                          LoggerGenerator::LOG_FILE);
    return false;
  }
  // match_rule takes the separator for masking from this path, so it has to be set before the
  // loop.
  current_path_ = path;
  const std::vector<Rule>& rules = rule_list();
  // One entry can yield several items, one per accepting rule. The order of the rules matters:
  // match_rule may mask the entry's value, and the rules after it then see the masked text.
  for (ProfileEntry& entry : entries_)
    for (const Rule& rule : rules) {
      CandidateItem item;
      if (match_rule(rule, entry, lines, item)) items.push_back(std::move(item));
    }
  // Only entries whose line the copy's masking may change are kept for it: a
  // sensitive word in the key or value, or a URL with credentials.
  std::erase_if(entries_, [](const ProfileEntry& entry) {
    return entry.value.empty() || (!holds_sensitive_word(entry.key) && !holds_sensitive_word(entry.value) &&
                                   url_credential_anonymization(entry.value) == entry.value);
  });
  return true;
}

bool SpringBootScanMatcher::match_rule(const Rule& rule, ProfileEntry& entry, std::vector<std::string>& lines,
                                       CandidateItem& item) {
  const std::vector<Options>& options = rule.matching_rule.options;
  // Without this an "and" rule with no options would accept every entry, since all_of is true for
  // an empty range.
  if (options.empty()) return false;
  const std::optional<char> digit = path_check_digit(rule.id);
  auto accepts = [&](const Options& option) {
    // "javaclass" options test the value, all others the key. The digit check below looks at the
    // value in both cases.
    const std::string& subject = option.matching_type == "javaclass" ? entry.value : entry.key;
    if (!option.pattern_regex().match(subject)) return false;
    return !digit || passes_path_check(*digit, entry.value);
  };
  bool matched = false;
  // A condition other than "and" or "or", an empty one included, leaves matched false, so the rule
  // accepts nothing.
  if (rule.matching_rule.condition == "and") {
    matched = std::all_of(options.begin(), options.end(), accepts);
  } else if (rule.matching_rule.condition == "or") {
    matched = std::any_of(options.begin(), options.end(), accepts);
  }
  if (!matched) return false;

  item.match_flag = true;
  // Kept before the masking below, because generate_entity needs the text as a path to open what
  // it names.
  item.path = entry.value;
  const std::string& code = rule.handle_type;
  // A '1' in the first or second place of the code, as in "10" or "01", means the value names a
  // file or folder. If that cannot be read the item is still reported, but the cleared flag keeps
  // generate_entity from running a handler on it.
  if ((code.size() > 0 && code[0] == '1') || (code.size() > 1 && code[1] == '1')) {
    switch (check_named_path(entry.value)) {
      case NamedPathState::OK:
        break;
      case NamedPathState::MISSING:
        LoggerGenerator::warn("The file " + entry.value + " does not exists", LoggerGenerator::BOTH);
        item.match_flag = false;
        break;
      case NamedPathState::UNREADABLE:
        LoggerGenerator::warn("No permission to read the file " + entry.value + " ", LoggerGenerator::BOTH);
        item.match_flag = false;
        break;
      case NamedPathState::NOT_REGULAR:
        LoggerGenerator::warn("The file " + entry.value + " is neither a regular file nor a folder",
                              LoggerGenerator::BOTH);
        item.match_flag = false;
        break;
    }
  }

  // Rule masking, from the rule's first option.
  const std::string separator = separator_of(current_path_);
  if (options.front().is_desensitized && !entry.value.empty() && entry.value != MASKED_WORD) {
    // Entry lines count from 1. A line of 0 or past the end gives a null pointer, and then only
    // the value is masked.
    std::string* line = entry.line >= 1 && entry.line <= lines.size() ? &lines[entry.line - 1] : nullptr;
    if (const auto user = url_user_part(entry.value)) {
      // Only the credentials are replaced, in the line and in the value, so host and path stay
      // readable in the record.
      const std::string credentials = entry.value.substr(user->first, user->second - user->first);
      if (line) *line = masked_line(*line, separator, credentials);
      entry.value.replace(user->first, user->second - user->first, MASKED_WORD);
    } else if (entry.value.find("://") != std::string::npos) {
      // A URL without a user part is masked word by word rather than whole. Its line is not
      // touched here; masked_file deals with it.
      for (const std::string& word : SENSITIVE_WORD_LIST) entry.value = value_anonymization(entry.value, word);
    } else {
      // The whole value, continuation lines included.
      if (line) whole_value_anonymization(lines, entry.line, separator);
      entry.value = std::string(MASKED_WORD);
    }
  }
  item.rule_id = rule.id;
  item.line = entry.line;
  item.key = entry.key;
  // Taken after the masking above, so the record shows the masked value.
  item.value = shown_value(entry.key, entry.value);
  return true;
}

std::string SpringBootScanMatcher::masked_line(const std::string& line, std::string_view separator,
                                               std::string_view value) {
  return key_anonymization(line, separator, value);
}

void SpringBootScanMatcher::masked_file(const fs::path& path, std::vector<std::string>& lines,
                                        const fs::path& copy_path, const std::string& report_path) {
  const std::string separator = separator_of(path);
  if (separator.empty()) {
    LoggerGenerator::warn(path.string() + ":Unsupported file type", LoggerGenerator::LOG_FILE);
    return;
  }
  // These two passes work on the whole text; the loop after them works on the entries
  // parse_and_match kept for this same file.
  comment_anonymization(lines);
  if (separator == "=") properties_anonymization(lines);
  for (const ProfileEntry& entry : entries_) {
    // Also covers a YAML file whose lines could not be read: the buffer is empty and each entry is
    // skipped.
    if (entry.line < 1 || entry.line > lines.size()) continue;
    // A sensitive key loses its whole value: a value cut at "#", continued
    // on further lines or written with escapes is not found as parsed.
    if (holds_sensitive_word(entry.key)) {
      whole_value_anonymization(lines, entry.line, separator);
      continue;
    }
    std::string& line = lines[entry.line - 1];
    line = profile_line_anonymization(entry.key, entry.value, std::move(line), separator);
  }
  std::string text;
  // Nothing is put between the lines, so each must still carry its own line ending.
  for (const std::string& line : lines) text += line;
  save_file(text, copy_path, report_path, copy_folder_);
}

Findings SpringBootScanMatcher::generate_entity(const std::vector<CandidateItem>& items,
                                                const JavaMemberInfo& member, const fs::path& copy_path) {
  // An empty result also tells scan_file to write no copy.
  if (items.empty()) return {};
  std::vector<MigrationConfig> configs;
  configs.reserve(items.size());
  for (const CandidateItem& item : items)
    configs.push_back(get_migration_config_entity(
        {item.rule_id, static_cast<std::int64_t>(item.line), item.key, item.value}));
  Component record =
      get_profile_component_entity(category_, profile_type_, rule_file_name_, fs::path(shown_path_).filename().string(),
                                   get_profile_entity(copy_path.string(), std::move(configs)));
  Findings found;
  // The evidence is built from the record, so this has to come before the record is moved into the
  // findings.
  auto evidence = get_relationship_between_profile_and_file(shown_path_, record, category_, member.archive_path);
  add_with_evidence(found, std::move(record), std::move(evidence));

  // The profile record lists all items; this second pass adds records for the files and folders
  // that values name. The handler runs once per option, so a rule with two options calls it twice
  // for the same path.
  for (const CandidateItem& item : items) {
    if (!item.match_flag) continue;
    const Rule* rule = rule_by_id(item.rule_id);
    if (!rule) continue;
    const std::unique_ptr<ResultHandler> handler = ResultHandlerFactory::create_handler(rule->handle_type);
    if (!handler) continue;
    // A value that names nothing the scan may read gets no record.
    if (check_named_path(item.path) != NamedPathState::OK) continue;
    for (const Options& option : rule->matching_rule.options)
      found.append(handler->handle(category_, profile_type_, item.path, option.pattern));
  }
  return found;
}

}  // namespace kavrin
