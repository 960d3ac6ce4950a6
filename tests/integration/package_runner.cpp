#include "package_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>

namespace kavrin::test {

namespace fs = std::filesystem;

std::string report_text(const std::filesystem::path& out_dir, const std::string& name) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(out_dir, ec))
    if (entry.is_directory() && std::filesystem::exists(entry.path() / name)) {
      const std::string text = read_file(entry.path() / name);
      return text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text;
    }
  return "";
}

std::string summary_of(const RunResult& r) {
  const std::string marker = "Start to execute the command: ./velora kavrin ";
  for (const auto& line : r.err_lines()) {
    auto at = line.find(marker);
    if (at != std::string::npos) return line.substr(at + marker.size());
  }
  return "<no summary>";
}

std::vector<WrittenText> texts_a_scan_wrote(const fs::path& report_folder, const PackageCopy& package,
                                            const RunResult& run) {
  std::vector<WrittenText> texts;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(report_folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file()) texts.push_back({it->path().string(), read_file(it->path())});
  const fs::path zip = report_folder.string() + ".zip";
  const RunResult listing = run_command({"/usr/bin/unzip", "-Z1", zip.string()});
  EXPECT_EQ(listing.status, 0) << zip << ": " << listing.err;
  for (const std::string& name : listing.out_lines()) {
    if (name.empty() || name.back() == '/') continue;
    texts.push_back({zip.string() + ":" + name, run_command({"/usr/bin/unzip", "-p", zip.string(), name}).out});
  }
  for (const auto& entry : fs::directory_iterator(package.scanner_dir() / "logs", ec))
    texts.push_back({entry.path().string(), read_file(entry.path())});
  texts.push_back({"terminal", run.out + run.err});
  return texts;
}

void compile_marker_binary(const fs::path& target, const std::string& marker) {
  std::string source = "static const unsigned char marker[] __attribute__((used)) = {";
  for (unsigned char c : marker) source += std::to_string(c) + ",";
  source += "0};\nint main(void) { return marker[0]; }\n";
  const fs::path c_file = write_file(target.string() + ".c", source);
  RunResult r = run_command({"/usr/bin/gcc", "-O0", "-o", target.string(), c_file.string()});
  fs::remove(c_file);
  ASSERT_EQ(r.status, 0) << r.err;
}

std::vector<std::string> RunResult::out_lines() const { return split_lines(out); }
std::vector<std::string> RunResult::err_lines() const { return split_lines(err); }

namespace {

void exec_child(const std::vector<std::string>& argv, const RunOptions& options) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
  for (const auto& [key, value] : options.env) setenv(key.c_str(), value.c_str(), 1);
  std::vector<char*> args;
  for (const auto& word : argv) args.push_back(const_cast<char*>(word.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

// The command, behind setpriv when it is to run as another user.
std::vector<std::string> as_user(const std::vector<std::string>& command, const RunOptions& options) {
  std::vector<std::string> argv;
  if (options.as_user) {
    std::string id = std::to_string(*options.as_user);
    argv = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
  }
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

}  // namespace

BackgroundRun start_in_background(const std::vector<std::string>& argv, const fs::path& output,
                                  const RunOptions& options) {
  BackgroundRun run;
  run.pid = fork();
  if (run.pid == 0) {
    setpgid(0, 0);
    int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(126);
    int in = open("/dev/null", O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0) _exit(126);
    exec_child(as_user(argv, options), options);
  }
  if (run.pid > 0) setpgid(run.pid, run.pid);
  return run;
}

int BackgroundRun::wait_status() {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

namespace {

bool echo_is_off(int master) {
  termios mode{};
  // On a pseudo-terminal's master side this reads the terminal's own modes.
  return tcgetattr(master, &mode) == 0 && !(mode.c_lflag & ECHO);
}

void write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

RunResult run_command(const std::vector<std::string>& argv_in, const RunOptions& options) {
  const std::vector<std::string> argv = as_user(argv_in, options);

  int out_pipe[2], err_pipe[2], in_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC) || pipe2(in_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // A session of its own: no controlling terminal, so a prompt can never
    // reach the terminal the tests were started from.
    setsid();
    dup2(options.stdin_data ? in_pipe[0] : open("/dev/null", O_RDONLY), 0);
    int gone[2];
    if (options.stdout_reader_gone && pipe(gone) == 0) {
      close(gone[0]);
      dup2(gone[1], 1);
      close(gone[1]);
    } else {
      dup2(out_pipe[1], 1);
    }
    dup2(err_pipe[1], 2);
    exec_child(argv, options);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  close(in_pipe[0]);
  if (options.stdin_data) {
    // Small inputs only: they fit in the pipe buffer.
    (void)!write(in_pipe[1], options.stdin_data->data(), options.stdin_data->size());
  }
  close(in_pipe[1]);

  RunResult result;
  auto deadline = std::chrono::steady_clock::now() + options.timeout;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  while (open_fds > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(-pid, SIGKILL);
      break;
    }
    int n = poll(fds, 2, static_cast<int>(left.count()));
    if (n < 0) continue;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      ssize_t got = read(fds[k].fd, buffer, sizeof buffer);
      if (got <= 0) {
        close(fds[k].fd);
        fds[k].fd = -1;
        --open_fds;
      } else {
        (k == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(got));
      }
    }
  }
  for (auto& fd : fds)
    if (fd.fd >= 0) close(fd.fd);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return result;
}

PtyRunResult run_on_pty(const std::vector<std::string>& argv_in, const std::vector<PtyStep>& script,
                        const RunOptions& options, const PtyOptions& pty) {
  const std::vector<std::string> argv = as_user(argv_in, options);

  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char slave_name[128];
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
      ptsname_r(master, slave_name, sizeof slave_name) != 0)
    throw std::runtime_error("no pseudo-terminal");
  // The terminal belongs to whoever the program runs as.
  if (options.as_user && chown(slave_name, *options.as_user, static_cast<gid_t>(-1)) != 0)
    throw std::runtime_error("cannot hand the terminal over");
  int out_pipe[2], err_pipe[2], ready_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC) || pipe2(ready_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    setsid();
    // Opened by a session leader without O_NOCTTY: it becomes the
    // controlling terminal.
    int slave = open(slave_name, O_RDWR);
    if (slave < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) _exit(125);
    dup2(slave, 0);
    dup2(pty.outputs_on_terminal ? slave : out_pipe[1], 1);
    dup2(pty.outputs_on_terminal ? slave : err_pipe[1], 2);
    if (slave > 2) close(slave);
    exec_child(argv, options);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  close(ready_pipe[1]);
  // The pipe closes at exec, when the child holds the terminal: reading the
  // master before that could mistake "no terminal yet" for "terminal gone".
  char ignored = 0;
  while (read(ready_pipe[0], &ignored, 1) < 0 && errno == EINTR) {
  }
  close(ready_pipe[0]);

  PtyRunResult result;
  auto deadline = std::chrono::steady_clock::now() + options.timeout;
  pollfd fds[3] = {{master, POLLIN, 0}, {out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 3;
  std::size_t scan_from = 0;
  while (open_fds > 0) {
    // Answer whatever the terminal already asks for.
    bool waiting_for_echo_off = false;
    while (result.steps_done < script.size() && fds[0].fd >= 0) {
      const PtyStep& step = script[result.steps_done];
      auto at = result.terminal.find(step.expect, scan_from);
      if (at == std::string::npos) break;
      if (step.secret && !echo_is_off(master)) {
        waiting_for_echo_off = true;
        break;
      }
      write_all(master, step.send + "\n");
      scan_from = at + step.expect.size();
      ++result.steps_done;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(-pid, SIGKILL);
      break;
    }
    // Echo changes raise no event: look again shortly.
    int wait_ms = waiting_for_echo_off ? std::min<int>(20, static_cast<int>(left.count())) : static_cast<int>(left.count());
    int n = poll(fds, 3, wait_ms);
    if (n < 0) continue;
    for (int k = 0; k < 3; ++k) {
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      ssize_t got = read(fds[k].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        // The master reports EIO once every holder of the terminal is gone.
        close(fds[k].fd);
        fds[k].fd = -1;
        --open_fds;
      } else {
        std::string& sink = k == 0 ? result.terminal : (k == 1 ? result.out : result.err);
        sink.append(buffer, static_cast<std::size_t>(got));
      }
    }
  }
  for (auto& fd : fds)
    if (fd.fd >= 0) close(fd.fd);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return result;
}

PackageCopy::PackageCopy() {
  base_.open_to_others();
  root_ = base_.path() / "package";
  RunResult copy = run_command({"/bin/cp", "-a", KAVRIN_PACKAGE_DIR, root_.string()});
  if (copy.status != 0) throw std::runtime_error("cannot copy the staged package: " + copy.err);
}

RunResult PackageCopy::kavrin(const std::vector<std::string>& words, const RunOptions& options) const {
  std::vector<std::string> argv = {(root_ / "velora").string(), "kavrin"};
  argv.insert(argv.end(), words.begin(), words.end());
  RunOptions opts = options;
  if (opts.cwd.empty()) opts.cwd = root_;
  return run_command(argv, opts);
}

PtyRunResult PackageCopy::kavrin_on_pty(const std::vector<std::string>& words, const std::vector<PtyStep>& script,
                                        const RunOptions& options, const PtyOptions& pty) const {
  std::vector<std::string> argv = {(root_ / "velora").string(), "kavrin"};
  argv.insert(argv.end(), words.begin(), words.end());
  RunOptions opts = options;
  if (opts.cwd.empty()) opts.cwd = root_;
  return run_on_pty(argv, script, opts, pty);
}

TestUser::TestUser() {
  std::random_device random;
  char name[16];
  std::snprintf(name, sizeof name, "kvt%08x", static_cast<unsigned>(random()));
  name_ = name;
  RunResult made = run_command({"/usr/sbin/useradd", "--system", "--no-create-home", "--user-group", "--shell",
                                "/usr/sbin/nologin", name_});
  if (made.status != 0) throw std::runtime_error("useradd " + name_ + " failed: " + made.err);
  const passwd* entry = getpwnam(name_.c_str());
  if (!entry) throw std::runtime_error("no passwd entry for " + name_);
  uid_ = entry->pw_uid;
}

TestUser::~TestUser() { run_command({"/usr/sbin/userdel", name_}); }

void TestUser::own(const fs::path& path) const {
  if (lchown(path.c_str(), uid_, static_cast<gid_t>(-1)) != 0)
    throw std::runtime_error("cannot hand " + path.string() + " to " + name_);
}

Encipherment encipher(const PackageCopy& package, const std::string& password) {
  static const std::string prompt =
      "please enter the password(the password must contain a maximum of 32 characters):";
  Encipherment e;
  e.run = package.kavrin_on_pty({"-ec"}, {{.expect = prompt, .send = password, .secret = true}});
  auto lines = e.run.out_lines();
  for (std::size_t i = 0; i + 1 < lines.size(); ++i)
    if (lines[i] == "encrypted password:") e.text = lines[i + 1];
  return e;
}

std::filesystem::path report_folder_in(const std::filesystem::path& out) {
  for (const auto& entry : std::filesystem::directory_iterator(out))
    if (entry.is_directory()) return entry.path();
  return {};
}

}  // namespace kavrin::test
