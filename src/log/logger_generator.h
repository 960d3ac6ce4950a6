#pragma once
// The one logging facade. Every message names its target: 0 log file,
// 1 terminal, 2 both. Silent until set_log_level, except always-show prints.
// A message is one line on every destination: its control characters are
// escaped (escape_control_characters), so a name read from a scanned file
// cannot add a line or move the cursor; text of several lines is logged a
// line a call.
//
// Thread safety: one mutex serialises every message, and each line reaches
// each destination in a single write(2), so lines of several threads never
// mix. Terminal lines go straight to standard error (file descriptor 2), after
// std::cout and stdio's stdout have been flushed, so they keep their place
// among what the process printed through either; standard output is left to
// the answer of a run. Other code printing to standard output should use
// std::cout or stdio and leave std::ios::sync_with_stdio on.
#include <filesystem>
#include <string>
#include <string_view>

namespace kavrin {

class LoggerGenerator {
 public:
  static constexpr int DEBUG = 0;
  static constexpr int INFO = 1;
  static constexpr int WARNING = 2;
  static constexpr int ERROR = 3;

  static constexpr int LOG_FILE = 0;
  static constexpr int TERMINAL = 1;
  static constexpr int BOTH = 2;  // "terminal" is standard error

  LoggerGenerator() = delete;

  // time_str: the 14-digit formatted report time. False (and nothing changed)
  // for a level outside 0..3. Throws std::system_error when the log folder or
  // file cannot be created.
  static bool set_log_level(int level, const std::string& time_str);

  static void error(std::string_view message, int output_plat = LOG_FILE, bool show_on_terminal_forever = false);
  static void info(std::string_view message, int output_plat = LOG_FILE, bool show_on_terminal_forever = false);
  static void warn(std::string_view message, int output_plat = LOG_FILE, bool show_on_terminal_forever = false);
  static void debug(std::string_view message, int output_plat = LOG_FILE, bool show_on_terminal_forever = false);

  // A status line for long work, shown only when standard error is a
  // terminal, whatever the level: it rewrites itself in
  // place, is cut to the terminal's width, and is cleared before the next
  // line any logger call prints. Elsewhere (files, pipes) nothing is written.
  static void show_progress(std::string_view text);
  static void clear_progress();

  static bool is_set_up();
  static std::string log_file_with_timestamp();

  // Tests: back to "not set up"; the log folder defaults to <install root>/logs.
  static void reset();
  static void set_log_folder(const std::filesystem::path& folder);
};

}  // namespace kavrin
