#include "base/process_runner.h"

#include "base/unique_fd.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

extern char** environ;

namespace kavrin {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void throw_errno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

using Fd = UniqueFd;

struct Pipe {
  Fd read;
  Fd write;
};

// Close-on-exec from the start: a command started by another thread at the
// same moment must not inherit our pipe ends, or our child would never see
// the end of its input, nor we the end of its output.
Pipe make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw_errno("pipe2");
  return {Fd(fds[0]), Fd(fds[1])};
}

// The child's ends are moved onto 0, 1 and 2 one after another; an end that
// already sits on one of those numbers could be overwritten before its turn.
Fd above_standard_fds(Fd fd) {
  if (fd.get() > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) throw_errno("fcntl(F_DUPFD_CLOEXEC)");
  return Fd(moved);
}

void set_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) throw_errno("fcntl(O_NONBLOCK)");
}

class FileActions {
 public:
  FileActions() {
    if (const int rc = posix_spawn_file_actions_init(&actions_); rc != 0)
      throw std::system_error(rc, std::generic_category(), "posix_spawn_file_actions_init");
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }

  void dup2(int from, int to) {
    if (const int rc = posix_spawn_file_actions_adddup2(&actions_, from, to); rc != 0)
      throw std::system_error(rc, std::generic_category(), "posix_spawn_file_actions_adddup2");
  }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// Own process group (so a time-out can kill the whole tree), every signal at
// its default and none blocked: the scanner blocks SIGINT and SIGTERM in all
// its threads, and a child inheriting that could not be interrupted.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    if (const int rc = posix_spawnattr_init(&attr_); rc != 0)
      throw std::system_error(rc, std::generic_category(), "posix_spawnattr_init");
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    const short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    int rc = posix_spawnattr_setflags(&attr_, flags);
    if (rc == 0) rc = posix_spawnattr_setpgroup(&attr_, 0);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr_, &all);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attr_, &none);
    if (rc != 0) {
      posix_spawnattr_destroy(&attr_);
      throw std::system_error(rc, std::generic_category(), "posix_spawnattr");
    }
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }

  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

// Process groups of the commands still running.
struct Registry {
  std::mutex mutex;
  std::set<pid_t> groups;
};

Registry& registry() {
  static Registry r;
  return r;
}

// Writing to a pipe whose reader has gone raises SIGPIPE, which would end the
// scanner. The signal is blocked in this thread while we feed the child, and
// one raised by our own write is taken off again, unless one was pending
// already (then it is not ours to take).
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_set_);
    sigaddset(&pipe_set_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set_, &old_mask_);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;
  ~SigpipeGuard() { pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr); }

  void consume_own_sigpipe() {
    if (was_pending_) return;
    const timespec zero{};
    while (sigtimedwait(&pipe_set_, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }

 private:
  sigset_t pipe_set_;
  sigset_t old_mask_;
  bool was_pending_ = false;
};

// The started child. Reaping takes it out of the registry while it is still a
// zombie, so its id cannot have been reused by then; an unreaped child (after
// an exception) is killed and reaped on the way out.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (reaped_) return;
    kill_group();
    reap();
  }

  pid_t pid() const { return pid_; }
  void kill_group() const { ::kill(-pid_, SIGKILL); }

  // True once the child has ended (it is not reaped by this).
  bool has_ended() const {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno != EINTR) throw_errno("waitid");
    }
    return info.si_pid == pid_;
  }

  int reap() {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
      if (errno != EINTR) break;
    }
    {
      Registry& r = registry();
      std::lock_guard lock(r.mutex);
      r.groups.erase(pid_);
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) break;
    }
    reaped_ = true;
    return status;
  }

 private:
  pid_t pid_;
  bool reaped_ = false;
};

// A descriptor that becomes readable when the child ends, where the kernel
// offers one; -1 otherwise.
Fd open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return Fd(static_cast<int>(fd));
  }
#else
  (void)pid;
#endif
  return Fd();
}

// Milliseconds for poll() until the deadline: -1 without one, 0 once it is past.
int poll_timeout(const std::optional<Clock::time_point>& deadline, int cap_ms = -1) {
  if (!deadline) return cap_ms;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  if (left <= 0) return 0;
  const int ms = left > 1'000'000 ? 1'000'000 : static_cast<int>(left);
  return cap_ms >= 0 && cap_ms < ms ? cap_ms : ms;
}

bool past(const std::optional<Clock::time_point>& deadline) { return deadline && Clock::now() >= *deadline; }

// Reads what the pipe holds now; closes it at its end.
void read_available(Fd& fd, std::string& into) {
  char buffer[65536];
  while (fd.open()) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      fd.reset();
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return;
    } else {
      fd.reset();  // a broken pipe ends the output all the same
    }
  }
}

// Feeds the child's input as far as the pipe takes it; closes it when all is
// written or the child has stopped reading.
void write_available(Fd& fd, std::string_view data, std::size_t& written, SigpipeGuard& guard) {
  while (fd.open() && written < data.size()) {
    const std::size_t chunk = std::min<std::size_t>(data.size() - written, 65536);
    const ssize_t n = ::write(fd.get(), data.data() + written, chunk);
    if (n >= 0) {
      written += static_cast<std::size_t>(n);
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return;
    } else {
      if (errno == EPIPE) guard.consume_own_sigpipe();
      fd.reset();
    }
  }
  fd.reset();
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  ProcessResult result;
  if (argv.empty()) {
    result.spawn_errno = EINVAL;
    return result;
  }

  Pipe out = make_pipe();
  Pipe err = make_pipe();
  Fd child_in;
  Fd in_write;
  if (options.stdin_data) {
    Pipe in = make_pipe();
    child_in = std::move(in.read);
    in_write = std::move(in.write);
  } else {
    child_in = Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!child_in.open()) throw_errno("open /dev/null");
  }
  child_in = above_standard_fds(std::move(child_in));
  out.write = above_standard_fds(std::move(out.write));
  err.write = above_standard_fds(std::move(err.write));

  FileActions actions;
  actions.dup2(child_in.get(), STDIN_FILENO);
  actions.dup2(out.write.get(), STDOUT_FILENO);
  actions.dup2(err.write.get(), STDERR_FILENO);
  const SpawnAttributes attributes;

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& word : argv) args.push_back(const_cast<char*>(word.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  {
    // Registered under the same lock as the start, so that an interrupt
    // cannot fall between the two and miss the new child.
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const int rc = ::posix_spawnp(&pid, argv[0].c_str(), actions.get(), attributes.get(), args.data(), environ);
    if (rc != 0) {
      result.spawn_errno = rc;
      return result;
    }
    r.groups.insert(pid);
  }
  Child child(pid);
  result.started = true;

  child_in.reset();
  out.write.reset();
  err.write.reset();
  set_nonblocking(out.read.get());
  set_nonblocking(err.read.get());

  std::optional<Clock::time_point> deadline;
  if (options.timeout) deadline = Clock::now() + *options.timeout;

  SigpipeGuard sigpipe_guard;
  const std::string_view input = options.stdin_data ? std::string_view(*options.stdin_data) : std::string_view();
  std::size_t written = 0;
  if (in_write.open()) {
    set_nonblocking(in_write.get());
    write_available(in_write, input, written, sigpipe_guard);
  }

  // Both outputs are read together, and the input fed between, so that
  // no side waits for the other with a full pipe.
  while ((out.read.open() || err.read.open() || in_write.open()) && !result.timed_out) {
    pollfd fds[3];
    nfds_t count = 0;
    auto add = [&](const Fd& fd, short events) {
      if (fd.open()) fds[count++] = pollfd{fd.get(), events, 0};
    };
    add(out.read, POLLIN);
    add(err.read, POLLIN);
    add(in_write, POLLOUT);

    const int ready = ::poll(fds, count, poll_timeout(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw_errno("poll");
    }
    // Checked even when there is output: a command that writes without end
    // must not outlast its limit.
    if (past(deadline)) {
      result.timed_out = true;
      break;
    }
    for (nfds_t k = 0; k < count; ++k) {
      if (fds[k].revents == 0) continue;
      if (fds[k].fd == out.read.get()) {
        read_available(out.read, result.out);
      } else if (fds[k].fd == err.read.get()) {
        read_available(err.read, result.err);
      } else if (fds[k].fd == in_write.get()) {
        write_available(in_write, input, written, sigpipe_guard);
      }
    }
  }
  in_write.reset();

  // The outputs are closed; the child may still run (it can close them
  // early), and the time limit holds for that wait too.
  if (!result.timed_out && deadline) {
    const Fd pidfd = open_pidfd(pid);
    while (!child.has_ended()) {
      if (past(deadline)) {
        result.timed_out = true;
        break;
      }
      // Without a pidfd, look again every 10 ms.
      pollfd pfd{pidfd.get(), POLLIN, 0};
      const int ready = ::poll(&pfd, pidfd.open() ? 1 : 0, poll_timeout(deadline, pidfd.open() ? -1 : 10));
      if (ready < 0 && errno != EINTR) throw_errno("poll");
    }
  }

  if (result.timed_out) {
    child.kill_group();
    // Keep what the pipes already hold; a process that left the group may
    // still hold them open, so do not wait for their end.
    read_available(out.read, result.out);
    read_available(err.read, result.err);
  }

  const int status = child.reap();
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.term_signal = WTERMSIG(status);
  }
  return result;
}

namespace {
// Long enough for lshw on a large server, short enough that a hung command
// is noticed within the run.
constexpr std::chrono::milliseconds DEFAULT_COMMAND_TIME_LIMIT = std::chrono::seconds(120);
std::atomic<std::chrono::milliseconds::rep> command_limit_ms{DEFAULT_COMMAND_TIME_LIMIT.count()};
}  // namespace

namespace {
bool is_executable_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}
}  // namespace

std::optional<std::string> find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    if (is_executable_file(name)) return name;
    return std::nullopt;
  }
  const char* path_env = std::getenv("PATH");
  const std::string_view dirs = path_env != nullptr ? path_env : "";
  std::size_t begin = 0;
  while (begin <= dirs.size()) {
    std::size_t end = dirs.find(':', begin);
    if (end == std::string_view::npos) end = dirs.size();
    std::string dir(dirs.substr(begin, end - begin));
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (is_executable_file(candidate)) return candidate;
    begin = end + 1;
  }
  return std::nullopt;
}

std::chrono::milliseconds command_time_limit() { return std::chrono::milliseconds(command_limit_ms.load()); }

void set_command_time_limit(std::chrono::milliseconds limit) {
  command_limit_ms = (limit.count() > 0 ? limit : DEFAULT_COMMAND_TIME_LIMIT).count();
}

ProcessResult run_limited_process(const std::vector<std::string>& argv) {
  ProcessOptions options;
  options.timeout = command_time_limit();
  return run_process(argv, options);
}

std::string time_limit_text(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  std::string command;
  for (const std::string& word : argv) command += (command.empty() ? "" : " ") + word;
  const std::string amount = limit.count() % 1000 == 0 ? std::to_string(limit.count() / 1000) + " s"
                                                        : std::to_string(limit.count()) + " ms";
  return "Command '" + command + "' did not finish within " + amount +
         "; it was stopped and the scan goes on without its output.";
}

void kill_running_processes() {
  // Takes a mutex: call it from a thread, never from inside a signal handler.
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (const pid_t group : r.groups) ::kill(-group, SIGKILL);
}

}  // namespace kavrin
