#pragma once
// The one way the scanner starts external commands: posix_spawn, an argument
// vector (never a shell), captured output, optional time limit.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kavrin {

struct ProcessResult {
  bool started = false;     // false: the command could not be started (see spawn_errno)
  int spawn_errno = 0;      // errno of the failed start (ENOENT for a missing command)
  bool exited = false;      // ended by exit(); exit_status is valid
  int exit_status = -1;
  int term_signal = 0;      // signal that ended it, when not exited
  bool timed_out = false;   // the time limit was hit and the process group was killed
  std::string out;          // standard output, raw bytes
  std::string err;          // standard error, raw bytes

  bool ok() const { return started && exited && exit_status == 0; }
};

struct ProcessOptions {
  std::optional<std::chrono::milliseconds> timeout;  // none: wait as long as it takes
  std::optional<std::string> stdin_data;             // none: standard input is /dev/null
};

// What a shell's "command -v" finds, without a shell: a name holding a slash
// is itself when it is an executable file; a bare name is the first executable
// file of that name in a folder of PATH (an empty entry is the current folder).
std::optional<std::string> find_program(const std::string& name);

// argv[0] is looked up on PATH when it holds no slash. The child runs in its
// own process group with default signal dispositions and an empty signal mask.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// The time limit of every host command a scan starts for facts (dpkg, rpm,
// lshw, kmod, modinfo, readelf, nm, du, uname, lscpu, which, file): one hung
// command must cost the scan this long at most, never the whole run.
std::chrono::milliseconds command_time_limit();
// Tests shorten it; a limit of zero or less restores the default.
void set_command_time_limit(std::chrono::milliseconds limit);
// run_process with command_time_limit() as its time limit.
ProcessResult run_limited_process(const std::vector<std::string>& argv);
// The warning for a command stopped at its limit: names the command and the limit.
std::string time_limit_text(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

// Kills the process groups of every command still running (used when the
// scanner is interrupted, so that no child outlives it).
void kill_running_processes();

}  // namespace kavrin
