/*
 * Turns parsed words into the settings of a run, held in static fields of CommandLine that the
 * whole process shares. parse_args stores what was given, lets parse_config run, fills defaults
 * for what is still unset, then runs the checks listed for the chosen command and stops at the
 * first that fails. The checks also rewrite values, making folder paths absolute and keeping the
 * template's rows in csv_format. Database connections are gathered per type in database_config,
 * either from plain words (parse_db_config) or from text with encrypted passwords
 * (validate_db_config). Last, set_command_line rebuilds the command as text with passwords masked.
 * Because the state is static, reset() is what separates one parse from the next.
 */
#include "options/command_line.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "base/install_facts.h"
#include "base/regex.h"
#include "base/text_util.h"
#include "base/walk_policy.h"
#include "error/kavrin_error.h"
#include "log/logger_generator.h"
#include "passphrase/passphrase_parse.h"

namespace kavrin {

namespace fs = std::filesystem;

const std::vector<std::string> CommandLine::command_choices = {"stmt", "sbom", "fleet"};
const std::vector<std::string> CommandLine::format_choices = {"html", "json", "cyclonedx"};
const std::vector<std::string> CommandLine::format_defaults = {"html", "json"};
const std::vector<std::string> CommandLine::exclude_fields_choices = {"version", "checkOutPath"};
const std::vector<std::string> CommandLine::log_level_choices = {"0", "1", "2", "3"};
const std::vector<std::string> CommandLine::fail_on_choices = {"incompatible", "validate"};
const std::vector<std::string> CommandLine::args_list = {"command",        "config",    "directories", "output",
                                                         "template",       "format",    "exclude_fields",
                                                         "log_level",      "multi_node", "source", "db_config",
                                                         "jobs",           "exclude",   "fail_on"};
// parse_args walks the list of the chosen command from left to right, so the order here decides
// which problem is reported first. An option left out of a command's list is not checked for that
// command.
const std::vector<std::string> CommandLine::stmt_arg_list = {"directories", "output", "template", "source", "db_config"};
const std::vector<std::string> CommandLine::sbom_arg_list = {"directories", "output"};
const std::vector<std::string> CommandLine::fleet_arg_list = {"directories", "output"};
const std::vector<std::string> CommandLine::path_arg_list = {"directories", "output", "template"};
const std::vector<std::string> CommandLine::multi_arg_list = {"exclude_fields", "format", "exclude"};
// The names a template cell may use inside ${}; parse_template refuses others.
const std::vector<std::string> CommandLine::searchable_list = {"cpuCores", "memory", "middleware", "dbType",
                                                               "osSystem", "ip",     "hostName",   "dbSize",
                                                               "dbObjs",   "db",     "codeLine"};

namespace {

// Validation runs before logging exists: its lines go straight to the
// terminal, on standard error with every other failure line.
void print_line(const std::string& text) { std::cerr << text << std::endl; }

// access() tests with the real user and group of the process, not the effective ones.
bool access_ok(const std::string& path, int mode) { return ::access(path.c_str(), mode) == 0; }

// The error_code overloads do not throw: a path that cannot be examined reads as absent here, and
// as the wrong kind in the two helpers below. Links are followed, so a link to a folder counts as
// a folder.
bool path_exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}
bool is_dir(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}
bool is_file(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Both database word patterns and the masking are fixed; compile them once.
const Regex& cli_db_pattern() {
  static const Regex re(R"(^(.*)@((?:[0-9]{1,3}\.){3}[0-9]{1,3}|localhost):(\d+):(\w+)$)");
  return re;
}
const Regex& conn_word_pattern() {
  // Looser than the pattern above: the host is anything without a colon, so host names pass, but
  // the user may not contain an @.
  static const Regex re(R"(([^@]+)@([^:]+):(\d+):(\w+))");
  return re;
}
const Regex& file_db_pattern() {
  // Asks for a connection word, exactly one space and then encr-passwd:, while the password after
  // the colon may be absent. It only tells whether the text has the right shape; get_db_conn_info
  // judges each pair.
  static const Regex re(R"(\S+@\S+:\S+:\S+ encr-passwd:\s*(?:\S*\s*)?)");
  return re;
}
const Regex& mask_pattern() {
  static const Regex re(R"((encr-passwd:)([^ ]*)(\s|$))");
  return re;
}

// Types keep the order in which they were first seen, and entries of one type the order of their
// arrival. Equal connections are not merged, so adding one twice lists it twice.
void add_connection(const std::string& type, const ConnectionEntry& entry) {
  for (auto& [name, entries] : CommandLine::database_config) {
    if (name == type) {
      entries.push_back(entry);
      return;
    }
  }
  CommandLine::database_config.push_back({type, {entry}});
}

// A message about a database specification: on the terminal now, and in the
// log as well once logging is up.
void report_db_problem(const std::string& text) { LoggerGenerator::error(text, LoggerGenerator::BOTH, true); }

}  // namespace

std::string ConfigValue::shown() const { return is_list ? py_list_repr(list) : text; }

// Works on the text alone: the path need not exist and links are not resolved. With /work as the
// current folder, "a/./b/../c" gives /work/a/c, and an empty path gives /work. Trailing slashes
// disappear.
std::string abspath(const std::string& path) {
  std::string full = path;
  if (full.empty() || full[0] != '/') {
    std::error_code ec;
    std::string cwd = fs::current_path(ec).string();
    full = cwd + "/" + full;
  }
  // POSIX keeps exactly two leading slashes, folds three or more to one.
  std::string lead = "/";
  // "//a" keeps its two slashes, while "///a" becomes "/a".
  if (full.size() >= 2 && full[1] == '/' && (full.size() == 2 || full[2] != '/')) lead = "//";
  std::vector<std::string> parts;
  std::stringstream stream(full);
  std::string part;
  while (std::getline(stream, part, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." at the root has nothing to remove and is dropped, so "/../a" gives "/a".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  return lead + join(parts, "/");
}

// True means not set. The text form counts as unset when its text is empty, the word form when it
// has no words, so callers may use db_config freely only after this returned false.
bool CommandLine::check_db_config() {
  if (!db_config) return true;
  return db_config->from_file ? db_config->text.empty() : db_config->words.empty();
}

// Looks a setting up by its dest name. An unknown name reads as unset, so a new option needs a
// line here before set_command_line can show it.
bool CommandLine::is_unset(const std::string& param) {
  if (param == "command") return check_command();
  if (param == "config") return check_config();
  if (param == "directories") return check_directories();
  if (param == "output") return check_output();
  if (param == "template") return check_template();
  if (param == "format") return check_format();
  if (param == "exclude_fields") return check_exclude_fields();
  if (param == "log_level") return check_log_level();
  if (param == "multi_node") return check_multi_node();
  if (param == "source") return check_source();
  if (param == "db_config") return check_db_config();
  if (param == "jobs") return check_jobs();
  if (param == "exclude") return check_exclude();
  if (param == "fail_on") return check_fail_on();
  return true;
}

// The dest strings given here are the keys parse_args reads back, so both must change together.
// The trailing true on --version sets stops_parsing, and --fail-on has no short form.
void CommandLine::add_options(ArgParser& parser) {
  parser.add_option({"-c", "--command", "command", Nargs::ONE, ArgType::TEXT, command_choices, "COMMAND"});
  parser.add_option({"-cf", "--config", "config", Nargs::ONE, ArgType::TEXT, {}, "CONFIG"});
  parser.add_option({"-d", "--directory", "directories", Nargs::ONE_OR_MORE, ArgType::TEXT, {}, "DIRECTORY"});
  parser.add_option({"-o", "--output", "output", Nargs::ONE, ArgType::TEXT, {}, "OUTPUT"});
  parser.add_option({"-t", "--template", "template", Nargs::ONE, ArgType::TEXT, {}, "TEMPLATE"});
  parser.add_option({"-f", "--format", "format", Nargs::ONE_OR_MORE, ArgType::TEXT, format_choices, "FORMAT"});
  parser.add_option({"-e", "--exclude-fields", "exclude_fields", Nargs::ONE_OR_MORE, ArgType::TEXT,
                     exclude_fields_choices, "EXCLUDE_FIELDS"});
  parser.add_option({"-l", "--log-level", "log_level", Nargs::ONE, ArgType::INT, log_level_choices, "LOG_LEVEL"});
  parser.add_option({"-v", "--version", "version", Nargs::FLAG, ArgType::TEXT, {}, "", true});
  parser.add_option({"-src", "--source", "source", Nargs::ONE_OR_MORE, ArgType::TEXT, {}, "SOURCE"});
  parser.add_option({"-mn", "--multi-node", "multi_node", Nargs::ONE, ArgType::TEXT, {}, "MULTI_NODE"});
  parser.add_option({"-db", "--db-config", "db_config", Nargs::ONE_OR_MORE, ArgType::TEXT, {}, "DB_CONFIG"});
  // No choices are listed because the range is checked later, by parse_jobs.
  parser.add_option({"-j", "--jobs", "jobs", Nargs::ONE, ArgType::INT, {}, "JOBS"});
  parser.add_option({"-x", "--exclude", "exclude", Nargs::ONE_OR_MORE, ArgType::TEXT, {}, "EXCLUDE"});
  parser.add_option({"", "--fail-on", "fail_on", Nargs::ONE, ArgType::TEXT, fail_on_choices, "FAIL_ON"});
}

// Accepts plain digits only, so "+4", "-1" and " 4" are refused. The limit of four characters
// comes before the conversion and keeps stoi from overflowing: "0008" gives 8, while "00008" is
// refused for its length.
std::optional<int> CommandLine::parse_jobs(const std::string& text) {
  if (text.empty() || text.size() > 4) return std::nullopt;
  for (const char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  const int value = std::stoi(text);
  if (value < 1 || value > MAX_JOBS) return std::nullopt;
  return value;
}

// Returns false once a problem has been printed; a default output folder that cannot be created
// throws instead. An option not given clears most fields, but log_level and jobs keep the value
// they had, which is one reason to call reset() between parses.
bool CommandLine::parse_args(const ParsedArgs& args) {
  auto text = [&](const char* dest) { return args.value(dest); };
  auto list = [&](const char* dest) -> std::optional<std::vector<std::string>> {
    if (!args.has(dest)) return std::nullopt;
    return args.values(dest);
  };
  command = text("command");
  config = text("config");
  directories = list("directories");
  output = text("output");
  template_file = text("template");
  format = list("format");
  exclude_fields = list("exclude_fields");
  // stoi relies on the parser having held this option to its choices, the digits 0 to 3.
  if (auto level = text("log_level")) log_level = std::stoi(*level);
  if (auto count = text("jobs")) {
    jobs = parse_jobs(*count);
    if (!jobs) {
      print_line("[ERROR] Jobs: " + *count + " is invalid. Enter a whole number from 1 to " +
                 std::to_string(MAX_JOBS) + ".");
      return false;
    }
  }
  source = list("source");
  exclude = list("exclude");
  fail_on = text("fail_on");
  if (!is_windows()) {
    multi_node = text("multi_node");
    if (args.has("db_config")) db_config = DbConfig{false, args.values("db_config"), ""};
  }
  // Set on every platform, even where the option's words were not taken over above.
  if (args.has("db_config")) is_used_db_command = true;

  // Must run before the defaults below: once they are filled in, a setting nobody gave can no
  // longer be told from one that was given.
  if (!parse_config()) return false;

  fs::path root = get_current_path();
  if (check_command()) command = "stmt";
  // Has to stand before the default for directories. After it the list would hold the program's
  // own folder, and a missing -d would go unnoticed.
  if (is_fleet()) {
    // Its inputs are earlier results, never this host's folders.
    if (check_directories()) {
      print_line("[ERROR] Directory: -c fleet needs the fleet folders or report zips to read (-d).");
      return false;
    }
    if (multi_node) {
      print_line("[ERROR] Multi-node: -c fleet reads results already made and scans no node; leave out -mn.");
      return false;
    }
  }
  if (check_directories()) directories = std::vector<std::string>{root.string()};
  // Only the default folder is created here; one named by the user must exist already, or
  // parse_output refuses it.
  if (check_output()) {
    output = (root / "report").string();
    std::error_code ec;
    // create_directory also returns false, with no error set, when the folder appeared in the
    // meantime. Testing ec as well lets that case pass and throws only on a real failure.
    if (!fs::exists(*output, ec) && !fs::create_directory(*output, ec) && ec)
      throw std::filesystem::filesystem_error("cannot create the output folder", *output, ec);
  }
  if (check_template()) template_file = (root / "template" / "stmt_template_default.csv").string();
  if (check_format()) format = format_defaults;
  if (check_log_level()) log_level = INFO_LEVEL;

  // Defaults were filled for every command, but only the options in the chosen list are checked.
  // An sbom run thus carries a template path that nobody opens here.
  const auto& checks = is_stmt() ? stmt_arg_list : is_fleet() ? fleet_arg_list : sbom_arg_list;
  for (const auto& param : checks) {
    bool ok = true;
    if (param == "directories") ok = is_fleet() ? parse_fleet_inputs() : parse_directories();
    else if (param == "output") ok = parse_output();
    else if (param == "template") ok = parse_template();
    else if (param == "source") ok = check_source() || parse_source();
    else if (param == "db_config") ok = parse_db_config();
    if (!ok) return false;
  }
  // Comes before set_command_line so that the recorded command shows the exclusions in the form
  // they finally take.
  parse_exclude();
  set_command_line();
  return true;
}

namespace {

// Absolute, checked, nested and duplicate paths removed.
bool normalise_folders(std::vector<std::string>& folders) {
  // For /a/b, /a, /a and /ab the result is /a and /ab: /a/b lies inside /a, the second /a is a
  // duplicate, and /ab does not begin with "/a/". The caller's list changes only when every folder
  // has passed its check.
  std::vector<std::string> absolute;
  for (const auto& folder : folders) {
    std::string path = abspath(folder);
    if (!check_path_option("Directory", path, true, R_OK)) return false;
    absolute.push_back(path);
  }
  std::vector<std::string> kept;
  for (const auto& path : absolute) {
    bool inside = false;
    for (const auto& other : absolute) {
      // Needed for the root: its prefix is "/" itself, so without this skip "/" would count as
      // lying inside itself and be dropped. Duplicates are left to the seen test below.
      if (other == path) continue;
      std::string prefix = other == "/" ? other : other + "/";
      if (starts_with(path, prefix)) inside = true;
    }
    if (inside) continue;
    bool seen = false;
    for (const auto& k : kept) seen = seen || k == path;
    if (!seen) kept.push_back(path);
  }
  folders = kept;
  return true;
}

}  // namespace

bool CommandLine::parse_directories() { return normalise_folders(*directories); }

// Each input may be a folder or a regular file, so the kind to check for is taken from the path
// itself. Only exact duplicates go; unlike normalise_folders, an input lying inside another is
// kept. The contents are not looked at.
bool CommandLine::parse_fleet_inputs() {
  std::vector<std::string> inputs;
  for (const auto& given : *directories) {
    std::string path = abspath(given);
    const bool folder = is_dir(path);
    if (!check_path_option("Directory", path, folder, R_OK)) return false;
    if (std::find(inputs.begin(), inputs.end(), path) == inputs.end()) inputs.push_back(path);
  }
  directories = inputs;
  return true;
}

// Dereferences source, so it may be called only when that is set; parse_args tests check_source()
// first.
bool CommandLine::parse_source() { return normalise_folders(*source); }

// Paths are made absolute like -d (they need not exist); patterns, and bare
// names such as node_modules, apply wherever the walk goes and stay as written.
void CommandLine::parse_exclude() {
  if (check_exclude()) return;
  // With /work as the current folder, "build/out" becomes /work/build/out. A trailing slash is
  // enough to make a name a path: "out/" becomes /work/out, while "out" stays a bare name.
  for (std::string& value : *exclude)
    if (!is_exclude_pattern(value) && value.find('/') != std::string::npos) value = abspath(value);
}

// Tests existence, then kind, then access, so the message names the most basic problem. Any mode
// other than plain R_OK gets the read or write wording.
bool check_path_option(const std::string& label, const std::string& path, bool folder, int mode) {
  const std::string head = "[ERROR] " + label + ": " + path;
  if (!path_exists(path)) {
    print_line(head + " does not exist.");
    return false;
  }
  if (folder ? !is_dir(path) : !is_file(path)) {
    print_line(head + (folder ? " is not a folder." : " is not a file."));
    return false;
  }
  if (!access_ok(path, mode)) {
    print_line(head + (mode == R_OK ? " cannot be read." : " cannot be read or written."));
    return false;
  }
  return true;
}

// The absolute path serves the check only; output itself stays as it was given.
bool CommandLine::parse_output() { return check_path_option("Output", abspath(*output), true, R_OK | W_OK); }

bool CommandLine::parse_template() {
  std::string path = abspath(*template_file);
  // Only read (here and by the statement writer): readable is enough.
  if (!check_path_option("Template", path, false, R_OK)) return false;
  if (!ends_with(path, ".csv")) {
    print_line("[ERROR] Template: The suffix of " + path + " is invalid. Use .csv as the suffix.");
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A failed open sets the fail flag without end of file, and that is what throws here. An empty
  // file gets past this test and is turned away by the row count below.
  if (!in.good() && !in.eof()) throw std::filesystem::filesystem_error("cannot read the template", path,
                                                                        std::make_error_code(std::errc::io_error));
  if (!is_valid_utf8(content)) {
    print_line("[ERROR] The template file has an incorrect encoding format. Please use UTF-8.");
    return false;
  }
  try {
    // The rows stay in csv_format after this call, so they are filled even when a later check
    // returns false.
    csv_format = read_csv(content, true);
  } catch (const CsvError& e) {
    print_line("[ERROR] Template: " + path + " cannot be read as CSV: " + e.what() +
               ". Modify the template and try again.");
    return false;
  }
  // With the test that follows, exactly two rows remain. The value row may be wider than the label
  // row, but not narrower.
  if (csv_format.size() > 2) {
    print_line(
        "[ERROR] The template file cannot contain more than 2 lines. The format is incorrect. Modify the template and "
        "try again.");
    return false;
  }
  // The statement needs a label row and a value row of the same width.
  if (csv_format.size() < 2 || csv_format[1].size() < csv_format[0].size()) {
    print_line(
        "[ERROR] The template file must contain 2 lines: the column names and, for each column, a value. The format "
        "is incorrect. Modify the template and try again.");
    return false;
  }
  // Only the value row is examined, and an empty cell is allowed. A cell must be one variable and
  // nothing else: "${ip}" has five characters, so substr(2, 2) yields "ip", and "${ ip }" passes
  // too since blanks are removed. "v${ip}" is refused, as is "${}", whose name is empty.
  for (const auto& cell : csv_format[1]) {
    if (cell.empty()) continue;
    if (starts_with(cell, "${") && ends_with(cell, "}") && cell.size() >= 3) {
      std::string inner = cell.substr(2, cell.size() - 3);
      std::string name = remove_whitespace(inner);
      bool known = false;
      for (const auto& var : searchable_list) known = known || var == name;
      if (!known) {
        print_line("[ERROR] Template file content: \"" + inner +
                   "\" is not an internal variable of searchable data. Modify the template and try again.");
        return false;
      }
      continue;
    }
    print_line("[ERROR] Template file content: \"" + cell +
               "\" must be identified using ${}. Modify the template and try again.");
    return false;
  }
  return true;
}

std::string CommandLine::mask_password_word(const std::string& word) {
  // A password word without the expected prefix is still a password.
  if (starts_with(word, "encr-passwd:")) return mask_db_config(word);
  return "******";
}

std::string CommandLine::mask_file_db_config(const std::string& text) {
  // Words alternate connection, password; every password word is hidden,
  // whatever its form, then the usual masking applies.
  std::string out;
  // Counts words from 0, so odd positions hold passwords. White space is copied as it stands:
  // "u@h:1:db secret" becomes "u@h:1:db ******".
  std::size_t position = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    while (i < text.size() && is_py_space(static_cast<unsigned char>(text[i]))) ++i;
    out.append(text, start, i - start);
    if (i >= text.size()) break;
    start = i;
    while (i < text.size() && !is_py_space(static_cast<unsigned char>(text[i]))) ++i;
    std::string word = text.substr(start, i - start);
    // A word that already has the prefix is left for mask_db_config, which keeps the prefix
    // visible. That last pass also hides a prefixed password standing in a connection's place.
    out += (position++ % 2 == 1 && !starts_with(word, "encr-passwd:")) ? "******" : word;
  }
  return mask_db_config(out);
}

// The replacement adds a space of its own after the white space it matched, so "encr-passwd:abc"
// comes out as "encr-passwd:****** " with a trailing blank. Text without the prefix passes through
// unchanged.
std::string CommandLine::mask_db_config(const std::string& text) {
  return mask_pattern().sub([](const RegexMatch& m) { return m.group(1) + "******" + m.group(3) + " "; }, text);
}

// Handles the connections given as plain words, which carry no password, so that field is stored
// empty. A malformed word is reported and skipped; the result is true in every case, since the run
// can go on without database data.
bool CommandLine::parse_db_config() {
  // check_db_config() has to come before the from_file test, because it is what rules out an empty
  // db_config.
  if (is_windows() || !has_db_command || check_db_config() || db_config->from_file) return true;
  for (const auto& word : db_config->words) {
    auto m = cli_db_pattern().match(word);
    if (!m) {
      report_db_problem("[ERROR] The format of database connection information " + mask_db_config(word) +
                        " is incorrect, and its database information will not be collected. The correct format is: "
                        "user@host:port:dabataseType");
      continue;
    }
    add_connection(m->group(4), ConnectionEntry{m->group(2), m->group(3), m->group(1), ""});
  }
  return true;
}

// Returns false only when get_db_conn_info cannot set up decryption. A wrong format costs just the
// database information, so it still returns true. Clearing has_db_command makes a later
// parse_db_config return at once.
bool CommandLine::validate_db_config(const std::string& value) {
  has_db_command = false;
  if (!file_db_pattern().match(value)) {
    print_line("[ERROR] The database configuration " + mask_file_db_config(value) +
               " is wrong and should be: user@host:port:databaseType encr-passwd:*****. Database information will "
               "not be collected.");
    return true;
  }
  const std::vector<std::string> words = py_split(value);
  std::size_t decrypt_failures = 0;
  if (!get_db_conn_info(words, &decrypt_failures)) return false;
  if (database_config.empty()) {
    // Say what failed: a password that cannot be decrypted is no format error.
    const std::size_t pairs = (words.size() + 1) / 2;
    std::string what = "format is incorrect";
    if (decrypt_failures > 0)
      what = decrypt_failures >= pairs ? "has a password that cannot be decrypted"
                                       : "format is incorrect or its password cannot be decrypted";
    LoggerGenerator::warn("[WARN] All database connection information " + what +
                              ", database information collection will be ignored",
                          LoggerGenerator::BOTH, true);
  }
  return true;
}

// Even words are connections, odd words their passwords. An entry is stored only when its password
// word is reached, so a last connection without one is not added. A bad pair is reported and the
// rest still read. decrypt_failures may be null; it is added to, not zeroed, so the caller sets
// the start value.
bool CommandLine::get_db_conn_info(const std::vector<std::string>& words, std::size_t* decrypt_failures) {
  // Closed again (the working key wiped) when this object goes.
  std::unique_ptr<PassphraseParse> passphrase;
  try {
    passphrase = std::make_unique<PassphraseParse>();
    passphrase->initialize();
  } catch (const std::exception& e) {
    // Without the key store no stored password can be read: the run stops.
    print_line(e.what());
    return false;
  }
  ConnectionEntry entry;
  std::string current_type;
  std::string current_desc;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (i % 2 == 0) {
      auto m = conn_word_pattern().match(word);
      if (!m) {
        report_db_problem("[ERROR] The format of " + mask_db_config(word) +
                          " is incorrect and the corresponding data information will no longer be collected.");
        // Together with the loop's own step this moves on by two, so the next word read is again a
        // connection.
        ++i;  // its password word goes with it
        continue;
      }
      entry.user = m->group(1);
      entry.host = m->group(2);
      entry.port = m->group(3);
      current_type = m->group(4);
      current_desc = word;
      continue;
    }
    auto colon = word.find(':');
    if (colon == std::string::npos) {
      report_db_problem("[ERROR] The password description " + mask_password_word(word) +
                        " is wrong and should be: encr-passwd:*****. Database information will not be collected for "
                        "it.");
      continue;
    }
    // Compares the whole part before the first colon, so a longer or shorter name is refused as
    // well.
    if (word.compare(0, colon, "encr-passwd") != 0) {
      report_db_problem("[ERROR] The password configuration format " + mask_password_word(word) +
                        " is wrong. It should be: encr-passwd. Database information will not be collected.");
      continue;
    }
    // Cuts at the first colon only; later colons belong to the password, so "encr-passwd:a:b"
    // yields "a:b".
    const std::string value = word.substr(colon + 1);
    // An empty password is not decrypted, and its connection is still added, with no password.
    if (!value.empty()) {
      try {
        entry.password = passphrase->decrypto_passphrase_method(value);
      } catch (const KavrinError& e) {
        report_db_problem("[ERROR] " + e.msg() + " of " + mask_db_config(current_desc) +
                          " and the corresponding database information will not be collected. You can use "
                          "'./velora kavrin -ec' to generate the correct encrypted password.");
        entry = ConnectionEntry{};
        if (decrypt_failures) ++*decrypt_failures;
        continue;
      }
    }
    add_connection(current_type, entry);
    // database_config holds its own copy by now, so the working one can be wiped before the entry
    // is used for the next pair.
    clear_secret(entry.password);
    entry = ConnectionEntry{};
  }
  return true;
}

// Built from the fields, not from the words typed, so it shows defaults and rewritten paths too.
// Options follow the order of the table; jobs is not in it and therefore does not appear.
void CommandLine::set_command_line() {
  static const std::vector<std::pair<std::string, std::string>> short_options = {
      {"command", "-c"},  {"config", "-cf"},         {"directories", "-d"}, {"output", "-o"},
      {"template", "-t"}, {"format", "-f"},          {"exclude_fields", "-e"}, {"log_level", "-l"},
      {"multi_node", "-mn"}, {"source", "-src"},     {"exclude", "-x"},       {"db_config", "-db"},
      {"fail_on", "--fail-on"}};
  std::vector<std::string> words;
  for (const auto& [param, flag] : short_options) {
    if (is_unset(param)) continue;
    // template and format have defaults under every command, so being set does not mean they
    // matter. These tests leave out what the chosen command does not use.
    if (is_sbom() && (param == "template" || param == "source")) continue;
    if (is_stmt() && (param == "format" || param == "exclude_fields")) continue;
    if (is_windows() && param == "db_config") continue;
    words.push_back(flag);
    auto add_list = [&](const std::vector<std::string>& values) { words.insert(words.end(), values.begin(), values.end()); };
    if (param == "command") words.push_back(*command);
    else if (param == "config") words.push_back(*config);
    else if (param == "directories") add_list(*directories);
    else if (param == "output") words.push_back(*output);
    else if (param == "template") words.push_back(*template_file);
    else if (param == "format") add_list(*format);
    else if (param == "exclude_fields") add_list(*exclude_fields);
    else if (param == "log_level") words.push_back(std::to_string(*log_level));
    else if (param == "multi_node") words.push_back(*multi_node);
    else if (param == "source") add_list(*source);
    else if (param == "exclude") add_list(*exclude);
    else if (param == "fail_on") words.push_back(*fail_on);
    else if (param == "db_config") {
      // Both forms are masked before they join the text, so command_line must not be filled from
      // db_config in any other way.
      if (db_config->from_file) words.push_back(mask_file_db_config(db_config->text));
      else
        for (const auto& word : db_config->words) words.push_back(mask_db_config(word));
    }
  }
  command_line = join(words, " ");
}

// add_connection only ever appends, so without this a second parse would still hold the
// connections of the first. has_db_command goes back to true, which lets parse_db_config work
// again after validate_db_config switched it off.
void CommandLine::reset() {
  command.reset();
  config.reset();
  directories.reset();
  output.reset();
  template_file.reset();
  format.reset();
  exclude_fields.reset();
  log_level.reset();
  jobs.reset();
  exclude.reset();
  fail_on.reset();
  multi_node.reset();
  source.reset();
  db_config.reset();
  command_line.clear();
  database_config.clear();
  has_db_command = true;
  is_used_db_command = false;
  csv_format.clear();
}

}  // namespace kavrin
