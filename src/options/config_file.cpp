// The configuration file: a first [command] section of key=value lines that
// fills what the command line left unset.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "base/install_facts.h"
#include "base/regex.h"
#include "base/text_util.h"
#include "error/os_error.h"
#include "options/command_line.h"

namespace kavrin {

namespace fs = std::filesystem;

namespace {

// Failure lines, on standard error like every other.
void print_line(const std::string& text) { std::cerr << text << std::endl; }

// Shown in messages only; the path opened by default is built from get_current_path() in
// parse_config.
const char* const template_hint = "./resources/kavrin_default.conf";

// Counts matches that do not overlap, as each search resumes behind the last hit: "a=b=c" holds
// "=" twice. The needle must not be empty, or the search would never advance past the end of the
// text.
std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + needle.size()))
    ++count;
  return count;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  for (const auto& entry : list)
    if (entry == item) return true;
  return false;
}

// Keeps the entries in file order, which is also the order in which validate_config_content
// reports errors. With "output=/a" and later "output=/b" one entry remains, holding /b, so /a is
// never validated.
void set_value(ConfigParams& params, const std::string& key, ConfigValue value) {
  // A repeated key keeps its first place and its last value.
  for (auto& [name, existing] : params) {
    if (name == key) {
      existing = std::move(value);
      return;
    }
  }
  params.emplace_back(key, std::move(value));
}

}  // namespace

// The default path is stored in config itself before validation, so from here on config counts as
// set. The path is made absolute again for reading because validate_config_file resolves only its
// own copy.
bool CommandLine::parse_config() {
  if (check_config()) config = (get_current_path() / "resources" / "kavrin_default.conf").string();
  if (!validate_config_file(*config)) return false;
  return parse_config_input(abspath(*config));
}

bool CommandLine::validate_config_file(const std::string& raw_path) {
  std::string path = abspath(raw_path);
  std::error_code ec;
  // Only read, never written: a readable file is enough, so that another user
  // can run a package that root installed.
  if (!check_path_option("Config", path, false, R_OK)) return false;
  if (!ends_with(path, ".conf")) {
    print_line("[ERROR] Config: The suffix of " + path + " is invalid. Use .conf as the suffix.");
    return false;
  }
  // On failure file_size sets ec and returns the largest value, so an error is not reported as an
  // empty file; opening the file comes next and raises its own error.
  if (fs::file_size(path, ec) == 0 && !ec) {
    print_line("[ERROR] Config: " + path + " is empty. Enter the content based on the template " +
               template_hint + " and try again.");
    return false;
  }
  return true;
}

bool CommandLine::parse_config_input(const std::string& path) {
  // Binary mode hands over the bytes unchanged for the encoding check; line endings are dealt with
  // later by split_universal_lines.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw OsError(errno, path);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw OsError(EIO, path);
  // Windows editors often save UTF-8 with a byte-order mark; it is no content.
  if (starts_with(content, "\xEF\xBB\xBF")) content.erase(0, 3);
  if (!is_valid_utf8(content)) {
    print_line("[ERROR] The configuration file has an incorrect encoding format. Please use UTF-8.");
    return false;
  }
  // The whole file is parsed and validated before write_config_param runs, so a bad last line does
  // not leave the earlier keys applied.
  auto [ok, params] = get_config_param(content);
  if (!ok || !validate_config_content(params)) return false;
  write_config_param(params);
  return true;
}

// Turns the text into key/value pairs without judging names or values; that is left to
// validate_config_content. On failure the message is already printed and the returned list is
// empty.
std::pair<bool, ConfigParams> CommandLine::get_config_param(const std::string& content) {
  ConfigParams params;
  bool header_seen = false;
  std::size_t number = 0;
  for (const auto& raw : split_universal_lines(content)) {
    // Counted before any line is skipped, so blank lines and comments are included and the number
    // in the message matches an editor's.
    ++number;
    std::string line = py_strip(raw);
    // Tested before the "=" rule, so a bracketed line is a header whatever it contains. "[stmt]"
    // loses its first and last character and becomes command=stmt; "[]" gives an empty command,
    // refused later if the command is still unset.
    if (starts_with(line, "[") && ends_with(line, "]")) {
      if (header_seen) break;  // only the first section counts
      header_seen = true;
      std::string name = line.substr(1);
      name.pop_back();
      set_value(params, "command", ConfigValue{false, name, {}});
      continue;
    }
    if (line.empty() || starts_with(line, "#")) continue;
    // A line needs exactly one "=", so "output=/a=b" is an error. A database specification may
    // contain further "=" signs, hence the second test.
    if (count_of(line, "=") == 1 || count_of(line, "db-config=") == 1) {
      if (!header_seen) {
        print_line(
            "[ERROR] The configuration file format is incorrect. Enter a command (ex. [stmt]) and then enter other "
            "command line parameters.");
        return {false, {}};
      }
      // Splits at the first "=", so "db-config=a=b" keeps "a=b" as its value. Blanks around the
      // sign stay: "jobs = 4" gives the key "jobs " and the value " 4".
      auto eq = line.find('=');
      std::string key = line.substr(0, eq);
      std::string value = line.substr(eq + 1);
      // Later lookups use the underscore spelling. Renaming before set_value also makes
      // "directory" and "directories" count as the same repeated key.
      if (key == "directory") key = "directories";
      else if (key == "exclude-fields") key = "exclude_fields";
      else if (key == "log-level") key = "log_level";
      else if (key == "db-config") key = "db_config";
      else if (key == "fail-on") key = "fail_on";
      if (key == "directories" || key == "source")
        set_value(params, key, ConfigValue{true, "", get_directory_param(value)});
      else
        set_value(params, key, ConfigValue{false, value, {}});
      continue;
    }
    print_line("[ERROR] Line " + std::to_string(number) +
               " in the configuration file is invalid. Enter the content in the correct format based on the "
               "template " + template_hint + ".");
    return {false, {}};
  }
  return {true, params};
}

// A value that starts and ends with a single quote is split between quoted paths, so paths may
// contain blanks; other values are split at whitespace.
std::vector<std::string> CommandLine::get_directory_param(const std::string& value) {
  if (value.size() >= 2 && starts_with(value, "'") && ends_with(value, "'")) {
    // 'A B' 'C': split where whitespace is followed by a quote.
    static const Regex split_at(R"(\s+(?='))");
    std::vector<std::string> pieces;
    std::size_t from = 0;
    // For 'A B' 'C' the blank before B is not followed by a quote and stays; the one before 'C is
    // the cut, leaving 'A B' and 'C', then A B and C once the quotes are removed.
    for (const auto& m : split_at.finditer(value)) {
      pieces.push_back(value.substr(from, m.start() - from));
      from = m.end();
    }
    pieces.push_back(value.substr(from));
    for (auto& piece : pieces) {
      if (starts_with(piece, "'")) piece.erase(0, 1);
      if (ends_with(piece, "'")) piece.pop_back();
      if (!is_windows()) std::erase(piece, '\\');
    }
    return pieces;
  }
  return py_split(value);
}

// A single text is checked as a list of one. An empty list would pass, but the caller has refused
// empty values by then.
bool CommandLine::check_abs_path(const std::string& key, const ConfigValue& value) {
  std::vector<std::string> paths = value.is_list ? value.list : std::vector<std::string>{value.text};
  for (const auto& path : paths) {
    if (!starts_with(path, "/")) {
      print_line("[ERROR] Configuration file content: \"" + key + "=" + path +
                 "\" is invalid. Enter an absolute path.");
      return false;
    }
  }
  return true;
}

bool CommandLine::check_choices(const std::string& key, const ConfigValue& value) {
  const std::vector<std::string>* choices = nullptr;
  if (key == "command") choices = &command_choices;
  else if (key == "format") choices = &format_choices;
  else if (key == "exclude_fields") choices = &exclude_fields_choices;
  else if (key == "log_level") choices = &log_level_choices;
  else if (key == "fail_on") choices = &fail_on_choices;
  // Keys without a fixed set of choices pass unchecked.
  if (!choices) return true;
  bool is_multi = contains(multi_arg_list, key);
  // Only keys in multi_arg_list are split; for the others the whole text, blanks included, must
  // equal one choice.
  std::vector<std::string> items = is_multi ? py_split(value.text) : std::vector<std::string>{value.text};
  for (const auto& item : items) {
    if (!contains(*choices, item)) {
      std::string shown = is_multi ? py_list_repr(items) : value.text;
      print_line("[ERROR] Configuration file content: \"" + key + "=" + shown +
                 "\" is invalid. Select a value from " + py_list_repr(*choices));
      return false;
    }
  }
  return true;
}

bool CommandLine::validate_config_content(const ConfigParams& params) {
  for (const auto& [key, value] : params) {
    // Names are checked even for parameters the command line has set, so an unknown key always
    // fails the file.
    if (!contains(args_list, key)) {
      print_line("[ERROR] Configuration file content: \"" + key + "=" + value.shown() +
                 "\" is not a command line parameter. Enter 'kavrin -h' to view the help information.");
      return false;
    }
    if (!is_unset(key)) continue;  // the command line wins
    // "output=" is an error, not a way of leaving the parameter unset.
    if (value.empty()) {
      print_line("[ERROR] Configuration file content: \"" + key + "=" + value.shown() +
                 "\" is invalid. Please enter the parameter value.");
      return false;
    }
    if (contains(path_arg_list, key) && !check_abs_path(key, value)) return false;
    if (!check_choices(key, value)) return false;
    if (key == "jobs" && !parse_jobs(value.text)) {
      print_line("[ERROR] Configuration file content: \"jobs=" + value.text +
                 "\" is invalid. Enter a whole number from 1 to " + std::to_string(MAX_JOBS) + ".");
      return false;
    }
    // On Windows the specification is only noted as used; elsewhere its content must pass
    // validation now.
    if (key == "db_config") {
      if (is_windows()) is_used_db_command = true;
      else if (!validate_db_config(value.text)) return false;
    }
  }
  return true;
}

// Relies on validate_config_content having accepted the same list: std::stoi, for one, throws on
// text that is not a number, and check_choices is what limits log_level beforehand.
void CommandLine::write_config_param(const ConfigParams& params) {
  for (const auto& [key, value] : params) {
    // Must match the skip in validate_config_content, since values skipped there were never
    // checked.
    if (!is_unset(key)) continue;
    if (key == "command") command = value.text;
    else if (key == "config") config = value.text;
    else if (key == "directories") directories = value.list;
    else if (key == "output") output = value.text;
    else if (key == "template") template_file = value.text;
    else if (key == "format") format = py_split(value.text);
    else if (key == "exclude_fields") exclude_fields = py_split(value.text);
    else if (key == "log_level") log_level = std::stoi(value.text);
    else if (key == "multi_node") multi_node = value.text;
    else if (key == "source") source = value.list;
    else if (key == "db_config") db_config = DbConfig{true, {}, value.text};
    else if (key == "jobs") jobs = parse_jobs(value.text);
    else if (key == "exclude") exclude = py_split(value.text);
    else if (key == "fail_on") fail_on = value.text;
  }
}

}  // namespace kavrin
