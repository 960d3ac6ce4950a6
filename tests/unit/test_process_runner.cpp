#include "base/process_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace kavrin {
namespace {

using namespace std::chrono_literals;

ProcessResult sh(const std::string& script, const ProcessOptions& options = {}) {
  return run_process({"sh", "-c", script}, options);
}

TEST(ProcessRunnerTest, ExitStatusAndOutputs) {
  struct Case {
    std::string script;
    int status;
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"exit 0", 0, "", ""},
      {"echo hello", 0, "hello\n", ""},
      {"echo oops >&2; exit 3", 3, "", "oops\n"},
      {"printf 'a\\0b'; printf 'e' >&2; exit 255", 255, std::string("a\0b", 3), "e"},
      {"exit 1", 1, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const ProcessResult r = sh(c.script);
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_status, c.status);
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.ok(), c.status == 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(ProcessRunnerTest, ArgumentsArePassedAsWordsWithoutShell) {
  const ProcessResult r = run_process({"printf", "[%s]", "two words", "$HOME", "*", ""});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.out, "[two words][$HOME][*][]");
}

TEST(ProcessRunnerTest, MissingCommandIsNotStarted) {
  const std::vector<std::vector<std::string>> commands = {
      {"kavrin-no-such-command-here"},
      {"/nonexistent/dir/tool", "-x"},
  };
  for (const auto& argv : commands) {
    const ProcessResult r = run_process(argv);
    EXPECT_FALSE(r.started) << argv[0];
    EXPECT_EQ(r.spawn_errno, ENOENT) << argv[0];
    EXPECT_FALSE(r.exited);
    EXPECT_FALSE(r.ok());
  }
  const ProcessResult empty = run_process({});
  EXPECT_FALSE(empty.started);
  EXPECT_NE(empty.spawn_errno, 0);
}

TEST(ProcessRunnerTest, FindProgramLooksAsAShellWould) {
  const test::ScratchDir first("kavrin_path1");
  const test::ScratchDir second("kavrin_path2");
  first.write("tool", "not runnable\n", std::filesystem::perms(0644));
  first.write("folder/placeholder", "");
  second.write("tool", "#!/bin/sh\n", std::filesystem::perms(0755));
  second.write("folder", "#!/bin/sh\n", std::filesystem::perms(0755));
  const test::EnvGuard path("PATH", first.path().string() + "::" + second.path().string());
  EXPECT_EQ(find_program("tool"), (second.path() / "tool").string());      // the first one is not executable
  EXPECT_EQ(find_program("folder"), (second.path() / "folder").string());  // a folder is no program
  EXPECT_EQ(find_program("absent"), std::nullopt);
  EXPECT_EQ(find_program((second.path() / "tool").string()), (second.path() / "tool").string());
  EXPECT_EQ(find_program((first.path() / "tool").string()), std::nullopt);
}

TEST(ProcessRunnerTest, LargeOutputOnBothStreamsAndLargeInput) {
  // Far beyond a pipe's buffer on every side at once: the child copies its
  // input to both outputs while it is still being fed.
  std::string input;
  for (int k = 0; input.size() < 3 * 1024 * 1024; ++k) input += "line " + std::to_string(k) + "\n";
  ProcessOptions options;
  options.stdin_data = input;
  const ProcessResult r = run_process({"tee", "/dev/stderr"}, options);
  ASSERT_TRUE(r.ok()) << r.err.substr(0, 200);
  EXPECT_EQ(r.out.size(), input.size());
  EXPECT_TRUE(r.out == input);
  EXPECT_TRUE(r.err == input);

  const ProcessResult big = sh("head -c 2000000 /dev/zero; head -c 1500000 /dev/zero >&2; head -c 100 /dev/zero");
  ASSERT_TRUE(big.ok());
  EXPECT_EQ(big.out.size(), 2000100u);
  EXPECT_EQ(big.err.size(), 1500000u);
}

TEST(ProcessRunnerTest, StandardInput) {
  ProcessOptions options;
  options.stdin_data = "alpha\nbeta\n";
  EXPECT_EQ(run_process({"cat"}, options).out, "alpha\nbeta\n");

  // Without data the child reads an empty /dev/null and does not wait.
  const ProcessResult none = sh("cat; echo done");
  EXPECT_EQ(none.out, "done\n");

  options.stdin_data = "";
  EXPECT_EQ(sh("cat; echo end", options).out, "end\n");
}

TEST(ProcessRunnerTest, ChildThatStopsReadingDoesNotHurtUs) {
  // The child leaves after one line; writing the rest raises SIGPIPE, which
  // must not end the test process.
  ProcessOptions options;
  options.stdin_data = std::string(4 * 1024 * 1024, 'x') + "\n";
  const ProcessResult r = sh("head -c 10 >/dev/null; exit 7", options);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_status, 7);

  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST(ProcessRunnerTest, TimeoutKillsTheWholeProcessGroup) {
  // Orphans come back to this process, so the grandchild's end can be seen.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  // On a loaded machine the shell may not have printed the background pid
  // before the limit; such a run proves nothing and is made again with more time.
  ProcessResult r;
  for (const auto limit : {300ms, 2000ms, 10000ms}) {
    ProcessOptions options;
    options.timeout = limit;
    r = sh("sleep 100 & echo $!; sleep 100", options);
    if (!r.out.empty()) break;
  }
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.timed_out);
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.term_signal, SIGKILL);
  EXPECT_FALSE(r.ok());
  ASSERT_FALSE(r.out.empty());

  // The background sleep was in the same group: it was killed, not left to
  // run its 100 seconds (a survivor would be handed to us and waited for).
  // The shell, dying at the same moment, may have reaped it first.
  const pid_t grandchild = static_cast<pid_t>(std::stol(r.out));
  int status = 0;
  const pid_t waited = ::waitpid(grandchild, &status, 0);
  if (waited == grandchild) {
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
  } else {
    EXPECT_EQ(errno, ECHILD);
    EXPECT_NE(::kill(grandchild, 0), 0);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(ProcessRunnerTest, TimeoutKeepsOutputWrittenBeforeIt) {
  ProcessOptions options;
  options.timeout = 300ms;
  const ProcessResult r = sh("echo before; echo warn >&2; exec sleep 100", options);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.out, "before\n");
  EXPECT_EQ(r.err, "warn\n");
}

TEST(ProcessRunnerTest, TimeoutAlsoBoundsChildThatClosedItsOutputs) {
  ProcessOptions options;
  options.timeout = 300ms;
  const ProcessResult r = sh("exec >&- 2>&-; exec sleep 100", options);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.term_signal, SIGKILL);
}

TEST(ProcessRunnerTest, TimeoutNotReachedLeavesResultAlone) {
  ProcessOptions options;
  options.timeout = 60s;
  const ProcessResult r = sh("echo quick", options);
  EXPECT_TRUE(r.ok());
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, "quick\n");
}

TEST(ProcessRunnerTest, EndingSignalIsReported) {
  for (const int sig : {SIGTERM, SIGINT, SIGKILL, SIGUSR1}) {
    const ProcessResult r = sh("kill -" + std::to_string(sig) + " $$; sleep 5");
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.exited) << sig;
    EXPECT_EQ(r.term_signal, sig);
    EXPECT_FALSE(r.ok());
  }
}

std::string status_field(const std::string& status, const std::string& name) {
  std::istringstream in(status);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(name + ":", 0) == 0) return line.substr(name.size() + 1);
  return "missing";
}

TEST(ProcessRunnerTest, ChildGetsDefaultSignalsAndEmptyMaskInItsOwnGroup) {
  // As the scanner does: SIGINT and SIGTERM blocked, and here also SIGQUIT
  // ignored, in the parent.
  sigset_t block;
  sigset_t old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old_mask), 0);
  struct sigaction ignore {};
  struct sigaction old_quit {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGQUIT, &ignore, &old_quit), 0);

  const ProcessResult status = run_process({"cat", "/proc/self/status"});
  const ProcessResult stat = run_process({"cat", "/proc/self/stat"});

  sigaction(SIGQUIT, &old_quit, nullptr);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);

  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status_field(status.out, "SigBlk"), "\t0000000000000000");
  // glibc's posix_spawn leaves only its two internal signals (32 and 33)
  // ignored, by design; every other signal must be at its default.
  const unsigned long long ignored = std::stoull(status_field(status.out, "SigIgn"), nullptr, 16);
  const unsigned long long glibc_internal = (1ULL << (32 - 1)) | (1ULL << (33 - 1));
  EXPECT_EQ(ignored & ~glibc_internal, 0ULL) << std::hex << ignored;

  // "pid (comm) state ppid pgrp ...": the child leads a group of its own.
  ASSERT_TRUE(stat.ok()) << stat.err;
  std::istringstream words(stat.out.substr(stat.out.rfind(')') + 1));
  const long pid = std::stol(stat.out);
  std::string state;
  long parent = 0;
  long group = 0;
  words >> state >> parent >> group;
  EXPECT_EQ(parent, static_cast<long>(::getpid()));
  EXPECT_EQ(pid, group);
  EXPECT_NE(group, static_cast<long>(::getpgrp()));
}

// The child's descriptors besides 0, 1 and 2 that are pipes.
std::set<std::string> child_pipe_fds() {
  // "ls" lists its own descriptors; a shell would show the pipes of its own
  // pipelines, racing with the listing.
  const ProcessResult r = run_process({"ls", "-l", "/proc/self/fd"});
  if (!r.ok()) ADD_FAILURE() << "listing failed: started " << r.started << " errno " << r.spawn_errno << " status "
                             << r.exit_status << " signal " << r.term_signal << " err " << r.err;
  std::set<std::string> fds;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    const auto arrow = line.find(" -> pipe:");
    if (arrow == std::string::npos) continue;
    const auto name_start = line.rfind(' ', arrow - 1) + 1;
    const std::string name = line.substr(name_start, arrow - name_start);
    if (std::stoi(name) > 2) fds.insert(name);
  }
  return fds;
}

// Pipes this process itself lets its children inherit (from whoever started
// the test); children get them whatever the runner does.
std::set<std::string> own_inheritable_pipe_fds() {
  std::set<std::string> fds;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const std::string name = entry.path().filename().string();
    const int fd = std::stoi(name);
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (fd <= 2 || ec || target.string().rfind("pipe:", 0) != 0) continue;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) fds.insert(name);
  }
  return fds;
}

TEST(ProcessRunnerTest, NoPipeLeaksIntoChildrenEvenFromOtherThreads) {
  const std::set<std::string> inherited = own_inheritable_pipe_fds();
  ASSERT_EQ(child_pipe_fds(), inherited);

  // Other threads keep commands with open pipes running meanwhile.
  std::atomic<bool> stop{false};
  std::atomic<int> hung{0};
  std::vector<std::thread> busy;
  for (int t = 0; t < 3; ++t) {
    busy.emplace_back([&] {
      // A leaked input pipe would keep another "cat" from its end: the
      // limit turns that hang into a failure.
      ProcessOptions options;
      options.stdin_data = std::string(200000, 'z');
      options.timeout = std::chrono::seconds(30);
      while (!stop) {
        if (run_process({"cat"}, options).timed_out) ++hung;
      }
    });
  }
  std::set<std::string> leaked;
  for (int k = 0; k < 30; ++k) {
    const auto fds = child_pipe_fds();
    leaked.insert(fds.begin(), fds.end());
  }
  stop = true;
  for (std::thread& th : busy) th.join();
  EXPECT_EQ(leaked, inherited);
  EXPECT_EQ(hung, 0);
}

TEST(ProcessRunnerTest, KillRunningProcessesEndsEveryGroup) {
  const test::ScratchDir scratch("kavrin_runner");
  const std::filesystem::path& marks = scratch.path();

  std::vector<ProcessResult> results(3);
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < results.size(); ++k)
    threads.emplace_back([&, k] { results[k] = sh("touch " + marks.string() + "/$$; sleep 100 & sleep 100"); });

  // Each command leaves a mark once it runs; the sleeps bound the wait.
  const auto count_marks = [&] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(marks)) ++n;
    return n;
  };
  for (int k = 0; k < 3000 && count_marks() < results.size(); ++k) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(count_marks(), results.size());

  kill_running_processes();
  for (std::thread& th : threads) th.join();
  for (const ProcessResult& r : results) {
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(r.term_signal, SIGKILL);
    EXPECT_FALSE(r.timed_out);
  }
  // Nothing is left to kill, and doing so again is harmless.
  kill_running_processes();
}

TEST(ProcessRunnerTest, ConcurrentRunsKeepTheirOutputsApart) {
  constexpr int THREADS = 6;
  std::vector<int> wrong(THREADS, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < 20; ++k) {
        const std::string word = std::to_string(t) + ":" + std::to_string(k);
        ProcessOptions options;
        options.stdin_data = word;
        const ProcessResult r = run_process({"sh", "-c", "cat; echo \" $1\" >&2", "sh", word}, options);
        if (!r.ok() || r.out != word || r.err != " " + word + "\n") ++wrong[static_cast<std::size_t>(t)];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(THREADS, 0));
}

}  // namespace
}  // namespace kavrin
