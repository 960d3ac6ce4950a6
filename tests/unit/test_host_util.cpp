/*
 * Puts fake shell scripts first on PATH and checks what the host queries return and log for the
 * output and exit status of those scripts. The fixture holds a scratch folder for the scripts, a
 * guard for PATH and a log capture; a test writes a script, calls the query and then reads the log
 * back. Scripts that check their arguments exit 99 on a mismatch, so a wrong command line surfaces
 * as a failed command. Two tests run the real tools instead and skip where these do not work, and
 * two need no command at all.
 */
#include "collector/util/host_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/install_facts.h"
#include "base/process_runner.h"
#include "base/text_util.h"
#include "log/logger_generator.h"
#include "test_support.h"

namespace kavrin {
namespace {

namespace fs = std::filesystem;

// Starts at the bracket that closes the field before the level, so a match does not depend on that
// field; the final newline shows that nothing follows the message.
constexpr const char* WARNING_LINE = "] [WARNING] Failed to get host ip.\n";

// Puts a stand-in "hostname" first on PATH, and the log in a scratch folder.
class HostIpTest : public testing::Test {
 protected:
  // PATH is left alone here, so a test that fakes nothing still reaches the system's own tools.
  void SetUp() override { fs::create_directories(root_ / "bin"); }

  // The stand-in fails unless called exactly as "hostname -I".
  void fake_hostname(const std::string& body) {
    // The shell reads this from left to right, so exit 99 is reached when either check is false;
    // otherwise the body runs and decides the exit status.
    fake_command("hostname", "[ \"$#\" = 1 ] && [ \"$1\" = \"-I\" ] || exit 99\n" + body);
  }

  // A stand-in command first on PATH.
  void fake_command(const std::string& name, const std::string& body) {
    scratch_.write(fs::path("bin") / name, "#!/bin/sh\n" + body + "\n", fs::perms::owner_all);
    // Built from the guard's saved value rather than the current PATH, so repeated calls in a case
    // loop do not pile up folders.
    path_.set(test::path_with_first(root_ / "bin", path_.saved()));
  }

  std::string log_text() const { return log_->text(); }

  // Order matters: root_ is read from scratch_ and log_ is opened below root_. Destruction runs
  // backwards, so the log goes before the folder.
  const test::ScratchDir scratch_{"kavrin_host"};
  const fs::path root_ = scratch_.path();
  const test::EnvGuard path_{"PATH"};
  // Optional so that a test can start a fresh log halfway with emplace().
  std::optional<test::LogCapture> log_{std::in_place, root_ / "logs", LoggerGenerator::INFO, "20240101000000"};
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
  // A usable address is printed before the failure, so the result shows that the exit status
  // outweighs the output.
  fake_hostname("echo 10.0.0.5; exit 1");
  EXPECT_EQ(get_host_ip(), "127.0.0.1");
  const std::string log = log_text();
  EXPECT_NE(log.find(WARNING_LINE), std::string::npos) << log;
}

TEST_F(HostIpTest, MissingCommandWarnsAndGivesLoopback) {
  // PATH is replaced, not extended, so the system's own hostname cannot step in.
  path_.set((root_ / "bin").string());  // an empty folder
  EXPECT_EQ(get_host_ip(), "127.0.0.1");
  EXPECT_NE(log_text().find(WARNING_LINE), std::string::npos);
}

TEST_F(HostIpTest, WarningGoesToTerminalToo) {
  fake_hostname("exit 2");
  std::string ip;
  const std::string out = test::terminal_output_of([&] { ip = get_host_ip(); });

  EXPECT_EQ(ip, "127.0.0.1");
  EXPECT_NE(out.find(WARNING_LINE), std::string::npos) << out;
}

TEST_F(HostIpTest, RealHostnameGivesOneOfItsAddresses) {
  const ProcessResult direct = run_process({"hostname", "-I"});
  if (!direct.ok()) GTEST_SKIP() << "no working 'hostname -I' here";
  const std::vector<std::string> words = py_split(decode_utf8_dropping(direct.out));
  // Repeats the rule by hand on the real output; end() means that loopback was the sole word or
  // that there was none.
  const auto first = std::find_if(words.begin(), words.end(), [](const std::string& w) { return w != "127.0.0.1"; });
  EXPECT_EQ(get_host_ip(), first == words.end() ? "127.0.0.1" : *first);
}

// The fixture's log and PATH handling serve the other host commands too.
using HostCommandTest = HostIpTest;

std::string warning_line(const std::string& message) { return "] [WARNING] " + message + "\n"; }

TEST_F(HostCommandTest, HostnameWithoutLineEnds) {
  struct Case {
    std::string body;
    std::string name;
  };
  // Newlines inside the text go too, not just the last one: lines a and b become "ab". Empty
  // output with exit status 0 counts as an empty name, not as a failure.
  const std::vector<Case> cases = {
      {"echo web-01", "web-01"},
      {"printf 'web-01'", "web-01"},
      {"printf 'a\\nb\\n\\n'", "ab"},
      {"printf 'host\\r\\n'", "host\r"},  // only "\n" ends a line here
      {"printf 'h\\377o\\n'", "ho"},      // undecodable bytes dropped
      {"true", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    fake_command("hostname", "[ \"$#\" = 0 ] || exit 99\n" + c.body);
    EXPECT_EQ(get_hostname(), c.name);
  }
  EXPECT_EQ(log_text().find("Failed"), std::string::npos);
}

TEST_F(HostCommandTest, HostnameFailureWarnsAndGivesEmptyText) {
  fake_command("hostname", "echo web-01; exit 1");
  EXPECT_EQ(get_hostname(), "");
  EXPECT_NE(log_text().find(warning_line("Failed to get hostname.")), std::string::npos);

  // The first warning would satisfy the second search as well, so the second half gets a log of
  // its own.
  log_.emplace(root_ / "logs2", LoggerGenerator::INFO, "20240101000001");
  // By now bin holds the failing script, so PATH has to name a different folder, one that was not
  // created.
  path_.set((root_ / "empty").string());
  EXPECT_EQ(get_hostname(), "");
  EXPECT_NE(log_text().find(warning_line("Failed to get hostname.")), std::string::npos);
}

TEST(ArchitectureEnumTest, MachineNamesInAnyCase) {
  // Names outside the known spellings, the empty one included, give the text "--".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"x86_64", "x86_64"}, {"AMD64", "x86_64"}, {"amd64", "x86_64"}, {"Amd64", "x86_64"},
      {"EM64T", "x86_64"},  {"Intel 64", "x86_64"}, {"x64", "x86_64"}, {"X86_64", "x86_64"},
      {"x86", "x86"},       {"i386", "x86"},        {"I686", "x86"},   {"i486", "x86"},
      {"i586", "x86"},      {"X86_32", "x86"},      {"aarch64", "aarch64"}, {"ARM64", "aarch64"},
      {"ppc64le", "--"},    {"s390x", "--"},        {"armv7l", "--"},  {"", "--"},
  };
  for (const auto& [machine, text] : cases) {
    SCOPED_TRACE(machine);
    EXPECT_EQ(get_architecture_enum(machine).text(), text);
  }
  EXPECT_EQ(get_architecture_enum("AMD64"), ArchEnum::X86_64);
  EXPECT_FALSE(get_architecture_enum("ppc64le").member().has_value());
}

TEST_F(HostCommandTest, FileArchitectureFromFileOutput) {
  using Arch = ComponentMetadataElementArchitectureEnum;
  // A path with a blank and a quote must reach "file" as one word.
  const fs::path target = root_ / "my lib's.so";
  struct Case {
    std::string output;
    Arch arch;
  };
  // The comma belongs to the match, and output that names neither architecture is an ordinary
  // UNKNOWN without a warning.
  const std::vector<Case> cases = {
      {"ELF 64-bit LSB shared object, ARM aarch64, version 1 (SYSV), dynamically linked", Arch::AARCH64},
      {"ELF 64-bit LSB pie executable, x86-64, version 1 (SYSV), dynamically linked", Arch::X86_64},
      // aarch64 is looked for first.
      {"Mach-O universal binary: x86-64, and aarch64, both", Arch::AARCH64},
      {"ELF 32-bit LSB executable, Intel 80386, version 1 (SYSV)", Arch::UNKNOWN},
      {"ELF 64-bit LSB executable, ARM aarch64", Arch::UNKNOWN},  // no comma after it
      {"ASCII text", Arch::UNKNOWN},
      {"", Arch::UNKNOWN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    // Double quotes keep the blank and the single quote of the path literal in the script. The
    // output stands in single quotes, so a case must not contain one.
    fake_command("file", "[ \"$#\" = 2 ] && [ \"$1\" = -b ] && [ \"$2\" = \"" + target.string() +
                             "\" ] || exit 99\nprintf '%s\\n' '" + c.output + "'");
    EXPECT_EQ(get_file_architecture_enum(target), c.arch);
  }
  EXPECT_EQ(log_text().find("WARNING"), std::string::npos);
}

TEST_F(HostCommandTest, FileCommandFailingWarnsWithThePath) {
  const fs::path target = root_ / "lib" / "libx.so";
  fake_command("file", "echo 'ELF 64-bit LSB shared object, x86-64, version 1'; exit 1");
  EXPECT_EQ(get_file_architecture_enum(target), ComponentMetadataElementArchitectureEnum::UNKNOWN);
  const std::string log = log_text();
  EXPECT_NE(log.find(warning_line("Failed to get file architecture info. file is " + target.string())),
            std::string::npos)
      << log;
  // The two failures have separate messages: a failed run names the path, a missing command asks
  // for its installation.
  EXPECT_EQ(log.find("not found"), std::string::npos);
}

TEST_F(HostCommandTest, FileCommandMissingWarns) {
  path_.set((root_ / "bin").string());  // an empty folder
  EXPECT_EQ(get_file_architecture_enum("/bin/sh"), ComponentMetadataElementArchitectureEnum::UNKNOWN);
  const std::string log = log_text();
  EXPECT_NE(log.find(warning_line("'file' command not found. Please install the 'file' command.")), std::string::npos)
      << log;
  EXPECT_EQ(log.find("Failed to get file architecture info."), std::string::npos);
}

TEST_F(HostCommandTest, RealFileCommandOnThisExecutable) {
  if (!run_process({"file", "--version"}).ok()) GTEST_SKIP() << "no 'file' command here";
  const ProcessResult machine = run_process({"uname", "-m"});
  ASSERT_TRUE(machine.ok());
  const std::string name = py_strip(machine.out);
  using Arch = ComponentMetadataElementArchitectureEnum;
  if (name != "x86_64" && name != "aarch64") GTEST_SKIP() << "machine " << name;
  // The link is resolved in this process; handed on unresolved, /proc/self would mean the process
  // of the file command.
  EXPECT_EQ(get_file_architecture_enum(fs::read_symlink("/proc/self/exe")),
            name == "x86_64" ? Arch::X86_64 : Arch::AARCH64);
}

TEST(PlatformPathsTest, OsNameAndCompatibilityFolders) {
  EXPECT_EQ(get_os_name_enum(), OsNameEnum::LINUX);
  const fs::path resources = get_current_path() / "resources" / "kavrin";
  EXPECT_EQ(get_compatibility_builtin_path(), resources / "compatibility_builtin");
  EXPECT_EQ(get_compatibility_extend_path(), resources / "compatibility_extend");
}

}  // namespace
}  // namespace kavrin
