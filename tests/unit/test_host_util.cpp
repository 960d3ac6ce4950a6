#include "collector/util/host_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/log/logger_generator.h"
#include "collector/util/process_runner.h"
#include "collector/util/text_util.h"

namespace kavrin {
namespace {

namespace fs = std::filesystem;

constexpr const char* WARNING_LINE = "] [WARNING] Failed to get host ip.\n";

// Puts a stand-in "hostname" first on PATH, and the log in a scratch folder.
class HostIpTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kavrin_host_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "bin");
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    LoggerGenerator::reset();
    LoggerGenerator::set_log_folder(root_ / "logs");
    ASSERT_TRUE(LoggerGenerator::set_log_level(LoggerGenerator::INFO, "20240101000000"));
  }

  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    LoggerGenerator::reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // The stand-in fails unless called exactly as "hostname -I".
  void fake_hostname(const std::string& body) {
    const fs::path script = root_ / "bin" / "hostname";
    std::ofstream(script) << "#!/bin/sh\n[ \"$#\" = 1 ] && [ \"$1\" = \"-I\" ] || exit 99\n" << body << "\n";
    fs::permissions(script, fs::perms::owner_all);
    ::setenv("PATH", ((root_ / "bin").string() + ":" + saved_path_).c_str(), 1);
  }

  std::string log_text() const {
    std::ifstream in(LoggerGenerator::log_file_with_timestamp());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path root_;
  std::string saved_path_;
};

TEST_F(HostIpTest, FirstAddressThatIsNotLoopback) {
  struct Case {
    std::string body;
    std::string ip;
  };
  const std::vector<Case> cases = {
      {"echo '127.0.0.1 10.0.0.5 fe80::1'", "10.0.0.5"},
      {"echo '10.1.1.1 10.2.2.2'", "10.1.1.1"},
      {"printf '  \\t172.17.0.2\\n\\n'", "172.17.0.2"},
      {"printf '127.0.0.1\\n127.0.0.1 fd00::2 \\n'", "fd00::2"},
      // Undecodable bytes are dropped before the split.
      {"printf '\\377\\37610.1.2.3 10.9.9.9\\n'", "10.1.2.3"},
      {"echo '127.0.0.1 '", "127.0.0.1"},
      {"true", "127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    fake_hostname(c.body);
    EXPECT_EQ(get_host_ip(), c.ip);
  }
  // None of these is a failure.
  EXPECT_EQ(log_text().find("Failed"), std::string::npos);
}

TEST_F(HostIpTest, FailingCommandWarnsAndGivesLoopback) {
  fake_hostname("echo 10.0.0.5; exit 1");
  EXPECT_EQ(get_host_ip(), "127.0.0.1");
  const std::string log = log_text();
  EXPECT_NE(log.find(WARNING_LINE), std::string::npos) << log;
}

TEST_F(HostIpTest, MissingCommandWarnsAndGivesLoopback) {
  ::setenv("PATH", (root_ / "bin").c_str(), 1);  // an empty folder
  EXPECT_EQ(get_host_ip(), "127.0.0.1");
  EXPECT_NE(log_text().find(WARNING_LINE), std::string::npos);
}

TEST_F(HostIpTest, WarningGoesToTerminalToo) {
  fake_hostname("exit 2");
  std::cout.flush();
  std::fflush(stdout);
  const fs::path captured = root_ / "stdout";
  const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(file, STDOUT_FILENO);
  const std::string ip = get_host_ip();
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(file);

  EXPECT_EQ(ip, "127.0.0.1");
  std::ifstream in(captured);
  std::ostringstream out;
  out << in.rdbuf();
  EXPECT_NE(out.str().find(WARNING_LINE), std::string::npos) << out.str();
}

TEST_F(HostIpTest, RealHostnameGivesOneOfItsAddresses) {
  const ProcessResult direct = run_process({"hostname", "-I"});
  if (!direct.ok()) GTEST_SKIP() << "no working 'hostname -I' here";
  const std::vector<std::string> words = py_split(decode_utf8_dropping(direct.out));
  const auto first = std::find_if(words.begin(), words.end(), [](const std::string& w) { return w != "127.0.0.1"; });
  EXPECT_EQ(get_host_ip(), first == words.end() ? "127.0.0.1" : *first);
}

}  // namespace
}  // namespace kavrin
