#pragma once
// The scanner's options as process-wide state: filled once from the command
// line, the configuration file and the defaults, then only read.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/csv.h"
#include "options/arg_parser.h"

namespace kavrin {

struct ConnectionEntry {
  std::string host;
  std::string port;
  std::string user;
  std::string password;  // plain text after decryption; empty until known
};

// A database specification: words from the command line, or one text from
// the configuration file.
struct DbConfig {
  bool from_file = false;
  std::vector<std::string> words;
  std::string text;
};

// A value recorded from the configuration file: a text, or a list of texts
// for directories and source.
struct ConfigValue {
  bool is_list = false;
  std::string text;
  std::vector<std::string> list;
  bool empty() const { return is_list ? list.empty() : text.empty(); }
  std::string shown() const;  // as it appears in messages
};
using ConfigParams = std::vector<std::pair<std::string, ConfigValue>>;

class CommandLine {
 public:
  CommandLine() = delete;

  static constexpr int DEBUG_LEVEL = 0;
  static constexpr int INFO_LEVEL = 1;
  static constexpr int WARNING_LEVEL = 2;
  static constexpr int ERROR_LEVEL = 3;

  static const std::vector<std::string> command_choices;
  static const std::vector<std::string> format_choices;
  static const std::vector<std::string> format_defaults;  // without -f: the two reports of old
  static const std::vector<std::string> exclude_fields_choices;
  static const std::vector<std::string> log_level_choices;
  static const std::vector<std::string> fail_on_choices;
  static const std::vector<std::string> args_list;
  static const std::vector<std::string> stmt_arg_list;
  static const std::vector<std::string> sbom_arg_list;
  static const std::vector<std::string> fleet_arg_list;
  static const std::vector<std::string> path_arg_list;
  static const std::vector<std::string> multi_arg_list;
  static const std::vector<std::string> searchable_list;

  // --- state (unset: nullopt, or empty where the parameter allows it) ---
  static inline std::optional<std::string> command;
  static inline std::optional<std::string> config;
  static inline std::optional<std::vector<std::string>> directories;
  static inline std::optional<std::string> output;
  static inline std::optional<std::string> template_file;  // the "template" parameter
  static inline std::optional<std::vector<std::string>> format;
  static inline std::optional<std::vector<std::string>> exclude_fields;
  static inline std::optional<int> log_level;
  static inline std::optional<std::string> multi_node;
  static inline std::optional<std::vector<std::string>> source;
  static inline std::optional<DbConfig> db_config;
  // Archives the Java analysis works on at once; unset: one per usable core.
  static inline std::optional<int> jobs;
  // Folders and files every walk leaves out (-x): absolute paths, or glob
  // patterns kept as written (base/walk_policy.h applies them).
  static inline std::optional<std::vector<std::string>> exclude;
  static constexpr int MAX_JOBS = 256;
  // --fail-on: the verdict from which on the run ends with FINDINGS_STATUS
  // ("incompatible", or "validate": to be confirmed or worse); unset: never.
  static inline std::optional<std::string> fail_on;
  static constexpr int FINDINGS_STATUS = 3;

  static inline std::string command_line;
  // Database type -> connection entries, types in first-use order.
  static inline std::vector<std::pair<std::string, std::vector<ConnectionEntry>>> database_config;
  static inline bool has_db_command = true;
  static inline bool is_used_db_command = false;
  static inline std::vector<CsvRow> csv_format;

  // --- options and the whole validation sequence ---
  static void add_options(ArgParser& parser);
  static bool parse_args(const ParsedArgs& args);
  static bool is_sbom() { return command && *command == "sbom"; }
  static bool is_stmt() { return command && *command == "stmt"; }
  // One report of earlier scans (-d: fleet folders, report zips, stmt.csv).
  static bool is_fleet() { return command && *command == "fleet"; }

  // Unset predicates: true when the parameter is unset.
  static bool check_command() { return !command || command->empty(); }
  static bool check_config() { return !config || config->empty(); }
  static bool check_directories() { return !directories || directories->empty(); }
  static bool check_output() { return !output || output->empty(); }
  static bool check_template() { return !template_file || template_file->empty(); }
  static bool check_format() { return !format || format->empty(); }
  static bool check_exclude_fields() { return !exclude_fields || exclude_fields->empty(); }
  static bool check_log_level() { return !log_level.has_value(); }
  static bool check_multi_node() { return !multi_node.has_value(); }
  static bool check_source() { return !source || source->empty(); }
  static bool check_db_config();
  static bool check_jobs() { return !jobs.has_value(); }
  static bool check_exclude() { return !exclude || exclude->empty(); }
  static bool check_fail_on() { return !fail_on || fail_on->empty(); }
  // A whole number from 1 to MAX_JOBS, else none.
  static std::optional<int> parse_jobs(const std::string& text);
  static bool is_unset(const std::string& param);

  // --- checks ---
  static bool parse_directories();
  static bool parse_source();
  // -c fleet: each input an existing, readable folder or file, made absolute.
  static bool parse_fleet_inputs();
  static void parse_exclude();
  static bool parse_output();
  static bool parse_template();
  static bool parse_db_config();
  static bool validate_db_config(const std::string& value);
  // decrypt_failures (when given) counts the entries dropped because their
  // password could not be decrypted.
  static bool get_db_conn_info(const std::vector<std::string>& words, std::size_t* decrypt_failures = nullptr);
  static void set_command_line();

  // --- configuration file ---
  static bool parse_config();
  static bool validate_config_file(const std::string& path);
  static bool parse_config_input(const std::string& path);
  static std::pair<bool, ConfigParams> get_config_param(const std::string& content);
  static std::vector<std::string> get_directory_param(const std::string& value);
  static bool validate_config_content(const ConfigParams& params);
  static bool check_abs_path(const std::string& key, const ConfigValue& value);
  static bool check_choices(const std::string& key, const ConfigValue& value);
  static void write_config_param(const ConfigParams& params);

  // Encrypted passwords in a database specification become six asterisks.
  static std::string mask_db_config(const std::string& text);
  // A configuration-file specification with every password word hidden,
  // also one written without the "encr-passwd:" prefix.
  static std::string mask_file_db_config(const std::string& text);
  static std::string mask_password_word(const std::string& word);

  static void reset();
};

// The checks every path option passes: it exists, is a folder (or a file),
// and grants the access; else one "[ERROR] {label}: {path} ..." line.
bool check_path_option(const std::string& label, const std::string& path, bool folder, int mode);

// os.path.abspath: absolute against the working directory, "." and ".."
// resolved lexically, links not followed.
std::string abspath(const std::string& path);

}  // namespace kavrin
