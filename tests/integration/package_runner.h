#pragma once
// Runs the staged package as a user would, from a private copy of it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace kavrin::test {

struct RunResult {
  int status = -1;     // exit status; 128 + signal when killed
  std::string out;
  std::string err;
  std::vector<std::string> out_lines() const;
  std::vector<std::string> err_lines() const;
};

struct RunOptions {
  std::filesystem::path cwd;                       // empty: the package copy
  std::optional<std::string> stdin_data;           // none: /dev/null
  std::map<std::string, std::string> env;          // added to the environment
  std::optional<unsigned> as_user;                 // run as this uid/gid (through setpriv)
  bool stdout_reader_gone = false;                 // stdout: a pipe whose reader has already gone
  std::chrono::seconds timeout{120};
};

RunResult run_command(const std::vector<std::string>& argv, const RunOptions& options = {});

// A command started in a process group of its own, its standard output and
// error going to a file: for runs a test interrupts while they work.
struct BackgroundRun {
  int pid = -1;
  // Waits for the end; the exit status, 128 + signal when killed.
  int wait_status();
};
BackgroundRun start_in_background(const std::vector<std::string>& argv, const std::filesystem::path& output,
                                  const RunOptions& options = {});

// One exchange of a scripted terminal conversation: wait until `expect`
// appears in what the program wrote to its terminal, then type `send` and
// Enter.
struct PtyStep {
  std::string expect;
  std::string send;
  // A password: typed only once the terminal's echo is off, as a careful
  // user would. A program that never turns echo off leaves the step undone.
  bool secret = false;
};

struct PtyRunResult : RunResult {
  std::string terminal;        // everything written to the terminal, as the terminal shows it ("\r\n")
  std::size_t steps_done = 0;  // exchanges of the script completed
};

struct PtyOptions {
  // true: stdout and stderr are the terminal too (then `out` and `err` stay
  // empty); false: they are captured apart, as with run_command.
  bool outputs_on_terminal = false;
};

// Runs argv in a new session whose controlling terminal (and standard input)
// is a fresh pseudo-terminal, so that /dev/tty is that terminal; answers the
// script in order. options.stdin_data is not used; the whole run, script
// included, is bounded by options.timeout.
PtyRunResult run_on_pty(const std::vector<std::string>& argv, const std::vector<PtyStep>& script,
                        const RunOptions& options = {}, const PtyOptions& pty = {});

// A private, world-readable copy of the staged package, removed at the end.
class PackageCopy {
 public:
  PackageCopy();
  PackageCopy(const PackageCopy&) = delete;
  PackageCopy& operator=(const PackageCopy&) = delete;

  const std::filesystem::path& root() const { return root_; }            // holds velora
  std::filesystem::path scanner_dir() const { return root_ / "kavrin"; }  // the install root
  // velora kavrin <words>
  RunResult kavrin(const std::vector<std::string>& words, const RunOptions& options = {}) const;
  // velora kavrin <words> on a terminal of its own, answering the script.
  PtyRunResult kavrin_on_pty(const std::vector<std::string>& words, const std::vector<PtyStep>& script,
                             const RunOptions& options = {}, const PtyOptions& pty = {}) const;

 private:
  ScratchDir base_{"kavrin-pkg"};
  std::filesystem::path root_;
};

// The report folder a run made in out (its one folder); empty when none.
std::filesystem::path report_folder_in(const std::filesystem::path& out);
// The text of `name` in the one report folder below `out_dir`, without the
// byte-order mark; "" when there is none.
std::string report_text(const std::filesystem::path& out_dir, const std::string& name);

// "velora kavrin -ec" on a terminal of its own, with `password` typed at
// the prompt once echo is off. `text` is the printed encrypted password,
// empty when none was printed.
struct Encipherment {
  PtyRunResult run;
  std::string text;
};
Encipherment encipher(const PackageCopy& package, const std::string& password);

// A scratch folder other users may read, since the package may run as one;
// what is made in it gets the mode given, whatever the umask.
class TempDir : public ScratchDir {
 public:
  TempDir() : ScratchDir("kavrin-test") { open_to_others(); }
  std::filesystem::path write(const std::string& name, const std::string& content, int mode = 0644) const {
    return ScratchDir::write(name, content, std::filesystem::perms(mode));
  }
  std::filesystem::path mkdir(const std::string& name, int mode = 0755) const {
    return ScratchDir::mkdir(name, std::filesystem::perms(mode));
  }
};

// Tests of one suite share one copy of the package.
class PackageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { package = new PackageCopy(); }
  static void TearDownTestSuite() {
    delete package;
    package = nullptr;
  }
  static inline PackageCopy* package = nullptr;
};

// A suite whose tests all look at one scan: its SetUpTestSuite calls
// PackageTest's (or start_suite), generates tree_, and runs the scan into
// out_ as run_.
class OneScanSuite : public PackageTest {
 protected:
  // What a suite's one scan starts from: the package, a fresh tree and
  // output folder, and no log of an earlier run.
  static void start_suite() {
    PackageTest::SetUpTestSuite();
    tree_ = new TempDir();
    out_ = new TempDir();
    std::filesystem::remove_all(package->scanner_dir() / "logs");
  }
  static void TearDownTestSuite() {
    delete run_;
    delete out_;
    delete tree_;
    run_ = nullptr;
    out_ = nullptr;
    tree_ = nullptr;
    PackageTest::TearDownTestSuite();
  }
  static std::filesystem::path report_folder() { return report_folder_in(out_->path()); }
  // The report's sbom.json; an empty object when there is none.
  static nlohmann::json document() {
    const std::string text = report_text(out_->path(), "sbom.json");
    return text.empty() ? nlohmann::json::object() : nlohmann::json::parse(text);
  }
  void SetUp() override { ASSERT_EQ(run_->status, 0) << run_->out << run_->err; }

  static inline TempDir* tree_ = nullptr;
  static inline TempDir* out_ = nullptr;
  static inline RunResult* run_ = nullptr;
};

// A user of its own for one test, with a random name; removed at the end.
// Needs root: construct it only after checking that the tests run as root.
class TestUser {
 public:
  TestUser();
  TestUser(const TestUser&) = delete;
  TestUser& operator=(const TestUser&) = delete;
  ~TestUser();
  unsigned uid() const { return uid_; }
  const std::string& name() const { return name_; }
  // Hands the path (not what lies below it) to the user.
  void own(const std::filesystem::path& path) const;

 private:
  std::string name_;
  unsigned uid_ = 0;
};

// The command-line summary the scan logs at its start ("<no summary>" when absent).
std::string summary_of(const RunResult& r);

// Everything a scan wrote where a user may look, each with where it stands:
// the files of its report folder, the members of the report zip beside it,
// the package's log files, and what the run printed on the terminal.
struct WrittenText {
  std::string where;
  std::string text;
};
std::vector<WrittenText> texts_a_scan_wrote(const std::filesystem::path& report_folder, const PackageCopy& package,
                                            const RunResult& run);

// A small program built by gcc that holds marker among its bytes, as a
// binary classifier looks for it.
void compile_marker_binary(const std::filesystem::path& target, const std::string& marker);

}  // namespace kavrin::test
