// The scanner's entry point: argument fix-up, early requests (help,
// password encryption, version), validation, the scan, and exit statuses.
#include <fcntl.h>
#include <pthread.h>
#include <string.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "base/install_facts.h"
#include "base/process_runner.h"
#include "base/secret_prompt.h"
#include "error/kavrin_error.h"
#include "error/os_error.h"
#include "log/logger_generator.h"
#include "multi_node/worker_process.h"
#include "options/arg_parser.h"
#include "options/command_line.h"
#include "passphrase/passphrase_parse.h"
#include "scan/run_claim.h"
#include "scan/fleet_run.h"
#include "scan/scan_kavrin.h"

namespace kavrin {
namespace {

namespace fs = std::filesystem;

std::time_t report_time = 0;

// Set by the signal watcher: from then on only it may end the process, so
// that a main thread finishing its work cannot exit 0 under the clean-up.
std::atomic<bool> interrupted{false};
std::atomic<std::thread::id> watcher_id;

[[noreturn]] void finish(int status) {
  if (interrupted && std::this_thread::get_id() != watcher_id)
    for (;;) pause();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  _exit(status);
}

fs::path get_help_file() {
  return get_current_path() / "resources" / (is_windows() ? "kavrin_help_windows.txt" : "kavrin_help_linux.txt");
}

std::string read_kavrin_help() {
  fs::path path = get_help_file();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "[ERROR] Read kavrin help error: " << os_error_text(errno, path.string()) << std::endl;
    return "";
  }
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void del_tmp_file() {
  // Only the folder this run claimed: one of the same name may belong to a
  // run started in the same second.
  if (!is_windows()) release_temp_folder();
  if (CommandLine::multi_node) MultiDataLoader::del_multi_tmp();
}

// Names what is left of this run's report, so that a failed run never
// leaves files nobody knows are incomplete. With nothing left, says so only
// when asked (a failed write), else nothing.
std::string kept_report_text(bool say_none) {
  const std::string none = say_none ? "No report was kept." : "";
  const std::string& folder = report_path();
  if (folder.empty()) return none;
  std::error_code ec;
  const bool zip = fs::exists(folder + ".zip", ec);
  std::vector<std::string> names;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  if (ec && ec != std::errc::no_such_file_or_directory) return "The report folder " + folder + " is left as it is.";
  std::sort(names.begin(), names.end());
  if (names.empty()) {
    ::rmdir(folder.c_str());
    return zip ? "Kept: " + folder + ".zip." : none;
  }
  std::string text = "The report is incomplete. Kept in " + folder + ": ";
  for (std::size_t i = 0; i < names.size(); ++i) text += (i ? ", " : "") + names[i];
  text += zip ? "; and " + folder + ".zip." : "; no report zip.";
  return text;
}

// An interrupted run removes what it had begun to write. A report already
// complete stays: the interrupt came after the work.
std::string remove_partial_report() {
  const std::string& folder = report_path();
  if (folder.empty() || report_complete()) return "";
  std::error_code ec;
  // The zip being written lies beside it as "<folder>.zip.XXXXXX" until it
  // is complete; the folder's name is this run's own, and so is that one.
  const fs::path zip(folder + ".zip");
  const std::string in_progress = zip.filename().string() + ".";
  for (int attempt = 0; attempt < 2; ++attempt) {
    ec.clear();
    fs::remove_all(folder, ec);
    std::error_code zip_ec;
    fs::remove(zip, zip_ec);
    std::error_code list_ec;
    for (fs::directory_iterator it(zip.parent_path(), list_ec), end; !list_ec && it != end; it.increment(list_ec))
      if (it->path().filename().string().starts_with(in_progress) && !it->is_directory(zip_ec))
        fs::remove(it->path(), zip_ec);
    if (!ec && zip_ec) ec = zip_ec;
    if (!ec) return "";
  }
  return "The partial report " + folder + " could not be removed (" + ec.message() + "); it is incomplete.";
}

// Started with a standard descriptor closed (cron, daemons), the next file
// opened would take its number: a pipe or the log would then receive what is
// meant for the terminal. Runs before any other constructor opens a file.
__attribute__((constructor(101))) void open_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened < 0) _exit(1);
    // The lowest free number is taken, so this is fd unless a lower one was closed too.
    if (opened != fd) {
      if (::dup2(opened, fd) < 0) _exit(1);
      ::close(opened);
    }
  }
}

// The run's failure line: bare on the terminal, as the start-up failures
// are, and in the log when it can still be written (a full disk may hold
// the log too).
void report_os_failure(const std::system_error& e) {
  LoggerGenerator::error(os_error_reason(e), LoggerGenerator::LOG_FILE, true);
}

void clean_up() {
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      del_tmp_file();
      break;
    } catch (const std::system_error&) {
      // tried once more, then left as it is
    }
  }
}

// The failure exit: temporary folders removed, what is left of the report
// said, status 1.
[[noreturn]] void handle_kavrin_exit(bool output_failed = false) {
  clean_up();
  const std::string kept = kept_report_text(output_failed);
  if (!kept.empty()) LoggerGenerator::warn(kept, LoggerGenerator::LOG_FILE, true);
  finish(1);
}

// SIGINT, SIGTERM and SIGHUP only wake a watcher thread through a pipe, so the
// clean-up runs promptly whatever the main thread is waiting for, and
// whichever thread the signal lands on.
int signal_pipe[2] = {-1, -1};

extern "C" void on_signal(int sig) {
  unsigned char byte = static_cast<unsigned char>(sig);
  int saved = errno;
  (void)!::write(signal_pipe[1], &byte, 1);
  errno = saved;
}

void start_signal_thread() {
  if (pipe2(signal_pipe, O_CLOEXEC) != 0) throw OsError(errno, "pipe");
  std::thread watcher([] {
    unsigned char byte = 0;
    while (::read(signal_pipe[0], &byte, 1) != 1) {
    }
    interrupted = true;
    restore_terminal();
    kill_running_processes();
    clean_up();
    const std::string left = remove_partial_report();
    if (!left.empty()) LoggerGenerator::warn(left, LoggerGenerator::LOG_FILE, true);
    LoggerGenerator::error("Interrupted.", LoggerGenerator::LOG_FILE, true);
    finish(1);
  });
  watcher_id = watcher.get_id();
  watcher.detach();
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A closed terminal or ssh session ends the run the same way, unless we
  // were started to outlive it (nohup).
  struct sigaction hangup {};
  sigaction(SIGHUP, &action, &hangup);
  if (hangup.sa_handler == SIG_IGN) sigaction(SIGHUP, &hangup, nullptr);
}

// The typed password is wiped however the dialogue ends.
struct ClearOnExit {
  std::string& secret;
  ~ClearOnExit() { clear_secret(secret); }
};

void encrypt_pass() {
  std::string password =
      read_secret("please enter the password(the password must contain a maximum of 32 characters):");
  ClearOnExit clear_password{password};
  if (password.empty()) {
    LoggerGenerator::info("the password can't be empty", LoggerGenerator::TERMINAL, true);
    return;
  }
  std::string encrypted;
  try {
    PassphraseParse passphrase;
    encrypted = passphrase.encrypt_passphrase_method(password);
  } catch (const KavrinError& e) {
    LoggerGenerator::error(e.msg(), LoggerGenerator::TERMINAL, true);
    return;
  } catch (const std::system_error&) {
    throw KavrinError("abnormal exit");
  }
  clear_secret(password);
  // The answer of the dialogue: on standard output, where a script reads it;
  // its notices and errors went to standard error with every other message.
  std::cout << "encrypted password:\n" << encrypted << std::endl;
}

void print_help_text(ArgParser& parser, const std::vector<std::string>& words) {
  parser.add_option({"-h", "--help", "help", Nargs::FLAG, ArgType::TEXT, {}, ""});
  if (parser.parse_known_flags(words).has("help")) {
    std::cout << read_kavrin_help() << std::endl;
    finish(1);
  }
}

bool vault_pass(ArgParser& parser, const std::vector<std::string>& words) {
  if (is_windows()) return false;
  parser.add_option({"-ec", "--encipher", "encipher", Nargs::FLAG, ArgType::TEXT, {}, ""});
  if (!parser.parse_known_flags(words).has("encipher")) return false;
  encrypt_pass();
  return true;
}

int run(int argc, char** argv) {
  report_time = std::time(nullptr);
  setenv("LD_LIBRARY_PATH", "", 1);
  // A reader that went away (a pipe into head, a closed terminal) must not end
  // the scan: writes to it then fail and the logger stops writing there.
  // External commands are started with every signal at its default again.
  ::signal(SIGPIPE, SIG_IGN);
  start_signal_thread();

  std::vector<std::string> args(argv, argv + argc);
  // The launcher hands the first option over in slot 0.
  if (!is_windows() && !args.empty() && !args[0].empty()) args.insert(args.begin(), "kavrin");
  std::vector<std::string> words;
  if (args.size() > 1) words.assign(args.begin() + 1, args.end());

  ArgParser parser("kavrin");
  print_help_text(parser, words);
  try {
    if (vault_pass(parser, words)) return 0;
  } catch (const KavrinError& e) {
    std::cerr << e.msg() << std::endl;
    return 1;
  }

  CommandLine::add_options(parser);
  ParsedArgs parsed;
  try {
    parsed = parser.parse(words);
  } catch (const ArgParseError& e) {
    std::cerr << parser.usage() << "\n" << parser.error_text(e.what()) << std::endl;
    return 2;
  }
  if (parsed.stopped_by() == "version") {
    std::cout << KAVRIN_VERSION << std::endl;
    return 0;
  }
  if (!CommandLine::parse_args(parsed)) return 1;

  try {
    if (CommandLine::is_fleet()) {
      if (!start_fleet_report(report_time)) return 1;
      return fleet_findings_reached() ? CommandLine::FINDINGS_STATUS : 0;
    }
    // Its reason is already printed when the start-up failed.
    if (!start_scan_kavrin(report_time)) return 1;
    if (findings_reached()) return CommandLine::FINDINGS_STATUS;
  } catch (const KavrinError& e) {
    LoggerGenerator::error(e.msg(), LoggerGenerator::BOTH);
    handle_kavrin_exit();
  } catch (const std::system_error& e) {
    // A full disk, a quota or a read-only file system under the report or
    // temporary folder: said once, with the path, as the run ends.
    report_os_failure(e);
    handle_kavrin_exit(true);
  } catch (const std::exception& e) {
    std::cerr << "kavrin: " << e.what() << std::endl;
    handle_kavrin_exit();
  }
  return 0;
}

}  // namespace
}  // namespace kavrin

int main(int argc, char** argv) {
  // Without TZ, glibc looks at /etc/localtime again on every local-time
  // conversion, and libzip converts the time of every member it lists. The
  // same file, named, is read once; the zone stays the same.
  if (std::getenv("TZ") == nullptr) ::setenv("TZ", ":/etc/localtime", 0);
  int status = 1;
  try {
    status = kavrin::run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "kavrin: " << e.what() << std::endl;
    status = 1;
  }
  kavrin::finish(status);
}
