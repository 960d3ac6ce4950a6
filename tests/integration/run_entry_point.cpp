// The scanner as the user starts it: early requests, parse errors, exit
// statuses, the default run, interruption.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <ctime>
#include <sstream>
#include <filesystem>
#include <thread>

#include "package_runner.h"

namespace kavrin::test {
namespace {

namespace fs = std::filesystem;

class EntryPoint : public PackageTest {
 protected:
};

std::string help_first_line() {
  return split_lines(read_file(fs::path(KAVRIN_SOURCE_DIR) / "resources" / "kavrin_help_linux.txt")).at(0);
}

TEST_F(EntryPoint, VersionPrintsTheVersionText) {
  RunResult r = package->kavrin({"-v"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "24.0.RC2\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(EntryPoint, HelpComesBeforeEverythingElse) {
  struct Case {
    std::vector<std::string> words;
  };
  for (const auto& c : std::vector<Case>{{{"-h", "-l", "abc"}}, {{"-v", "-h"}}, {{"--help"}}, {{"--dir", "-h"}},
                                         {{"-ec", "-h"}}}) {
    RunResult r = package->kavrin(c.words);
    EXPECT_EQ(r.status, 1) << c.words[0];
    ASSERT_FALSE(r.out_lines().empty());
    EXPECT_EQ(r.out_lines().front(), help_first_line());
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(EntryPoint, MalformedCommandLinesEndWithStatusTwo) {
  struct Case {
    std::vector<std::string> words;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"--dir", "/tmp"}, "kavrin: error: unrecognized arguments: --dir /tmp"},
      {{"--directory", "/tmp", "stray", "-q"}, "kavrin: error: unrecognized arguments: -q"},
      {{"-l", "abc"}, "kavrin: error: argument -l/--log-level: invalid int value: 'abc'"},
      {{"-l", "4"}, "kavrin: error: argument -l/--log-level: invalid choice: 4 (choose from 0, 1, 2, 3)"},
      {{"-c", "scan"}, "kavrin: error: argument -c/--command: invalid choice: 'scan' (choose from 'stmt', 'sbom')"},
      {{"-f", "html", "xml"},
       "kavrin: error: argument -f/--format: invalid choice: 'xml' (choose from 'html', 'json', 'cyclonedx')"},
      {{"-d"}, "kavrin: error: argument -d/--directory: expected at least one argument"},
      {{"-o", "-d", "/tmp"}, "kavrin: error: argument -o/--output: expected one argument"},
      {{"--format=pdf"},
       "kavrin: error: argument -f/--format: invalid choice: 'pdf' (choose from 'html', 'json', 'cyclonedx')"},
      {{"-v=1"}, "kavrin: error: argument -v/--version: ignored explicit argument '1'"},
  };
  for (const auto& c : cases) {
    RunResult r = package->kavrin(c.words);
    EXPECT_EQ(r.status, 2) << c.error;
    auto lines = r.err_lines();
    ASSERT_GE(lines.size(), 2u) << c.error;
    EXPECT_EQ(lines.front().rfind("usage: kavrin [-h] [-ec]", 0), 0u) << lines.front();
    EXPECT_EQ(lines.back(), c.error);
    EXPECT_EQ(r.out, "") << c.error;
  }
}

TEST_F(EntryPoint, StrayWordInSlotZeroIsRejectedWhenStartedDirectly) {
  // Started from a shell, slot 0 holds the program's own path: it becomes a word.
  fs::path scanner = package->scanner_dir() / "kavrin";
  RunResult r = run_command({scanner.string(), "-c", "stmt"});
  EXPECT_EQ(r.status, 2);
  ASSERT_FALSE(r.err_lines().empty());
  EXPECT_EQ(r.err_lines().back(), "kavrin: error: unrecognized arguments: " + scanner.string());
}

TEST_F(EntryPoint, NonexistentDirectoryFailsValidation) {
  RunResult r = package->kavrin({"-d", "/nonexistent"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "[ERROR] Directory: /nonexistent does not exist.\n");
}

TEST_F(EntryPoint, UnreadableHelpFileStillEndsWithStatusOne) {
  PackageCopy copy;
  fs::path help = copy.scanner_dir() / "resources" / "kavrin_help_linux.txt";
  fs::remove(help);
  RunResult r = copy.kavrin({"-h"});
  EXPECT_EQ(r.status, 1);
  auto lines = r.out_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[ERROR] Read kavrin help error: [Errno 2] No such file or directory: '" + help.string() + "'");
  EXPECT_EQ(lines[1], "");
}

TEST_F(EntryPoint, EncipherRunsOnlyTheDialogue) {
  // An empty answer ends the dialogue; the invalid scan options are never looked at.
  RunResult r = package->kavrin({"-ec", "-d", "/nonexistent", "-l", "abc"}, {.stdin_data = "\n"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "the password can't be empty\n");
  EXPECT_NE(r.err.find("please enter the password(the password must contain a maximum of 32 characters):"),
            std::string::npos);
}

TEST_F(EntryPoint, EncipherWithoutKeyLibraryIsAnAbnormalExit) {
  struct Case {
    const char* what;
    bool replace_with_text;  // false: no library file at all
  };
  for (const auto& c : std::vector<Case>{{"library missing", false}, {"library unloadable", true}}) {
    PackageCopy copy;
    fs::path library = copy.scanner_dir() / "lib" / "tresor_link.so";
    ASSERT_TRUE(fs::remove(library)) << c.what;
    if (c.replace_with_text) write_file(library, "not a shared object\n");
    RunResult r = copy.kavrin({"-ec"}, {.stdin_data = "secret-password\n"});
    EXPECT_EQ(r.status, 1) << c.what;
    ASSERT_FALSE(r.err_lines().empty()) << c.what;
    EXPECT_EQ(r.err_lines().back(), "abnormal exit") << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.out.find("secret-password"), std::string::npos) << c.what;
    EXPECT_EQ(r.err.find("secret-password"), std::string::npos) << c.what;
  }
}

TEST_F(EntryPoint, RunWithoutOptionsUsesTheDefaults) {
  PackageCopy copy;
  fs::path root = copy.scanner_dir();
  RunResult r = copy.kavrin({});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The default output folder is created, with one report folder in it.
  fs::path report = root / "report";
  ASSERT_TRUE(fs::is_directory(report));
  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(report))
    if (entry.is_directory()) folders.push_back(entry.path());
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_TRUE(fs::exists(folders[0].string() + ".zip"));
  std::string name = folders[0].filename().string();
  EXPECT_EQ(name.rfind("kavrin_", 0), 0u);
  EXPECT_EQ(name.size() - name.rfind('_') - 1, 14u) << name;
  struct stat st {};
  ASSERT_EQ(stat(folders[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  std::string summary = "-c stmt -cf " + (root / "resources" / "kavrin_default.conf").string() + " -d " +
                        root.string() + " -o " + report.string() + " -t " +
                        (root / "template" / "stmt_template_default.csv").string() + " -l 1";
  std::string expected_tail = "[INFO] Start to execute the command: ./velora kavrin " + summary;
  EXPECT_NE(r.out.find(expected_tail + "\n"), std::string::npos) << r.out;

  // The log file of the run: one, private, holding the same line.
  std::vector<fs::path> logs(fs::directory_iterator(root / "logs"), fs::directory_iterator{});
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].filename().string(), "kavrin_log_" + name.substr(name.size() - 14) + ".log");
  ASSERT_EQ(stat(logs[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(read_file(logs[0]).find(expected_tail), std::string::npos);
}

TEST_F(EntryPoint, SecondRunInTheSameFolderSaysItExists) {
  PackageCopy copy;
  TempDir out;
  RunResult first = copy.kavrin({"-o", out.path().string(), "-d", out.path().string()});
  ASSERT_EQ(first.status, 0);
  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(out.path()))
    if (entry.is_directory()) folders.push_back(entry.path());
  ASSERT_EQ(folders.size(), 1u);
  // Make the next run's folder name certain by giving its time a head start:
  // the folder of every second in the next few is made beforehand.
  std::string prefix = folders[0].filename().string();
  prefix = prefix.substr(0, prefix.size() - 14);
  std::time_t now = std::time(nullptr);
  for (std::time_t t = now; t < now + 5; ++t) {
    char stamp[32];
    std::tm local{};
    localtime_r(&t, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
    fs::create_directories(out.path() / (prefix + stamp));
  }
  RunResult second = copy.kavrin({"-o", out.path().string(), "-d", out.path().string()});
  EXPECT_EQ(second.status, 0);
  ASSERT_FALSE(second.out_lines().empty());
  std::string line = second.out_lines().front();
  EXPECT_EQ(line.rfind("The report path " + (out.path() / prefix).string(), 0), 0u) << line;
  EXPECT_TRUE(line.ends_with(" directory already exists")) << line;
}

TEST_F(EntryPoint, UncreatableLogFolderPrintsTheBareReasonAndEndsWithStatusOne) {
  // Another user may not create the logs folder in the root-owned package.
  PackageCopy copy;
  TempDir work;
  fs::permissions(work.path(), fs::perms::all);
  fs::path conf = work.write("run.conf", "[stmt]\n", 0666);
  RunResult r = copy.kavrin({"-c", "sbom", "-cf", conf.string(), "-d", work.path().string(), "-o", work.path().string()},
                            {.as_user = 65534});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Permission denied: '" + (copy.scanner_dir() / "logs").string() + "'\n");
  std::vector<fs::path> made(fs::directory_iterator(work.path()), fs::directory_iterator{});
  EXPECT_EQ(made.size(), 1u);  // only the configuration file: no report folder
}

TEST_F(EntryPoint, CommandsRunWithAnEmptyLibraryPath) {
  TempDir fixtures;
  fs::path bin = fixtures.mkdir("bin");
  fs::path seen = fixtures.path() / "seen";
  fixtures.write("bin/hostname", "#!/bin/sh\nprintf '%s' \"${LD_LIBRARY_PATH-unset}\" > " + seen.string() + "\n", 0755);
  const std::string path_env = path_with_first(bin);
  RunResult r = package->kavrin({"-d", fixtures.path().string(), "-o", fixtures.path().string()},
                                {.env = {{"PATH", path_env}, {"LD_LIBRARY_PATH", "/opt/vendor/lib"}}});
  EXPECT_EQ(r.status, 0);
  ASSERT_TRUE(fs::exists(seen));
  EXPECT_EQ(read_file(seen), "");  // set, and empty
}

// Process group of a process, from /proc.
pid_t process_group_of(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // pid (comm) state ppid pgrp ...
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string state;
  pid_t ppid = 0, pgrp = 0;
  rest >> state >> ppid >> pgrp;
  return pgrp;
}

TEST_F(EntryPoint, InterruptionDuringAScanCleansUpAndEndsWithStatusOne) {
  struct Case {
    const char* what;
    int sig;
    bool whole_group;  // as Ctrl-C on a terminal: velora and the scanner alike
  };
  for (const Case& c : {Case{"SIGTERM to the scanner", SIGTERM, false}, Case{"Ctrl-C", SIGINT, true}}) {
    PackageCopy copy;
    TempDir fixtures;
    // A "hostname" that blocks, so the scan is certainly running when the
    // signal comes; it records the scanner's pid and its own.
    fs::path bin = fixtures.mkdir("bin");
    fixtures.write("bin/hostname",
                   "#!/bin/sh\necho $PPID > " + (fixtures.path() / "scanner.pid").string() + "\necho $$ > " +
                       (fixtures.path() / "child.pid").string() + "\nexec sleep 60\n",
                   0755);
    std::time_t now = std::time(nullptr);
    std::vector<fs::path> temps;
    for (std::time_t t = now - 1; t < now + 5; ++t) {
      char stamp[32];
      std::tm local{};
      localtime_r(&t, &local);
      std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
      temps.push_back(copy.scanner_dir() / (std::string("temp_") + stamp));
      fs::create_directories(temps.back() / "extracted");
    }
    const std::string path_env = path_with_first(bin);
    RunResult r;
    std::thread runner([&] {
      r = copy.kavrin({"-d", fixtures.path().string(), "-o", fixtures.path().string()},
                      {.env = {{"PATH", path_env}}, .timeout = std::chrono::seconds(60)});
    });
    fs::path pid_file = fixtures.path() / "child.pid";
    for (int i = 0; i < 400 && (!fs::exists(pid_file) || fs::file_size(pid_file) == 0); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(pid_file)) << c.what;
    pid_t scanner = std::stoi(read_file(fixtures.path() / "scanner.pid"));
    pid_t child = std::stoi(read_file(pid_file));
    if (c.whole_group) kill(-process_group_of(scanner), c.sig);
    else kill(scanner, c.sig);
    runner.join();
    EXPECT_EQ(r.status, 1) << c.what;
    int removed = 0;
    for (const auto& t : temps) removed += fs::exists(t) ? 0 : 1;
    EXPECT_EQ(removed, 1) << c.what;
    // The blocked command does not outlive the scanner.
    for (int i = 0; i < 100 && kill(child, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(kill(child, 0), 0) << c.what;
  }
}

}  // namespace
}  // namespace kavrin::test
