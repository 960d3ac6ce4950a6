// The scanner as the user starts it: early requests, parse errors, exit
// statuses, the default run, interruption.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <memory>
#include <thread>

#include "package_runner.h"

namespace kavrin::test {
namespace {

namespace fs = std::filesystem;

// Starts the scanner as a child process with chosen words, input and environment, then checks its
// exit status, both output streams and the files it leaves on disk. Tests that alter the package
// or count its logs and temporary folders work on a PackageCopy; the others use the fixture's
// `package`. For collisions, coming_stamps predicts the time-based names, HeldLock plays a live
// run, and entries_starting finds what was made. The statuses expected are 0 for a completed run,
// 1 for help, failed validation, start-up failure or interruption, and 2 for a malformed command
// line.
class EntryPoint : public PackageTest {
 protected:
};

// Counts matches that do not overlap, because each search resumes after the end of the last match:
// "aa" in "aaaa" gives 2. The needle must not be empty, since the search would then stay at one
// position and the loop would not end.
std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// The lock a live run holds on its temporary folder, held by the test.
class HeldLock {
 public:
  // O_CREAT makes the file but not its folder, so the folder must exist already. LOCK_EX without
  // LOCK_NB waits for another holder. O_CLOEXEC matters because an flock lock belongs to the open
  // file: a started program that inherited the descriptor would keep the lock alive after this
  // object is gone.
  explicit HeldLock(const fs::path& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    locked_ = fd_ >= 0 && ::flock(fd_, LOCK_EX) == 0;
  }
  // Closing the descriptor is what gives up the lock; the lock file itself stays on disk.
  ~HeldLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor again and drop the lock early. Code that needs several
  // locks in a container therefore keeps them through pointers.
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  // The constructor does not throw when opening or locking fails, so a test has to assert this
  // before relying on the lock.
  bool locked() const { return locked_; }

 private:
  int fd_;
  bool locked_ = false;
};

// Reads the help text from the source tree, not from the package, so the expected line does not
// depend on the file the scanner prints. at(0) throws if there is no line at all.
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
  // Each companion word would lead elsewhere without the help option: "-l abc" and "--dir" are
  // usage errors with status 2, "-v" prints the version, "-ec" opens the password dialogue. Help
  // wins whether it comes before or after them.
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
  // The cases separate the stages of parsing. "abc" fails the conversion to a number, while "4"
  // converts and then fails the list of choices. In the second case only "-q" is reported, so
  // "stray" counts as a further directory. In "-o -d /tmp" the word "-d" is taken as an option,
  // not as the value of "-o".
  const std::vector<Case> cases = {
      {{"--dir", "/tmp"}, "kavrin: error: unrecognized arguments: --dir /tmp"},
      {{"--directory", "/tmp", "stray", "-q"}, "kavrin: error: unrecognized arguments: -q"},
      {{"-l", "abc"}, "kavrin: error: argument -l/--log-level: invalid int value: 'abc'"},
      {{"-l", "4"}, "kavrin: error: argument -l/--log-level: invalid choice: 4 (choose from 0, 1, 2, 3)"},
      {{"-c", "scan"}, "kavrin: error: argument -c/--command: invalid choice: 'scan' (choose from 'stmt', 'sbom', 'fleet')"},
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
    // Two lines are the minimum, a usage line and the error. Only the first and last are compared,
    // so the usage text may run over several lines.
    ASSERT_GE(lines.size(), 2u) << c.error;
    // rfind with position 0 can match only at the very start, which makes this a prefix test.
    EXPECT_EQ(lines.front().rfind("usage: kavrin [-h] [-ec]", 0), 0u) << lines.front();
    EXPECT_EQ(lines.back(), c.error);
    EXPECT_EQ(r.out, "") << c.error;
  }
}

TEST_F(EntryPoint, StrayWordInSlotZeroIsRejectedWhenStartedDirectly) {
  // Started from a shell, slot 0 holds the program's own path: it becomes a word.
  fs::path scanner = package->scanner_dir() / "kavrin";
  // "-c stmt" is valid by itself, so the path in slot 0 is the one thing left to complain about.
  RunResult r = run_command({scanner.string(), "-c", "stmt"});
  EXPECT_EQ(r.status, 2);
  ASSERT_FALSE(r.err_lines().empty());
  EXPECT_EQ(r.err_lines().back(), "kavrin: error: unrecognized arguments: " + scanner.string());
}

TEST_F(EntryPoint, NonexistentDirectoryFailsValidation) {
  // The words parse correctly and the value is refused afterwards, hence status 1 and a single
  // message without the usage text that a parse error brings.
  RunResult r = package->kavrin({"-d", "/nonexistent"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "[ERROR] Directory: /nonexistent does not exist.\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(EntryPoint, UnreadableHelpFileStillEndsWithStatusOne) {
  // The help file is deleted below, so this needs a package of its own; the shared one would stay
  // damaged for other tests.
  PackageCopy copy;
  fs::path help = copy.scanner_dir() / "resources" / "kavrin_help_linux.txt";
  fs::remove(help);
  RunResult r = copy.kavrin({"-h"});
  EXPECT_EQ(r.status, 1);
  // The failure on standard error, the (empty) help text on standard output.
  EXPECT_EQ(r.err,
            "[ERROR] Read kavrin help error: [Errno 2] No such file or directory: '" + help.string() + "'\n");
  EXPECT_EQ(r.out, "\n");
}

TEST_F(EntryPoint, EncipherRunsOnlyTheDialogue) {
  // An empty answer ends the dialogue; the invalid scan options are never looked at.
  RunResult r = package->kavrin({"-ec", "-d", "/nonexistent", "-l", "abc"}, {.stdin_data = "\n"});
  EXPECT_EQ(r.status, 0);
  // The prompt and the refusal both belong on standard error, which leaves standard output empty
  // even for a dialogue.
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("the password can't be empty\n"), std::string::npos) << r.err;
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
    // fs::remove returns false when there was nothing to delete, so this also proves that the
    // package ships the library at this path. Without that check a renamed library would let the
    // case go on without testing anything.
    ASSERT_TRUE(fs::remove(library)) << c.what;
    if (c.replace_with_text) write_file(library, "not a shared object\n");
    RunResult r = copy.kavrin({"-ec"}, {.stdin_data = "secret-password\n"});
    EXPECT_EQ(r.status, 1) << c.what;
    ASSERT_FALSE(r.err_lines().empty()) << c.what;
    EXPECT_EQ(r.err_lines().back(), "abnormal exit") << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.out.find("secret-password"), std::string::npos) << c.what;
    // The password was waiting on standard input when the run broke off; no message may repeat it.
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
  // The zip lies beside the folder and is skipped by the is_directory filter above, so one run
  // counts as one folder.
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_TRUE(fs::exists(folders[0].string() + ".zip"));
  std::string name = folders[0].filename().string();
  EXPECT_EQ(name.rfind("kavrin_", 0), 0u);
  // Counts the characters after the last underscore. For "kavrin_x_20240101120000" that is 23 - 8
  // - 1 = 14, the length of the time stamp. A name with a suffix such as "_2" would give 1.
  EXPECT_EQ(name.size() - name.rfind('_') - 1, 14u) << name;
  struct stat st {};
  ASSERT_EQ(stat(folders[0].c_str(), &st), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions: full access for the
  // owner, none for others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The logged command spells out every default as if it had been typed, in this fixed order. With
  // no directory given, the scan covers the scanner's own folder.
  std::string summary = "-c stmt -cf " + (root / "resources" / "kavrin_default.conf").string() + " -d " +
                        root.string() + " -o " + report.string() + " -t " +
                        (root / "template" / "stmt_template_default.csv").string() + " -l 1";
  std::string expected_tail = "[INFO] Start to execute the command: ./velora kavrin " + summary;
  EXPECT_NE(r.err.find(expected_tail + "\n"), std::string::npos) << r.err;

  // The log file of the run: one, private, holding the same line.
  std::vector<fs::path> logs(fs::directory_iterator(root / "logs"), fs::directory_iterator{});
  ASSERT_EQ(logs.size(), 1u);
  // The log carries the same 14 digits as the report folder, so the two can be matched by name.
  EXPECT_EQ(logs[0].filename().string(), "kavrin_log_" + name.substr(name.size() - 14) + ".log");
  ASSERT_EQ(stat(logs[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(read_file(logs[0]).find(expected_tail), std::string::npos);
}

// The 14-digit local times of the next seconds, from now on.
std::vector<std::string> coming_stamps(int seconds) {
  std::vector<std::string> stamps;
  const std::time_t now = std::time(nullptr);
  // The range starts with the current second and leaves out the end: 6 gives now up to now + 5. A
  // run that starts later than that meets none of the predicted names.
  for (std::time_t t = now; t < now + seconds; ++t) {
    char stamp[32];
    std::tm local{};
    localtime_r(&t, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
    stamps.emplace_back(stamp);
  }
  return stamps;
}

// Looks at direct entries only, files and folders alike. Sorting puts a folder before its zip,
// since "name" is a prefix of "name.zip"; callers rely on that order when they take the first
// entry as the folder.
std::vector<fs::path> entries_starting(const fs::path& folder, const std::string& head) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().starts_with(head)) found.push_back(entry.path());
  std::sort(found.begin(), found.end());
  return found;
}

TEST_F(EntryPoint, ARunInTheSameSecondKeepsItsOwnFolderZipAndLog) {
  PackageCopy copy;
  TempDir out;
  TempDir tree;
  // This run serves to learn the part of the folder name that precedes the time stamp, which the
  // test cannot know beforehand.
  RunResult first = copy.kavrin({"-c", "sbom", "-o", out.path().string(), "-d", tree.path().string()});
  ASSERT_EQ(first.status, 0);
  const std::vector<fs::path> made = entries_starting(out.path(), "kavrin_");
  ASSERT_EQ(made.size(), 2u);  // the folder and its zip
  std::string prefix = made[0].filename().string();
  prefix = prefix.substr(0, prefix.size() - 14);
  // Left in place, this filled folder would be counted below as a second result with the same
  // prefix.
  fs::remove_all(made[0]);
  fs::remove(made[1]);
  // Another run of every second in the next few: its folder, zip, log file
  // and temporary folder (alive: its lock is held here).
  const fs::path logs = copy.scanner_dir() / "logs";
  for (const fs::path& log : entries_starting(logs, "kavrin_log_")) fs::remove(log);
  // The second of the next start is not known exactly, so six are occupied. The second run has to
  // start within them, or it finds a free name and gets no "_2".
  const std::vector<std::string> stamps = coming_stamps(6);
  std::vector<std::unique_ptr<HeldLock>> held;
  for (const std::string& stamp : stamps) {
    // The planted folders stay empty on purpose: being filled is how the new report folder is told
    // from them later.
    fs::create_directories(out.path() / (prefix + stamp));
    write_file(out.path() / (prefix + stamp + ".zip"), "another run's zip");
    write_file(logs / ("kavrin_log_" + stamp + ".log"), "another run's log\n");
    const fs::path temp = copy.scanner_dir() / ("temp_" + stamp);
    fs::create_directories(temp / "extracted");
    // Without a held lock the folder would look like the remains of an ended run and be removed at
    // the next start.
    held.push_back(std::make_unique<HeldLock>(temp / ".kavrin_run.lock"));
    ASSERT_TRUE(held.back()->locked());
  }
  RunResult second = copy.kavrin({"-c", "sbom", "-o", out.path().string(), "-d", tree.path().string()});
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_EQ(second.out.find("already exists"), std::string::npos) << second.out;
  EXPECT_EQ(second.err.find("already exists"), std::string::npos) << second.err;
  std::vector<fs::path> folders;
  for (const fs::path& entry : entries_starting(out.path(), prefix))
    if (fs::is_directory(entry) && !fs::is_empty(entry)) folders.push_back(entry);
  ASSERT_EQ(folders.size(), 1u);
  const std::string name = folders[0].filename().string();
  ASSERT_TRUE(name.ends_with("_2")) << name;
  // Taking exactly 14 characters after the prefix leaves out the "_2", so the stamp can be looked
  // up among the planted ones.
  const std::string stamp = name.substr(prefix.size(), 14);
  EXPECT_NE(std::find(stamps.begin(), stamps.end(), stamp), stamps.end()) << name;
  // "-Z1" prints bare entry names, one per line. The full comparison shows that the zip's inner
  // folder also bears the suffixed name and that nothing else was packed.
  const RunResult listing = run_command({"/usr/bin/unzip", "-Z1", folders[0].string() + ".zip"});
  EXPECT_EQ(listing.out, name + "/sbom.html\n" + name + "/sbom.json\n") << listing.err;
  // The other run's files are as they were.
  for (const std::string& s : stamps) {
    EXPECT_TRUE(fs::is_empty(out.path() / (prefix + s))) << s;
    EXPECT_EQ(read_file(out.path() / (prefix + s + ".zip")), "another run's zip") << s;
    EXPECT_EQ(read_file(logs / ("kavrin_log_" + s + ".log")), "another run's log\n") << s;
    EXPECT_TRUE(fs::exists(copy.scanner_dir() / ("temp_" + s) / "extracted")) << s;
  }
  // Its own log, which names what it used; its own temporary folder is gone.
  const std::string log = read_file(logs / ("kavrin_log_" + stamp + "_2.log"));
  EXPECT_NE(log.find("[INFO] Report folder of this run: " + folders[0].string() + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[INFO] Temporary folder of this run: " +
                     (copy.scanner_dir() / ("temp_" + stamp + "_2")).string() + "\n"),
            std::string::npos)
      << log;
  EXPECT_FALSE(fs::exists(copy.scanner_dir() / ("temp_" + stamp + "_2")));
}

TEST_F(EntryPoint, TwoRunsStartedAtOnceBothComplete) {
  PackageCopy copy;
  TempDir out;
  // The captured output goes to a separate folder because `out` is both scanned and written to by
  // the two runs.
  TempDir outputs;
  std::vector<BackgroundRun> runs;
  for (int i = 0; i < 2; ++i)
    runs.push_back(start_in_background({(copy.root() / "velora").string(), "kavrin", "-c", "sbom", "-d",
                                        out.path().string(), "-o", out.path().string()},
                                       outputs.path() / ("run" + std::to_string(i))));
  // Both runs were started before the first wait, so they can overlap. The checks below hold
  // whether or not they fall into the same second.
  for (BackgroundRun& run : runs) EXPECT_EQ(run.wait_status(), 0);
  std::vector<fs::path> folders;
  for (const fs::path& entry : entries_starting(out.path(), "kavrin_"))
    if (fs::is_directory(entry)) folders.push_back(entry);
  ASSERT_EQ(folders.size(), 2u);
  for (const fs::path& folder : folders) {
    const std::string name = folder.filename().string();
    const RunResult listing = run_command({"/usr/bin/unzip", "-Z1", folder.string() + ".zip"});
    EXPECT_EQ(listing.out, name + "/sbom.html\n" + name + "/sbom.json\n") << name << listing.err;
  }
  EXPECT_EQ(entries_starting(copy.scanner_dir() / "logs", "kavrin_log_").size(), 2u);
  EXPECT_EQ(entries_starting(copy.scanner_dir(), "temp_"), std::vector<fs::path>{});
}

TEST_F(EntryPoint, TemporaryFoldersOfEndedRunsAreRemovedAndLiveOnesKept) {
  PackageCopy copy;
  TempDir out;
  const fs::path root = copy.scanner_dir();
  // Ended: its lock is free; older: no lock at all; live: locked here.
  const fs::path ended = root / "temp_20000101000000";
  const fs::path older = root / "temp_20000101000001";
  const fs::path live = root / "temp_20000101000002";
  // Also creates the three folders, which HeldLock needs before it can make its lock file in
  // `live`.
  for (const fs::path& folder : {ended, older, live}) write_file(folder / "x" / "member.class", "left");
  fs::permissions(ended / "x", fs::perms(0500));  // read-only, as archives may leave them
  // The file exists but nobody holds a lock on it: the lock decides whether a run is alive, not
  // the presence of the file.
  write_file(ended / ".kavrin_run.lock", "");
  HeldLock lock(live / ".kavrin_run.lock");
  ASSERT_TRUE(lock.locked());

  RunResult r = copy.kavrin({"-o", out.path().string(), "-d", out.path().string()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(fs::exists(ended));
  EXPECT_FALSE(fs::exists(older));
  EXPECT_EQ(read_file(live / "x" / "member.class"), "left");
  EXPECT_EQ(entries_starting(root, "temp_"), std::vector<fs::path>{live});
  const std::vector<fs::path> logs = entries_starting(root / "logs", "kavrin_log_");
  ASSERT_EQ(logs.size(), 1u);
  const std::string log = read_file(logs[0]);
  for (const fs::path& folder : {ended, older})
    EXPECT_EQ(count_of(log, "[INFO] Removed the temporary folder " + folder.string() +
                                       " left by a run that has ended.\n"),
              1u)
        << log;
  EXPECT_EQ(log.find(live.string()), std::string::npos) << log;
}

TEST_F(EntryPoint, UncreatableLogFolderPrintsTheBareReasonAndEndsWithStatusOne) {
  // Another user may not create the logs folder in the root-owned package.
  PackageCopy copy;
  TempDir work;
  // The other user may write everywhere in the work folder, so the logs folder is the only
  // obstacle the run can meet here.
  fs::permissions(work.path(), fs::perms::all);
  fs::path conf = work.write("run.conf", "[stmt]\n", 0666);
  RunResult r = copy.kavrin({"-c", "sbom", "-cf", conf.string(), "-d", work.path().string(), "-o", work.path().string()},
                            {.as_user = 65534});
  EXPECT_EQ(r.status, 1);
  // The whole stream is compared, so the reason must stand alone, with no time or "[ERROR]" before
  // it.
  EXPECT_EQ(r.err, "Permission denied: '" + (copy.scanner_dir() / "logs").string() + "'\n");
  EXPECT_EQ(r.out, "");
  std::vector<fs::path> made(fs::directory_iterator(work.path()), fs::directory_iterator{});
  EXPECT_EQ(made.size(), 1u);  // only the configuration file: no report folder
}

TEST_F(EntryPoint, CommandsRunWithAnEmptyLibraryPath) {
  TempDir fixtures;
  fs::path bin = fixtures.mkdir("bin");
  fs::path seen = fixtures.path() / "seen";
  // "${LD_LIBRARY_PATH-unset}", without a colon, puts in "unset" only when the variable is
  // missing. An empty variable writes an empty file, so the two states can be told apart.
  fixtures.write("bin/hostname", "#!/bin/sh\nprintf '%s' \"${LD_LIBRARY_PATH-unset}\" > " + seen.string() + "\n", 0755);
  const std::string path_env = path_with_first(bin);
  RunResult r = package->kavrin({"-d", fixtures.path().string(), "-o", fixtures.path().string()},
                                {.env = {{"PATH", path_env}, {"LD_LIBRARY_PATH", "/opt/vendor/lib"}}});
  EXPECT_EQ(r.status, 0);
  ASSERT_TRUE(fs::exists(seen));
  EXPECT_EQ(read_file(seen), "");  // set, and empty
}

bool process_is_gone(pid_t pid) {
  // Signal 0 delivers nothing and only asks whether the process exists. The wait lasts at most 250
  // times 20 ms, about 5 seconds, because an ended process keeps its pid until its parent collects
  // it.
  for (int i = 0; i < 250 && kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return kill(pid, 0) != 0;
}

TEST_F(EntryPoint, InterruptionDuringAScanCleansUpAndEndsWithStatusOne) {
  enum class Target { SCANNER, HOST_TOOL, WHOLE_GROUP };
  struct Case {
    const char* what;
    int sig;
    Target target;
  };
  for (const Case& c : {Case{"SIGTERM to the scanner", SIGTERM, Target::SCANNER},
                        Case{"Ctrl-C", SIGINT, Target::WHOLE_GROUP},
                        Case{"SIGHUP to the scanner", SIGHUP, Target::SCANNER},
                        Case{"SIGTERM to velora", SIGTERM, Target::HOST_TOOL},
                        Case{"SIGINT to velora", SIGINT, Target::HOST_TOOL},
                        Case{"SIGHUP to velora", SIGHUP, Target::HOST_TOOL}}) {
    SCOPED_TRACE(c.what);
    PackageCopy copy;
    TempDir fixtures;
    TempDir out;
    // An "lscpu" that blocks, so the scan is certainly running, its report
    // folder made, when the signal comes; it records the scanner's pid and
    // its own.
    fs::path bin = fixtures.mkdir("bin");
    // The scanner's pid is written first, so once child.pid has content both files are complete.
    // "exec" turns the shell into the sleep under the same pid, so the recorded number is the
    // process that must disappear.
    fixtures.write("bin/lscpu",
                   "#!/bin/sh\necho $PPID > " + (fixtures.path() / "scanner.pid").string() + "\necho $$ > " +
                       (fixtures.path() / "child.pid").string() + "\nexec sleep 60\n",
                   0755);
    const std::string path_env = path_with_first(bin);
    const fs::path output = fixtures.path() / "output.txt";
    BackgroundRun run = start_in_background(
        {(copy.root() / "velora").string(), "kavrin", "-c", "sbom", "-d", fixtures.path().string(), "-o",
         out.path().string()},
        output, {.env = {{"PATH", path_env}}});
    fs::path pid_file = fixtures.path() / "child.pid";
    // The shell creates the file before echo fills it, so existence alone is not enough and an
    // empty file means waiting on. The limit is 1000 times 50 ms, about 50 seconds.
    for (int i = 0; i < 1000 && (!fs::exists(pid_file) || fs::file_size(pid_file) == 0); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The assertion below leaves the test at once, so a run that never got this far is ended
    // first. A negative pid addresses the whole process group.
    if (!fs::exists(pid_file)) kill(-run.pid, SIGKILL);
    ASSERT_TRUE(fs::exists(pid_file));
    const pid_t scanner = std::stoi(read_file(fixtures.path() / "scanner.pid"));
    const pid_t child = std::stoi(read_file(pid_file));
    ASSERT_EQ(entries_starting(out.path(), "kavrin_").size(), 1u);  // the report folder, being filled
    switch (c.target) {
      case Target::SCANNER:
        kill(scanner, c.sig);
        break;
      case Target::HOST_TOOL:
        kill(run.pid, c.sig);
        break;
      case Target::WHOLE_GROUP:
        // A terminal sends Ctrl-C to every process of the foreground group, so velora, the scanner
        // and the blocked tool all get the signal together.
        kill(-run.pid, c.sig);
        break;
    }
    EXPECT_EQ(run.wait_status(), 1);
    // velora returned only after the scanner had ended; nothing it started lives on.
    EXPECT_NE(kill(scanner, 0), 0);
    // This one is polled, unlike the scanner: once its parent has ended, another process has to
    // collect it, which may take a moment.
    EXPECT_TRUE(process_is_gone(child));
    const std::string said = read_file(output);
    // Exactly one message is expected, even when the signal reaches both velora and the scanner.
    EXPECT_EQ(count_of(said, "\nInterrupted.\n"), 1u) << said;
    EXPECT_EQ(entries_starting(out.path(), "kavrin_"), std::vector<fs::path>{}) << said;
    EXPECT_EQ(entries_starting(copy.scanner_dir(), "temp_"), std::vector<fs::path>{});
    const std::vector<fs::path> logs = entries_starting(copy.scanner_dir() / "logs", "kavrin_log_");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_NE(read_file(logs[0]).find("[ERROR] Interrupted.\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace kavrin::test
