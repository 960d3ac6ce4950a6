#include "package_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kavrin::test {

namespace fs = std::filesystem;

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::string summary_of(const RunResult& r) {
  const std::string marker = "Start to execute the command: ./velora kavrin ";
  for (const auto& line : r.out_lines()) {
    auto at = line.find(marker);
    if (at != std::string::npos) return line.substr(at + marker.size());
  }
  return "<no summary>";
}

std::vector<std::string> RunResult::out_lines() const { return split_lines(out); }
std::vector<std::string> RunResult::err_lines() const { return split_lines(err); }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

RunResult run_command(const std::vector<std::string>& argv_in, const RunOptions& options) {
  std::vector<std::string> argv;
  if (options.as_user) {
    std::string id = std::to_string(*options.as_user);
    argv = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
  }
  argv.insert(argv.end(), argv_in.begin(), argv_in.end());

  int out_pipe[2], err_pipe[2], in_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC) || pipe2(in_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    dup2(options.stdin_data ? in_pipe[0] : open("/dev/null", O_RDONLY), 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    for (const auto& [key, value] : options.env) setenv(key.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (const auto& word : argv) args.push_back(const_cast<char*>(word.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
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

TempDir::TempDir() {
  char templ[] = "/tmp/kavrin-test-XXXXXX";
  if (!mkdtemp(templ)) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
  fs::permissions(path_, fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

fs::path TempDir::write(const std::string& name, const std::string& content, int mode) const {
  fs::path file = path_ / name;
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
  chmod(file.c_str(), static_cast<mode_t>(mode));
  return file;
}

fs::path TempDir::mkdir(const std::string& name, int mode) const {
  fs::path dir = path_ / name;
  fs::create_directories(dir);
  chmod(dir.c_str(), static_cast<mode_t>(mode));
  return dir;
}

PackageCopy::PackageCopy() {
  char templ[] = "/tmp/kavrin-pkg-XXXXXX";
  if (!mkdtemp(templ)) throw std::runtime_error("mkdtemp failed");
  base_ = templ;
  chmod(base_.c_str(), 0755);
  root_ = base_ / "package";
  RunResult copy = run_command({"/bin/cp", "-a", KAVRIN_PACKAGE_DIR, root_.string()});
  if (copy.status != 0) throw std::runtime_error("cannot copy the staged package: " + copy.err);
}

PackageCopy::~PackageCopy() {
  std::error_code ec;
  fs::remove_all(base_, ec);
}

RunResult PackageCopy::kavrin(const std::vector<std::string>& words, const RunOptions& options) const {
  std::vector<std::string> argv = {(root_ / "velora").string(), "kavrin"};
  argv.insert(argv.end(), words.begin(), words.end());
  RunOptions opts = options;
  if (opts.cwd.empty()) opts.cwd = root_;
  return run_command(argv, opts);
}

}  // namespace kavrin::test
