/*
 * Collects the MySQL settings that matter to a migration, driven by a JSON rule file. scan_profile
 * resets the state, then lists option files from the server's defaults, the files those include
 * and the install folder, reads the rules and walks the list. process_file needs both the list and
 * the rule tables, so they are built before it runs. For a file whose name fits a rule expression,
 * the matching options become records, a masked copy goes below the report folder, and paths found
 * in option values go to their handlers. Parsed files are cached, so following includes and
 * applying rules share one read.
 */
#include "collector/profile/mysql_scan_rule_matcher.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "base/process_runner.h"
#include "base/text_util.h"
#include "collector/profile/anonymization.h"
#include "collector/profile/profile_files.h"
#include "collector/profile/scan_rule.h"
#include "error/os_error.h"
#include "log/logger_generator.h"

namespace kavrin {

namespace fs = std::filesystem;

namespace {

// Relative to the report folder: process_file joins it to report_path_ to find the copy's place.
const fs::path COPY_FOLDER = "source/profiles/database/mysql";
// Stands in when mysqld is not found, cannot be run or ends with an error. The home entry has to
// stay last, because get_default_options expands the tilde in the last entry alone.
const std::vector<std::string> FALLBACK_DEFAULT_OPTIONS = {"/etc/my.cnf", "/etc/mysql/my.cnf", "~/.my.cnf"};
constexpr std::string_view USER_OPTION_FILE = "~/.my.cnf";

std::string base_name(const fs::path& path) { return path.filename().string(); }

// The value up to an end-of-line comment: MySQL ends a value at the first
// "#" outside quotes, so "datadir=/data # main" names /data.
std::string without_end_comment(std::string_view value) {
  // Holds the quote character that is open, or 0 outside quotes, so a ' inside "..." does not
  // close it and a quote behind a backslash does not count. In "a#b" # c the first # falls between
  // the quotes and the second one, at index 6, ends the value, which leaves "a#b" with its quotes.
  char quote = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if ((c == '"' || c == '\'') && (i == 0 || value[i - 1] != '\\')) {
      if (quote == 0)
        quote = c;
      else if (quote == c)
        quote = 0;
    } else if (c == '#' && quote == 0) {
      return py_strip(value.substr(0, i));
    }
  }
  return py_strip(value);
}

// A quoted value names the path between its quotes.
std::string unquoted(const std::string& value) {
  // The size test keeps a value that is a single quote character from being taken as both its
  // opening and its closing quote.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

// HOME wins over the password database, and an empty HOME counts as unset. The tilde itself is the
// last resort, so the result is never empty because of a missing HOME.
std::string home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) return entry->pw_dir;
  return "~";
}

// The piece behind the last line feed is kept even when it is empty: "a\nb\n" gives "a", "b" and
// "", and an empty text gives one empty line.
std::vector<std::string> split_at_line_feeds(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', begin)) {
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  lines.push_back(text.substr(begin));
  return lines;
}

// The line with its line feed, exactly one, when it had any or was changed.
std::string with_one_line_feed(std::string line) {
  while (!line.empty() && line.back() == '\n') line.pop_back();
  return line + "\n";
}

// ";" starts a comment in option files as "#" does; its secrets are cut alike.
std::string semicolon_comment_anonymization(std::string line) {
  // The caller must have made sure that the line holds a ";", since the position is used as an
  // index unchecked. The marker is swapped for "#" and put back at the same index, which relies on
  // the text up to the marker keeping its length in between.
  const std::size_t at = line.find(';');
  line[at] = '#';
  line = line_comment_anonymization(std::move(line));
  line[at] = ';';
  return line;
}

}  // namespace

// ---- MyCNFParser ----

MyCNFParser::MyCNFParser(fs::path path) : path_(std::move(path)) {}

bool MyCNFParser::parse(std::string& error, TextReadFailure* failure) {
  // A parser can be used again, so the results of an earlier run go first. current_ and
  // in_section_ belong to this as well: without the reset, options above the first header would
  // land in the last section of the previous run.
  sections_.clear();
  includes_.clear();
  current_.clear();
  in_section_ = false;
  std::optional<std::vector<std::string>> lines = read_text_lines(path_, error, MAX_PROFILE_FILE_SIZE, failure);
  if (!lines) return false;
  lines_ = std::move(*lines);
  for (std::size_t i = 0; i < lines_.size(); ++i) parse_option(lines_[i], static_cast<std::int64_t>(i + 1));
  return true;
}

MyCNFParser::Section& MyCNFParser::section_named(const std::string& name) {
  const auto found =
      std::find_if(sections_.begin(), sections_.end(), [&](const Section& section) { return section.name == name; });
  if (found != sections_.end()) return *found;
  sections_.push_back({name, 0, {}});
  return sections_.back();
}

// The order of the tests decides what a line is: blank or comment, then section header, then
// include directive, and last an option with "=". A line that fits none of them changes nothing.
void MyCNFParser::parse_option(const std::string& line, std::int64_t line_number) {
  const std::string stripped = py_strip(line);
  if (stripped.empty() || stripped.front() == '#' || stripped.front() == ';') return;
  // A header may carry a comment behind it, as the server allows.
  const std::string header = stripped.front() == '[' ? without_end_comment(stripped) : std::string();
  // For "[mysqld] # main" the header is "[mysqld]" and the section name "mysqld". A repeated
  // header finds the existing section again, so options from both places collect in one section
  // and only its line number moves on.
  if (header.size() >= 2 && header.back() == ']') {
    current_ = py_strip(std::string_view(header).substr(1, header.size() - 2));
    in_section_ = true;
    section_named(current_).line = line_number;
    return;
  }
  if (stripped.front() == '!') {
    const std::vector<std::string> words = py_split(stripped);
    if (!words.empty() && (words.front() == "!include" || words.front() == "!includedir")) {
      // The path is the whole rest of the line behind the directive, not its second word, so a
      // path with blanks in it stays in one piece.
      includes_.push_back({words.front(), py_strip(std::string_view(stripped).substr(words.front().size()))});
      return;
    }
  }
  const std::size_t equals = stripped.find('=');
  // A bare switch without "=" gives no option and so can never match a rule. It still reaches the
  // saved copy, because lines_ holds it.
  if (equals == std::string::npos) return;
  const std::string name = py_strip(std::string_view(stripped).substr(0, equals));
  const std::string value = without_end_comment(std::string_view(stripped).substr(equals + 1));
  Section& section = section_named(in_section_ ? current_ : std::string());
  for (Option& option : section.options) {
    if (option.name != name) continue;
    option.value = value;
    option.line = line_number;
    return;
  }
  section.options.push_back({name, value, line_number});
}

// Section names are unique in sections_, so the search can stop at the first hit. An existing
// section without the option answers 0, and so does the section "" itself, whose line is never
// set.
std::int64_t MyCNFParser::get_line_number(const std::string& section, const std::optional<std::string>& option) const {
  for (const Section& s : sections_) {
    if (s.name != section) continue;
    if (!option) return s.line;
    for (const Option& o : s.options)
      if (o.name == *option) return o.line;
    return 0;
  }
  return 0;
}

// ---- MySQLScanRuleMatcher ----

std::vector<std::string> MySQLScanRuleMatcher::process_command_output(const std::vector<std::string>& lines) {
  // The option files stand on the line below the one that holds "Default options", separated by
  // blanks. When no line holds these words the result is empty and no exception is thrown.
  std::vector<std::string> options;
  for (const std::string& line : lines) {
    if (line.find("Default options") == std::string::npos) continue;
    const auto first = std::find(lines.begin(), lines.end(), line);
    if (std::next(first) == lines.end())
      throw std::runtime_error("no line follows \"" + line + "\"");
    options = py_split(*std::next(first));
  }
  return options;
}

// Asks mysqld for its own list and otherwise keeps the fallback. A program that cannot be started
// or runs out of time is logged through the catch below, while one that merely ends with an error
// leaves the fallback in place without a message.
std::vector<std::string> MySQLScanRuleMatcher::get_default_options() {
  std::vector<std::string> options = FALLBACK_DEFAULT_OPTIONS;
  if (const std::optional<std::string> program = find_program("mysqld")) {
    try {
      const std::vector<std::string> argv = {*program, "--verbose", "--help"};
      const ProcessResult result = run_limited_process(argv);
      if (!result.started) throw std::runtime_error(*program + ": " + std::strerror(result.spawn_errno));
      if (result.timed_out) throw std::runtime_error(time_limit_text(argv, command_time_limit()));
      if (result.ok()) options = process_command_output(split_at_line_feeds(decode_utf8_dropping(result.out)));
    } catch (const std::exception& e) {
      LoggerGenerator::warn(std::string("Failed to obtain the default MySQL configuration path.") + e.what(),
                            LoggerGenerator::LOG_FILE);
      options = FALLBACK_DEFAULT_OPTIONS;
    }
  }
  // stat does not expand a tilde, so the entry would otherwise never be found. With HOME=/root it
  // becomes /root/.my.cnf.
  if (!options.empty() && options.back() == USER_OPTION_FILE) options.back() = (fs::path(home_folder()) / ".my.cnf").string();
  return options;
}

void MySQLScanRuleMatcher::param_init(CategoryEnum category, ComponentMetadataTypeEnum profile_type,
                                      const fs::path& rule_path, const std::string& install_dir,
                                      const std::string& report_path) {
  // Runs outside the try block of scan_profile, so an exception from reading the rule file reaches
  // the caller instead of turning into a warning.
  rules_ = read_rule_file(rule_path);
  category_ = category;
  profile_type_ = profile_type;
  rule_file_name_ = base_name(rule_path);
  install_dir_ = install_dir;
  report_path_ = report_path;
  // One matcher can run several scans: the findings, the file list, the parse cache and the rule
  // tables of the previous one have to go, or old files and rules would show up in the new result.
  found_ = Findings{};
  files_.clear();
  listed_.clear();
  parsed_.clear();
  pattern_table_.clear();
  file_name_table_.clear();
}

Findings MySQLScanRuleMatcher::scan_profile(CategoryEnum category, ComponentMetadataTypeEnum profile_type,
                                            const fs::path& rule_path, const std::string& install_dir,
                                            const std::string& report_path) {
  param_init(category, profile_type, rule_path, install_dir, report_path);
  try {
    // Default files come first, then what they include, then the install folder. Includes are
    // followed before process_scan_path adds its files, so only the default files and their own
    // includes are searched for directives.
    default_options_ = get_default_options();
    add_default_option_files();
    add_included_files();
    process_rule();
    process_scan_path();
    for (const fs::path& file : files_) process_file(file);
  } catch (const std::exception& e) {
    LoggerGenerator::warn(std::string("MySQLScanRuleMatcher scan_profile error: ") + e.what() + ".",
                          LoggerGenerator::LOG_FILE);
  }
  // After an exception this still hands over what was gathered up to then. The member is left
  // moved-from and is set anew by param_init at the next scan.
  return std::move(found_);
}

// stat follows links, so two names that lead to the same device and inode count as one file, and
// the path seen first is the one reported. A missing path, a folder or a special file is refused
// without a message; callers that want one check beforehand.
bool MySQLScanRuleMatcher::add_file(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const std::pair<std::uint64_t, std::uint64_t> identity{st.st_dev, st.st_ino};
  if (std::find(listed_.begin(), listed_.end(), identity) != listed_.end()) return false;
  listed_.push_back(identity);
  files_.push_back(path);
  return true;
}

const MyCNFParser* MySQLScanRuleMatcher::parsed(const fs::path& path, std::string& error,
                                                TextReadFailure* failure) {
  // The cache is keyed by the path as text and remembers failures too: a file that could not be
  // read is not tried again, and later callers get the same reason and failure kind. Map entries
  // stay in place when others are added, so the returned pointer remains valid until param_init
  // clears the map.
  auto [it, fresh] = parsed_.try_emplace(path.string());
  ParsedFile& file = it->second;
  if (fresh) {
    file.parser.emplace(path);
    if (!file.parser->parse(file.reason, &file.failure)) file.parser.reset();
  }
  error = file.reason;
  if (failure) *failure = file.failure;
  return file.parser ? &*file.parser : nullptr;
}

void MySQLScanRuleMatcher::add_default_option_files() {
  for (const std::string& option_file : default_options_) {
    struct stat st {};
    // The default list names places where a file may be, so an absent one is normal and passed
    // over in silence.
    if (::stat(option_file.c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode)) {
      LoggerGenerator::warn("The option file " + option_file + " is not a regular file.", LoggerGenerator::LOG_FILE);
      continue;
    }
    add_file(option_file);
  }
}

// The server reads what its option files include, so a scan that stopped at
// "!includedir /etc/mysql/conf.d/" would miss every setting of a distribution
// build. Each file is listed once, which also ends include loops.
void MySQLScanRuleMatcher::add_included_files() {
  // files_ grows inside this loop and its size is read again each round, so a file added by an
  // include is searched for further includes in its turn.
  for (std::size_t i = 0; i < files_.size(); ++i) {
    // A copy, not a reference: add_file may make files_ reallocate while this path is still
    // needed.
    const fs::path including = files_[i];
    std::string error;
    const MyCNFParser* parser = parsed(including, error);
    if (parser == nullptr) continue;  // process_file reports it
    for (const MyCNFParser::Include& include : parser->includes()) {
      fs::path target = include.path;
      if (target.empty()) continue;
      // A relative target is resolved against the folder of the including file: "conf.d" in
      // /etc/mysql/my.cnf means /etc/mysql/conf.d.
      if (target.is_relative()) target = including.parent_path() / target;
      if (include.directive == "!include") {
        struct stat st {};
        const bool found = ::stat(target.c_str(), &st) == 0;
        // errno is saved at once, because building the log message may overwrite it before
        // os_error_text needs it.
        const int stat_errno = found ? 0 : errno;
        if (!found || !S_ISREG(st.st_mode)) {
          LoggerGenerator::warn("The option file " + target.string() + " included by " + including.string() +
                                    " is not a readable regular file.",
                                LoggerGenerator::LOG_FILE);
          note_unreadable_profile(target.string(), found ? "not a regular file: '" + target.string() + "'"
                                                         : os_error_text(stat_errno, target.string()));
        } else {
          add_file(target);
        }
        continue;
      }
      std::error_code ec;
      std::vector<fs::path> found;
      // The error_code forms report a failure in ec instead of throwing. An error in the middle of
      // the listing also ends the loop, and the check below then drops the names found so far and
      // notes the folder as unreadable.
      for (fs::directory_iterator it(target, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (it->path().extension() == ".cnf") found.push_back(it->path());
      if (ec) {
        LoggerGenerator::warn("Cannot list the option folder " + target.string() + " included by " +
                                  including.string() + ": " + ec.message() + ".",
                              LoggerGenerator::LOG_FILE);
        note_unreadable_profile(target.string(), os_error_text(ec.value(), target.string()));
        continue;
      }
      // Directory order is unspecified; sorting by name gives the same file list on every run.
      std::sort(found.begin(), found.end(),
                [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
      for (const fs::path& file : found) add_file(file);
    }
  }
}

// Turns the rules into two tables: pattern_table_ gives the rule data for an option name, and
// file_name_table_ gives the option names wanted for each file name expression. A malformed rule
// throws, which ends the scan in scan_profile before a file is processed.
void MySQLScanRuleMatcher::process_rule() {
  // contains has to come before the index operator, which on a non-const JSON object would insert
  // a missing key.
  if (!rules_.is_object() || !rules_.contains("rules") || !rules_["rules"].is_array())
    throw std::runtime_error(rule_file_name_ + ": no \"rules\" list");
  for (const auto& rule : rules_["rules"]) {
    if (!rule.is_object()) throw std::runtime_error(rule_file_name_ + ": a rule that is not an object");
    const std::string id = rule.contains("id") && rule["id"].is_string() ? rule["id"].get<std::string>() : "";
    const std::string handle_type =
        rule.contains("handleType") && rule["handleType"].is_string() ? rule["handleType"].get<std::string>() : "";
    const auto matching = rule.find("matchingRule");
    if (matching == rule.end() || !matching->is_object() || !matching->contains("options") ||
        !(*matching)["options"].is_array())
      throw std::runtime_error(rule_file_name_ + ": rule " + id + " has no options");
    for (const auto& option : (*matching)["options"]) {
      const auto file_name = option.find("fileName");
      const auto pattern = option.find("pattern");
      if (file_name == option.end() || !file_name->is_string() || pattern == option.end() || !pattern->is_string())
        throw std::runtime_error(rule_file_name_ + ": rule " + id + " has an option without fileName or pattern");
      const std::string name = pattern->get<std::string>();
      const bool known = std::any_of(pattern_table_.begin(), pattern_table_.end(),
                                     [&](const auto& entry) { return entry.first == name; });
      // The first rule that names an option decides its id, masking and handler; later ones can
      // only add file name expressions for it. A missing or non-boolean isDesensitized counts as
      // false.
      if (!known) {
        const auto desensitized = option.find("isDesensitized");
        pattern_table_.emplace_back(
            name, PatternInfo{id, desensitized != option.end() && desensitized->is_boolean() && desensitized->get<bool>(),
                              handle_type});
      }
      const std::string expression = file_name->get<std::string>();
      auto entry = std::find_if(file_name_table_.begin(), file_name_table_.end(),
                                [&](const FileNameEntry& e) { return e.file_name == expression; });
      // Rules with the same expression share one entry and one compiled Regex. If one asks for
      // datadir and another for socket, the entry holds both names, and a fitting file is handled
      // once for the two.
      if (entry == file_name_table_.end()) {
        file_name_table_.push_back({expression, std::make_shared<const Regex>(expression), {}});
        entry = std::prev(file_name_table_.end());
      }
      if (std::find(entry->option_names.begin(), entry->option_names.end(), name) == entry->option_names.end())
        entry->option_names.push_back(name);
    }
  }
}

void MySQLScanRuleMatcher::process_scan_path() {
  // add_file skips the default option files already listed, by identity.
  for (const fs::path& file : list_profile_files(install_dir_, package_config_paths())) add_file(file);
}

void MySQLScanRuleMatcher::process_file(const fs::path& path) {
  const std::string name = base_name(path);
  const MyCNFParser* parser = nullptr;
  for (const FileNameEntry& entry : file_name_table_) {
    // The expression is tried on the base name, not on the path. The file is not parsed until one
    // fits, and a file that fits several expressions gets a separate pass, with its own record and
    // copy, for each that finds options.
    if (!entry.regex->search(name)) continue;
    if (parser == nullptr) {
      std::string error;
      TextReadFailure failure = TextReadFailure::NONE;
      parser = parsed(path, error, &failure);
      // One file that cannot be read costs that file, not the installation.
      if (parser == nullptr) {
        // System errors and excessive size are recorded as an unreadable profile in addition to
        // being kept from the scan; other failures, such as content that is not text, are only
        // logged.
        if (failure == TextReadFailure::SYSTEM || failure == TextReadFailure::TOO_LARGE)
          record_unreadable_profile(path.string(), error);
        else
          LoggerGenerator::warn("Skipped the MySQL option file " + path.string() + ": " + error + ".",
                                LoggerGenerator::LOG_FILE);
        return;
      }
    }
    const std::vector<MatchEntry> entries = parse_profile(*parser, entry.option_names);
    if (entries.empty()) continue;
    const fs::path copy_path = next_copy_path(fs::path(report_path_) / COPY_FOLDER, base_name(path), CopyNaming::PLAIN);
    std::vector<ResultEntry> items;
    items.reserve(entries.size());
    for (const MatchEntry& match : entries) items.push_back(match.item);
    // The record first, so that a file gone since it was read leaves no copy
    // without a record and costs that file only.
    Findings record;
    try {
      record = ResultHandlerFactory::create_migration_handler().handle(items, category_, profile_type_, path.string(),
                                                                       copy_path.string(), rule_file_name_);
    } catch (const OsError& e) {
      LoggerGenerator::warn("Skipped the MySQL option file " + path.string() + ": " + e.what() + ".",
                            LoggerGenerator::LOG_FILE);
      return;
    }
    // The record joins found_ after the copy is written. If saving throws, no record points to a
    // copy that does not exist, and the exception ends the scan in scan_profile.
    save_desensitized_file(copy_path, parser->lines());
    found_.append(std::move(record));
    process_handle(entries);
  }
}

std::vector<MySQLScanRuleMatcher::MatchEntry> MySQLScanRuleMatcher::parse_profile(
    const MyCNFParser& parser, const std::vector<std::string>& option_names) const {
  std::vector<MatchEntry> entries;
  for (const MyCNFParser::Section& section : parser.get_config()) {
    for (const MyCNFParser::Option& option : section.options) {
      if (std::find(option_names.begin(), option_names.end(), option.name) == option_names.end()) continue;
      // Used below without a check for end(): option_names come from process_rule, which enters
      // each name in pattern_table_ before it adds it to an expression. That order has to be kept.
      const auto info = std::find_if(pattern_table_.begin(), pattern_table_.end(),
                                     [&](const auto& entry) { return entry.first == option.name; });
      MatchEntry match;
      match.pattern = option.name;
      match.handle_type = info->second.handle_type;
      match.is_desensitized = info->second.is_desensitized;
      match.raw_value = option.value;
      match.item.rule_id = info->second.id;
      match.item.row_num = option.line;
      // An option outside every section (MySQL refuses such a file) is keyed by its name alone.
      match.item.key = section.name.empty() ? option.name : section.name + "." + option.name;
      // An option flagged by its rule is masked whenever it has a value, and an empty one is
      // passed on so that it does not look like a hidden secret. For the rest shown_value decides;
      // process_handle later compares this text with raw_value to tell whether something was
      // masked.
      match.item.value = match.is_desensitized && !option.value.empty() ? std::string(MASKED_WORD)
                                                                        : shown_value(option.name, option.value);
      entries.push_back(std::move(match));
    }
  }
  return entries;
}

void MySQLScanRuleMatcher::process_handle(const std::vector<MatchEntry>& entries) {
  for (const MatchEntry& entry : entries) {
    const std::unique_ptr<ResultHandler> handler = ResultHandlerFactory::create_handler(entry.handle_type);
    if (!handler) continue;
    // A value the item masks holds a secret: it is neither a path nor printed.
    if (entry.item.value != entry.raw_value) continue;
    const std::string path = unquoted(entry.raw_value);
    // Only a value with a slash is taken for a path, so a port number or a bare word is not looked
    // up on disk.
    if (path.find('/') == std::string::npos) continue;
    switch (check_named_path(path)) {
      case NamedPathState::MISSING:
        LoggerGenerator::warn("The file " + path + " does not exists", LoggerGenerator::BOTH);
        break;
      case NamedPathState::UNREADABLE:
        LoggerGenerator::warn("No permission to read the file " + path + " ", LoggerGenerator::BOTH);
        break;
      case NamedPathState::NOT_REGULAR: {
        struct stat st {};
        // A socket holds no bytes; the folder it lives in is what has to exist on the new host.
        const std::string folder = fs::path(path).parent_path().string();
        // For /run/mysqld/mysqld.sock the folder /run/mysqld is recorded under the socket's option
        // name, provided it passes the same check as an ordinary path.
        if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && !folder.empty() &&
            check_named_path(folder) == NamedPathState::OK) {
          LoggerGenerator::debug("The socket " + path + " is recorded by its folder " + folder + ".",
                                 LoggerGenerator::LOG_FILE);
          process_handle_path(*handler, folder, entry.pattern);
        } else {
          LoggerGenerator::warn("The file " + path + " is neither a regular file nor a folder",
                                LoggerGenerator::BOTH);
        }
        break;
      }
      case NamedPathState::OK:
        process_handle_path(*handler, path, entry.pattern);
        break;
    }
  }
}

void MySQLScanRuleMatcher::process_handle_path(const ResultHandler& handler, const std::string& path,
                                               const std::string& pattern) {
  try {
    // The handler finishes before append runs, so a throw leaves found_ as it was.
    found_.append(handler.handle(category_, profile_type_, path, pattern));
  } catch (const std::exception& e) {
    // Gone or unreadable since it was checked: one record less, the scan goes on.
    LoggerGenerator::warn("Cannot record the file " + path + ": " + e.what() + ".", LoggerGenerator::LOG_FILE);
  }
}

// Each line is treated on its own: first its comment, then the value behind "=", or else the value
// behind a blank. Lines that need no masking pass through with their line ends as they were read.
std::string MySQLScanRuleMatcher::desensitize(const std::vector<std::string>& lines) const {
  std::string text;
  for (std::string line : lines) {
    // Any "#" starts a comment in an option file, so every line's comment is masked.
    line = line_comment_anonymization(std::move(line));
    const std::string stripped = py_strip(line);
    if (starts_with(stripped, ";")) line = semicolon_comment_anonymization(std::move(line));
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) {
      const std::string name = py_strip(std::string_view(line).substr(0, equals));
      const std::string value = line.substr(equals + 1);
      if (!py_strip(value).empty()) {
        // The name is stripped just as parse_option does it, so an option masked in the records is
        // masked in the copy as well. Options without such a rule go through the general check by
        // name and value.
        const auto info = std::find_if(pattern_table_.begin(), pattern_table_.end(),
                                       [&](const auto& entry) { return entry.first == name; });
        std::string changed = info != pattern_table_.end() && info->second.is_desensitized
                                  ? line.substr(0, equals + 1) + std::string(MASKED_WORD)
                                  : profile_line_anonymization(name, value, line, "=");
        // Replacing everything behind "=" also removes the line end, and without a new one the
        // next line would run into this one.
        if (changed != line) line = with_one_line_feed(std::move(changed));
      }
    } else if (const std::size_t name_start = line.find_first_not_of(" \t");
               name_start != std::string::npos && line[name_start] != '[' && line[name_start] != '!') {
      // An option written with a blank in place of "=": "password s3cr3t".
      const std::size_t blank = line.find_first_of(" \t", name_start);
      // For "password s3cr3t" the blank is at 8 and the value starts at 9, so "password " is kept
      // and the rest replaced. A name with nothing but blanks behind it gives npos, and the test
      // below then stops before blank is used as a length.
      const std::size_t value_start = blank == std::string::npos ? blank : line.find_first_not_of(" \t\r\n", blank);
      if (value_start != std::string::npos &&
          holds_sensitive_word(std::string_view(line).substr(name_start, blank - name_start)))
        line = line.substr(0, value_start) + std::string(MASKED_WORD) + "\n";
    }
    text += line;
  }
  return text;
}

// Works from the lines held by the parser, so the copy shows the content that was parsed even if
// the file has changed since.
void MySQLScanRuleMatcher::save_desensitized_file(const fs::path& copy_path, const std::vector<std::string>& lines) {
  save_file(desensitize(lines), copy_path, report_path_, COPY_FOLDER, true);
}

}  // namespace kavrin
