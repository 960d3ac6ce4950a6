#include "log/logger_generator.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "base/install_facts.h"
#include "base/text_util.h"
#include "base/unique_fd.h"
#include "error/os_error.h"

namespace kavrin {

namespace {

struct LoggerState {
  std::mutex mutex;
  bool set_up = false;
  int threshold = LoggerGenerator::INFO;
  std::optional<std::filesystem::path> folder;  // none: <install root>/logs
  std::string log_file;
  UniqueFd file;
  bool progress_shown = false;  // a status line without its newline is on the terminal
};

LoggerState& state() {
  static LoggerState s;
  return s;
}

// One write() per line where the system allows it, so that a line is never
// split by another writer of the same file or terminal. The errno of a
// failed write, else 0.
int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;  // a logger has nowhere to report its own failure
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Set once the terminal's reader has gone (a pipe into head): the scan goes
// on, its lines still reach the log file, and nothing more is sent there.
std::atomic<bool> terminal_closed{false};

// Back to the start of the line and erase it.
constexpr std::string_view CLEAR_LINE = "\r\033[K";

// Log lines go to standard error, so that standard output keeps only the
// answer of a run (its summary). Whatever the process printed through
// std::cout or stdio must come out before the line, which bypasses their
// buffers: on a terminal both streams meet. A status line is cleared first,
// in the same write.
void write_terminal(std::string_view data) {
  if (terminal_closed) return;
  std::cout.flush();
  std::fflush(stdout);
  LoggerState& s = state();
  int failure = 0;
  if (s.progress_shown) {
    std::string whole(CLEAR_LINE);
    whole.append(data);
    s.progress_shown = false;
    failure = write_all(STDERR_FILENO, whole);
  } else {
    failure = write_all(STDERR_FILENO, data);
  }
  if (failure == EPIPE) terminal_closed = true;
}

std::size_t terminal_width() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// The text as one terminal line: control characters escaped (a file name may
// hold escape sequences), cut short of the last column at a character
// boundary, so it never wraps and "\r" reaches its start.
std::string status_text(std::string_view text, std::size_t width) {
  const std::string shown = escape_control_characters(text);
  std::string out;
  std::size_t columns = 0;
  const std::size_t limit = width > 1 ? width - 1 : 1;
  for (std::size_t i = 0; i < shown.size();) {
    const auto byte = static_cast<unsigned char>(shown[i]);
    std::size_t length = 1;
    if (byte >= 0xc0) length = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : 2;
    if (columns + 1 > limit) break;
    out.append(shown.substr(i, length));
    ++columns;
    i += length;
  }
  return out;
}

// The message as written: whatever it quotes from scanned files cannot add a
// line or reach the terminal as a control sequence. Line feeds that end it
// are the program's own blank lines after it and stay.
std::string shown_message(std::string_view message) {
  std::size_t end = message.size();
  while (end > 0 && message[end - 1] == '\n') --end;
  std::string shown = escape_control_characters(message.substr(0, end));
  shown.append(message.size() - end, '\n');
  return shown;
}

const char* level_name(int level) {
  switch (level) {
    case LoggerGenerator::DEBUG:
      return "DEBUG";
    case LoggerGenerator::INFO:
      return "INFO";
    case LoggerGenerator::WARNING:
      return "WARNING";
    default:
      return "ERROR";
  }
}

// "[2024-01-31 23:59:59,123] [LEVEL] message\n" in local time, the message
// with its control characters escaped.
std::string format_line(int level, std::string_view message, std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  char millis_text[8];
  std::snprintf(millis_text, sizeof millis_text, ",%03d", static_cast<int>(millis));

  std::string line;
  line.reserve(message.size() + 48);
  line.append("[").append(stamp).append(millis_text).append("] [").append(level_name(level)).append("] ");
  line.append(shown_message(message)).append("\n");
  return line;
}

void log_at(int level, std::string_view message, int output_plat, bool show_on_terminal_forever) {
  // The time is that of the call, not of getting the lock.
  const auto now = std::chrono::system_clock::now();
  LoggerState& s = state();
  std::lock_guard lock(s.mutex);
  if (show_on_terminal_forever) {
    std::string bare = shown_message(message);
    bare += '\n';
    write_terminal(bare);
    output_plat = LoggerGenerator::LOG_FILE;
  }
  if (!s.set_up || level < s.threshold) return;
  const std::string line = format_line(level, message, now);
  if (output_plat == LoggerGenerator::TERMINAL || output_plat == LoggerGenerator::BOTH) write_terminal(line);
  // Any other target is taken as the default, the log file.
  if (output_plat != LoggerGenerator::TERMINAL) write_all(s.file.get(), line);
}

}  // namespace

void LoggerGenerator::show_progress(std::string_view text) {
  LoggerState& s = state();
  std::lock_guard lock(s.mutex);
  // Shown whatever the level: a quiet run still shows that it works.
  if (!s.set_up || terminal_closed || ::isatty(STDERR_FILENO) != 1) return;
  std::cout.flush();
  std::fflush(stdout);
  std::string line(CLEAR_LINE);
  line += status_text(text, terminal_width());
  write_all(STDERR_FILENO, line);
  s.progress_shown = true;
}

void LoggerGenerator::clear_progress() {
  LoggerState& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.progress_shown) return;
  s.progress_shown = false;
  write_all(STDERR_FILENO, CLEAR_LINE);
}

bool LoggerGenerator::set_log_level(int level, const std::string& time_str) {
  if (level < DEBUG || level > ERROR) return false;

  LoggerState& s = state();
  std::filesystem::path folder;
  {
    std::lock_guard lock(s.mutex);
    folder = s.folder ? *s.folder : get_current_path() / "logs";
  }

  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) throw OsError(ec.value(), folder.string());

  // A run started in the same second has its own file: a taken name gets a
  // suffix, never a second writer.
  std::filesystem::path path;
  UniqueFd file;
  for (int n = 1; !file.open(); ++n) {
    path = folder / ("kavrin_log_" + time_str + (n == 1 ? "" : "_" + std::to_string(n)) + ".log");
    file = UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file.open() && (errno != EEXIST || n >= 10000)) throw OsError(errno, path.string());
  }
  if (::fchmod(file.get(), 0600) != 0)
    throw OsError(errno, path.string());

  std::lock_guard lock(s.mutex);
  s.file = std::move(file);
  s.log_file = path.string();
  s.threshold = level;
  s.set_up = true;
  return true;
}

void LoggerGenerator::error(std::string_view message, int output_plat, bool show_on_terminal_forever) {
  log_at(ERROR, message, output_plat, show_on_terminal_forever);
}

void LoggerGenerator::info(std::string_view message, int output_plat, bool show_on_terminal_forever) {
  log_at(INFO, message, output_plat, show_on_terminal_forever);
}

void LoggerGenerator::warn(std::string_view message, int output_plat, bool show_on_terminal_forever) {
  log_at(WARNING, message, output_plat, show_on_terminal_forever);
}

void LoggerGenerator::debug(std::string_view message, int output_plat, bool show_on_terminal_forever) {
  log_at(DEBUG, message, output_plat, show_on_terminal_forever);
}

bool LoggerGenerator::is_set_up() {
  LoggerState& s = state();
  std::lock_guard lock(s.mutex);
  return s.set_up;
}

std::string LoggerGenerator::log_file_with_timestamp() {
  LoggerState& s = state();
  std::lock_guard lock(s.mutex);
  return s.log_file;
}

void LoggerGenerator::reset() {
  LoggerState& s = state();
  std::lock_guard lock(s.mutex);
  s.set_up = false;
  s.threshold = INFO;
  s.progress_shown = false;
  s.folder.reset();
  s.log_file.clear();
  s.file = UniqueFd();
  terminal_closed = false;
}

void LoggerGenerator::set_log_folder(const std::filesystem::path& folder) {
  LoggerState& s = state();
  std::lock_guard lock(s.mutex);
  s.folder = folder;
}

}  // namespace kavrin
