#pragma once
// What the unit and integration tests share: scratch folders, whole files
// read and written byte for byte, environment variables set for a scope,
// terminal output and, for the tests built against the logger, its log file.
#include <linux/capability.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace kavrin::test {

namespace fs = std::filesystem;

// The whole file; empty when it cannot be read.
// The distribution's Java servers and build tools (scripts/deps.sh installs
// them), whose folders hold only links into /usr/share/java.
struct PackagedJavaServer {
  std::string package, folder, name;
};
inline const std::vector<PackagedJavaServer>& packaged_java_servers() {
  static const std::vector<PackagedJavaServer> list = {{"jetty9", "/usr/share/jetty9", "Jetty"},
                                                       {"activemq", "/usr/share/activemq", "ActiveMQ"},
                                                       {"maven", "/usr/share/maven", "Maven"},
                                                       {"ant", "/usr/share/ant", "Ant"},
                                                       {"gradle", "/usr/share/gradle", "Gradle"}};
  return list;
}

// What dpkg-query -W -f '${Status}\t${Version}' printed, as the upstream
// version ("5.17.2+dfsg-2+deb12u1" gives 5.17.2); "" for a package that is
// not installed.
inline std::string upstream_version_of_query(const std::string& out) {
  if (out.find("install ok installed\t") != 0) return "";
  std::string version = out.substr(out.find('\t') + 1);
  if (const auto colon = version.find(':'); colon != std::string::npos) version.erase(0, colon + 1);
  if (const auto dash = version.rfind('-'); dash != std::string::npos) version.erase(dash);
  if (const auto cut = version.find_first_of("+~"); cut != std::string::npos) version.erase(cut);
  return version;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file with bytes, making its folders first.
inline fs::path write_file(const fs::path& path, std::string_view bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
  return path;
}

// The lines of text without their "\n"; a last line needs none.
inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// What run prints on the terminal (standard error, where messages go); the
// capture is released even when run throws, so the next test can capture
// again.
template <class Run>
std::string terminal_output_of(Run&& run) {
  testing::internal::CaptureStderr();
  try {
    std::forward<Run>(run)();
  } catch (...) {
    testing::internal::GetCapturedStderr();
    throw;
  }
  return testing::internal::GetCapturedStderr();
}

// The permission bits of path itself, not of what a link points to.
inline unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A private folder below /tmp, removed at the end with all it holds.
// Runs work (returning an exit code, 0 for success) in a forked child that
// has dropped root's override of file permissions, so that mode 000 shuts it
// out as it shuts out any other user. The child's exit code; 98 when the
// capabilities could not be dropped, -1 when the child did not end normally.
template <class Work>
int in_child_without_file_override(Work&& work) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) ::_exit(98);
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) data[0].effective &= ~(1u << cap);
    if (::syscall(SYS_capset, &header, data) != 0) ::_exit(98);
    const int code = std::forward<Work>(work)();
    std::fflush(nullptr);
    ::_exit(code);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

class ScratchDir {
 public:
  explicit ScratchDir(std::string_view prefix = "kavrin_test") {
    std::string pattern = "/tmp/" + std::string(prefix) + "_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    path_ = fs::canonical(pattern);
  }
  ~ScratchDir() {
    std::error_code ec;
    // Tests leave folders without owner permissions behind; their contents
    // can only be removed once those are back.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const fs::path& path() const { return path_; }

  // Writes relative below the folder; mode, when given, replaces the bits
  // the file was created with.
  fs::path write(const fs::path& relative, std::string_view bytes,
                 std::optional<fs::perms> mode = std::nullopt) const {
    const fs::path file = write_file(path_ / relative, bytes);
    if (mode) fs::permissions(file, *mode);
    return file;
  }
  fs::path mkdir(const fs::path& relative, std::optional<fs::perms> mode = std::nullopt) const {
    const fs::path folder = path_ / relative;
    fs::create_directories(folder);
    if (mode) fs::permissions(folder, *mode);
    return folder;
  }

  // Lets other users read and enter the folder (mkdtemp makes it 0700).
  void open_to_others() const { fs::permissions(path_, fs::perms(0755)); }

 private:
  fs::path path_;
};

// The variable's value; none when it is not set.
inline std::optional<std::string> env_value(const char* name) {
  const char* value = ::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// Files of this process cannot grow past `bytes` for the scope: a write
// beyond fails with EFBIG, as a full disk fails with ENOSPC, without needing
// a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t old_handler_ = SIG_DFL;
};

// Puts an environment variable back as it was, set or not, at the end of a
// scope; given a value (none: unset), also changes it at the start.
class EnvGuard {
 public:
  explicit EnvGuard(std::string name) : name_(std::move(name)), saved_(env_value(name_.c_str())) {}
  EnvGuard(std::string name, const std::optional<std::string>& value) : EnvGuard(std::move(name)) { set(value); }
  ~EnvGuard() { set(saved_); }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

  void set(const std::optional<std::string>& value) const {
    if (value) ::setenv(name_.c_str(), value->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }
  // The value before the guard.
  const std::optional<std::string>& saved() const { return saved_; }

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// A PATH that looks in folder before the folders of rest, so that fixture
// commands there stand in for the real ones.
inline std::string path_with_first(const fs::path& folder, const std::optional<std::string>& rest) {
  return folder.string() + ":" + rest.value_or("");
}
inline std::string path_with_first(const fs::path& folder) { return path_with_first(folder, env_value("PATH")); }

}  // namespace kavrin::test

// The integration tests only run the package and have no logger to capture.
#if __has_include("log/logger_generator.h")
#include "log/logger_generator.h"

namespace kavrin::test {

// Sends the log to a file of its own in folder for the life of the object.
class LogCapture {
 public:
  explicit LogCapture(const fs::path& folder, int level = LoggerGenerator::DEBUG,
                      const std::string& report_time = "20260101000000") {
    LoggerGenerator::reset();
    LoggerGenerator::set_log_folder(folder);
    if (!LoggerGenerator::set_log_level(level, report_time)) throw std::runtime_error("log level refused");
    path_ = LoggerGenerator::log_file_with_timestamp();
  }
  ~LogCapture() { LoggerGenerator::reset(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const fs::path& path() const { return path_; }
  std::string text() const { return read_file(path_); }
  std::vector<std::string> lines() const { return split_lines(text()); }
  bool contains(std::string_view part) const { return text().find(part) != std::string::npos; }
  // Whether some line ends with line_end.
  bool has_line_ending(const std::string& line_end) const { return contains(line_end + "\n"); }

 private:
  fs::path path_;
};

}  // namespace kavrin::test
#endif
