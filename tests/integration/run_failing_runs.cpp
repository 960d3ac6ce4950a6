// Runs that meet trouble say so: a reader that went away, start-up failures,
// closed standard descriptors, links planted in the report folder, unreadable
// source files of another user, full and read-only file systems.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

#include "fixture_tools.h"
#include "package_runner.h"

namespace kavrin::test {
namespace {

namespace fs = std::filesystem;

class FailingRuns : public PackageTest {
 protected:
  // New for each test but shared by the cases of a loop, which is why those give their trees
  // different names.
  TempDir work;

  // The report folders a run made in the output folder.
  static std::vector<fs::path> report_folders(const fs::path& output) {
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(output))
      if (entry.is_directory() && entry.path().filename().string().starts_with("kavrin_"))
        folders.push_back(entry.path());
    return folders;
  }
  // The log file of the run whose report folder this is: the one that names
  // it (runs of the same second have suffixed log names).
  static fs::path log_of(const PackageCopy& copy, const fs::path& folder) {
    const std::string name = folder.filename().string();
    // kavrin_<address>_<14 digits>[_<n>]; the address holds no "_".
    const std::string stamp = name.substr(name.find('_', 7) + 1, 14);
    const std::string naming = "[INFO] Report folder of this run: " + folder.string() + "\n";
    for (const auto& entry : fs::directory_iterator(copy.scanner_dir() / "logs"))
      if (entry.path().filename().string().starts_with("kavrin_log_" + stamp) &&
          read_file(entry.path()).find(naming) != std::string::npos)
        return entry.path();
    return copy.scanner_dir() / "logs" / ("kavrin_log_" + stamp + ".log");
  }
  static std::vector<std::string> zip_entries(const fs::path& zip) {
    RunResult r = run_command({"/usr/bin/unzip", "-Z1", zip.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out_lines();
  }
  static std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
  }
  static std::vector<fs::path> temp_folders(const PackageCopy& copy) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(copy.scanner_dir()))
      if (entry.path().filename().string().starts_with("temp_")) found.push_back(entry.path());
    return found;
  }
};

// The 14-digit local times of the next seconds, from now on.
std::vector<std::string> coming_stamps(int seconds) {
  // The current second is included: with 3 at 12:00:00, the stamps end in 120000, 120001 and
  // 120002.
  std::vector<std::string> stamps;
  const std::time_t now = std::time(nullptr);
  for (std::time_t t = now; t < now + seconds; ++t) {
    char stamp[32];
    std::tm local{};
    localtime_r(&t, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
    stamps.emplace_back(stamp);
  }
  return stamps;
}


// A small tmpfs mounted over a folder for the test's lifetime.
class SmallTmpfs {
 public:
  SmallTmpfs(const fs::path& at, const std::string& options) : at_(at) {
    fs::create_directories(at);
    const RunResult r = run_command({"/usr/bin/mount", "-t", "tmpfs", "-o", options, "tmpfs", at.string()});
    mounted_ = r.status == 0;
    error_ = r.err;
  }
  ~SmallTmpfs() {
    if (mounted_) run_command({"/usr/bin/umount", "-l", at_.string()});
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  // Fills the file system, then gives `spare` bytes of it back.
  void fill(off_t spare) const {
    const fs::path filler = at_ / "filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(1 << 16, 'x');
    off_t size = 0;
    for (;;) {
      const ssize_t n = ::write(fd, block.data(), block.size());
      if (n <= 0) break;
      size += n;
    }
    ASSERT_EQ(::ftruncate(fd, size > spare ? size - spare : 0), 0);
    ::close(fd);
  }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string error_;
};

// The lines that mention the text anywhere.
std::vector<std::string> lines_with(const std::string& text, const std::string& part) {
  std::vector<std::string> found;
  for (const std::string& line : split_lines(text))
    if (line.find(part) != std::string::npos) found.push_back(line);
  return found;
}

TEST_F(FailingRuns, AReaderThatWentAwayDoesNotEndTheScan) {
  struct Case {
    const char* what;
    bool through_head;  // else stdout is a pipe whose reader is gone before the start
  };
  for (const Case& c : {Case{"reader gone before the start", false}, Case{"| head -13", true}}) {
    SCOPED_TRACE(c.what);
    PackageCopy copy;
    TempDir out;
    fs::path tree = work.mkdir(std::string("tree_") + (c.through_head ? "head" : "gone"));
    std::vector<std::string> words = {"-c", "sbom", "-d", tree.string(), "-o", out.path().string()};
    RunResult r;
    // Both streams into the pipe: the log lines are on standard error, the
    // summary on standard output.
    if (c.through_head) {
      std::vector<std::string> argv = {"/bin/bash", "-c", "\"$@\" 2>&1 | head -13; exit ${PIPESTATUS[0]}", "bash",
                                       (copy.root() / "velora").string(), "kavrin"};
      argv.insert(argv.end(), words.begin(), words.end());
      r = run_command(argv, {.cwd = copy.root()});
    } else {
      std::vector<std::string> argv = {"/bin/bash", "-c", "exec \"$@\" 2>&1", "bash",
                                       (copy.root() / "velora").string(), "kavrin"};
      argv.insert(argv.end(), words.begin(), words.end());
      r = run_command(argv, {.cwd = copy.root(), .stdout_reader_gone = true});
    }
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    // The scan finished: report, zip and log whole, scratch space removed.
    std::vector<fs::path> folders = report_folders(out.path());
    ASSERT_EQ(folders.size(), 1u);
    const std::string name = folders[0].filename().string();
    EXPECT_TRUE(fs::exists(folders[0] / "sbom.json"));
    EXPECT_TRUE(fs::exists(folders[0] / "sbom.html"));
    const fs::path zip = folders[0].string() + ".zip";
    ASSERT_TRUE(fs::exists(zip));
    std::vector<std::string> entries = zip_entries(zip);
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{name + "/sbom.html", name + "/sbom.json"}));
    const std::string log = read_file(log_of(copy, folders[0]));
    EXPECT_NE(log.find("[INFO] Start to execute the command: ./velora kavrin -c sbom"), std::string::npos) << log;
    EXPECT_NE(log.find("[INFO] Parsing..."), std::string::npos) << log;
    EXPECT_NE(log.find("[INFO] Java software package start analysis."), std::string::npos) << log;
    EXPECT_EQ(temp_folders(copy), std::vector<fs::path>{});
  }
}

TEST_F(FailingRuns, StartUpFailuresEndWithStatusOne) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  TestUser user;
  struct Case {
    const char* what;
    void (*prepare)(const fs::path& logs);
    bool as_user;
    std::string reason;  // "{}": the logs folder
  };
  const std::vector<Case> cases = {
      {"logs folder read-only",
       [](const fs::path& logs) {
         fs::create_directory(logs);
         fs::permissions(logs, fs::perms(0555));
       },
       true, "Permission denied: '{}/kavrin_log_"},
      {"logs is a file", [](const fs::path& logs) { write_file(logs, "not a folder"); }, false,
       "Not a directory: '{}'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PackageCopy copy;
    TempDir out;
    if (c.as_user) user.own(out.path());
    const fs::path logs = copy.scanner_dir() / "logs";
    c.prepare(logs);
    RunOptions options;
    if (c.as_user) options.as_user = user.uid();
    RunResult r = copy.kavrin({"-d", out.path().string(), "-o", out.path().string()}, options);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    std::string reason = c.reason;
    reason.replace(reason.find("{}"), 2, logs.string());
    EXPECT_EQ(r.err.rfind(reason, 0), 0u) << r.err;
    EXPECT_EQ(r.err_lines().size(), 1u) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(report_folders(out.path()), std::vector<fs::path>{});
  }
}

TEST_F(FailingRuns, ClosedStandardDescriptorsAreNoObstacle) {
  struct Case {
    const char* what;
    const char* redirections;
  };
  int n = 0;
  for (const Case& c : {Case{"stdin and stdout closed", "<&- >&-"}, Case{"all three closed", "<&- >&- 2>&-"},
                        Case{"stdout closed", ">&-"}, Case{"stderr closed", "2>&-"}}) {
    SCOPED_TRACE(c.what);
    TempDir out;
    fs::path tree = work.mkdir("closed_" + std::to_string(++n));
    write_file(tree / "Main.java", "class Main {}\n");
    const std::string script = std::string("exec \"$@\" ") + c.redirections;
    RunResult r = run_command({"/bin/bash", "-c", script, "bash", (package->root() / "velora").string(), "kavrin",
                               "-d", tree.string(), "-o", out.path().string(), "-src", tree.string()},
                              {.cwd = package->root()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // What the closed descriptor would have shown is lost, nothing else:
    // the log lines belong on standard error, the summary on standard output.
    const std::string redirections = c.redirections;
    if (redirections.find(">&-") != std::string::npos && redirections.find("2>&-") == std::string::npos) {
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find("] [INFO] Parsing...\n"), std::string::npos) << r.err;
    } else if (redirections == "2>&-") {
      EXPECT_TRUE(r.out.starts_with("Summary\n")) << r.out;
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "");
    }
    std::vector<fs::path> folders = report_folders(out.path());
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_NE(read_file(folders[0] / "stmt.csv").find("Java: 1"), std::string::npos);
    EXPECT_TRUE(fs::exists(folders[0].string() + ".zip"));
    // Nothing meant for the terminal went into the log file or elsewhere.
    const std::string log = read_file(log_of(*package, folders[0]));
    EXPECT_NE(log.find("[INFO] Scanning information successfully completed."), std::string::npos) << log;
  }
}

TEST_F(FailingRuns, LinksPlantedInAReportFolderNameAreNeverFollowed) {
  PackageCopy copy;
  TempDir out;
  const fs::path tree = work.mkdir("planted_tree");
  const RunResult first = copy.kavrin({"-d", tree.string(), "-o", out.path().string()});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  std::vector<fs::path> made = report_folders(out.path());
  ASSERT_EQ(made.size(), 1u);
  std::string prefix = made[0].filename().string();
  prefix.resize(prefix.size() - 14);
  // Out of the way, so that the next run cannot find it in the same second.
  fs::remove_all(made[0]);
  fs::remove(made[0].string() + ".zip");

  // Outside the report folder: a secret file and a folder with another.
  const std::string secret = "secret-content-that-must-not-travel";
  const fs::path secret_file = work.write("secret.txt", secret);
  const fs::path outside = work.mkdir("outside");
  write_file(outside / "inner.txt", secret);
  // The next run's folder name is one of these: each holds planted links and
  // a file of its own. The run takes a name of its own instead.
  const std::vector<std::string> stamps = coming_stamps(6);
  for (const auto& stamp : stamps) {
    const fs::path folder = out.path() / (prefix + stamp);
    fs::create_directories(folder / "sub");
    fs::create_symlink(secret_file, folder / "stmt.csv");
    fs::create_symlink(secret_file, folder / "sub" / "notes.txt");
    fs::create_symlink(outside, folder / "linked");
    fs::create_symlink(outside, folder / "sub" / "deeper");
    write_file(folder / "sub" / "kept.txt", "kept");
  }
  const RunResult r = copy.kavrin({"-d", tree.string(), "-o", out.path().string()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err.find("already exists"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("holds the link"), std::string::npos) << r.err;
  fs::path folder;
  for (const fs::path& f : report_folders(out.path()))
    if (f.filename().string().ends_with("_2")) folder = f;
  ASSERT_FALSE(folder.empty()) << r.out;
  const std::string name = folder.filename().string();
  EXPECT_EQ(zip_entries(folder.string() + ".zip"), std::vector<std::string>{name + "/stmt.csv"});
  EXPECT_FALSE(fs::is_symlink(folder / "stmt.csv"));
  const RunResult contents = run_command({"/usr/bin/unzip", "-p", folder.string() + ".zip"});
  EXPECT_EQ(contents.out.find(secret), std::string::npos);
  // The planted folders and what their links point to are left as they were.
  EXPECT_EQ(read_file(secret_file), secret);
  for (const auto& stamp : stamps) {
    const fs::path planted = out.path() / (prefix + stamp);
    EXPECT_TRUE(fs::is_symlink(planted / "stmt.csv"));
    EXPECT_EQ(read_file(planted / "sub" / "kept.txt"), "kept");
    EXPECT_FALSE(fs::exists(planted.string() + ".zip"));
  }
}

TEST_F(FailingRuns, AnotherUserCountsWhatItCanReadOfTheSources) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  // As for a package that root installed: everything belongs to root and is
  // only readable for the user, apart from the logs folder and the output.
  PackageCopy copy;
  TestUser user;
  const fs::path logs = copy.scanner_dir() / "logs";
  fs::create_directories(logs);
  user.own(logs);
  const fs::path out = work.mkdir("user_out", 0700);
  user.own(out);
  const fs::path tree = work.mkdir("user_tree");
  const fs::path src = work.mkdir("user_src");
  write_file(src / "a.c", "int a;\n\nint b;\n");
  write_file(src / "main.py", "print(1)\n");
  const fs::path hidden = work.write("user_src/hidden.c", "int c;\n", 0600);
  const fs::path sealed = work.mkdir("user_src/sealed", 0700);  // a folder it cannot list is passed over
  write_file(sealed / "d.c", "int d;\n");

  const RunResult r = copy.kavrin({"-d", tree.string(), "-o", out.string(), "-src", src.string()},
                                  {.as_user = user.uid()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Standard error holds the messages, standard output only the summary.
  EXPECT_TRUE(r.out.starts_with("Summary\n")) << r.out;
  EXPECT_EQ(r.out.find("] ["), std::string::npos) << r.out;
  const std::string warning = "[WARNING] The source file " + hidden.string() +
                              " cannot be read and its lines are not counted: Permission denied";
  EXPECT_EQ(count_of(r.err, warning + "\n"), 1u) << r.err;
  std::vector<fs::path> folders = report_folders(out);
  ASSERT_EQ(folders.size(), 1u);
  const std::string csv = read_file(folders[0] / "stmt.csv");
  EXPECT_NE(csv.find("C: 2,Python: 1"), std::string::npos) << csv;
  EXPECT_TRUE(fs::exists(folders[0].string() + ".zip"));
  EXPECT_EQ(count_of(read_file(log_of(copy, folders[0])), warning + "\n"), 1u);
}

TEST_F(FailingRuns, AFullReportFolderEndsTheRunWithItsReasonAndKeepsOnlyWholeFiles) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
  PackageCopy copy;
  // A broken archive gives a failure list, small enough for any room left.
  const fs::path tree = work.mkdir("full_tree");
  write_file(tree / "broken.jar", "not a zip archive");
  const std::vector<std::string> words = {"-c", "sbom", "-d", tree.string(), "-o"};
  // What the report files of this scan take, from a run with room enough.
  off_t report_bytes = 0;
  {
    TempDir roomy;
    std::vector<std::string> argv = words;
    argv.push_back(roomy.path().string());
    ASSERT_EQ(copy.kavrin(argv).status, 0);
    const std::vector<fs::path> made = report_folders(roomy.path());
    ASSERT_EQ(made.size(), 1u);
    for (const auto& entry : fs::directory_iterator(made[0]))
      report_bytes += static_cast<off_t>(entry.file_size()) + 4096;
  }
  struct Case {
    const char* what;
    off_t spare;          // room left on the file system
    const char* failing;  // the file the reason names: "{}" is the report folder
    const char* kept;
  };
  const std::vector<Case> cases = {
      {"the page does not fit", 8192, "{}/sbom.html", "exception_info.json; no report zip."},
      // The zip stores the files again: it cannot fit beside them.
      {"the zip does not fit", report_bytes + 256 * 1024, "{}.zip",
       "exception_info.json, sbom.html, sbom.json; no report zip."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir base;
    const fs::path out = base.path() / "out";
    SmallTmpfs disk(out, "size=" + std::to_string(report_bytes / 1024 * 2 + 4096) + "k");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
    disk.fill(c.spare);
    std::vector<std::string> argv = words;
    argv.push_back(out.string());
    const RunResult r = copy.kavrin(argv);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::vector<fs::path> folders = report_folders(out);
    ASSERT_EQ(folders.size(), 1u) << r.out;
    const fs::path folder = folders[0];
    std::string failing = c.failing;
    failing.replace(failing.find("{}"), 2, folder.string());
    const std::string reason = "No space left on device: '" + failing + "'";
    EXPECT_EQ(lines_with(r.err, "No space left on device"), std::vector<std::string>{reason}) << r.err;
    EXPECT_EQ(r.err.find("created successfully. The file is located in " + failing), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");  // no summary of a run that failed
    // Only whole files stay, and the run says which; nothing else is left
    // in the output folder (no half-written zip under another name).
    EXPECT_FALSE(fs::exists(folder.string() + ".zip"));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(out)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"filler", folder.filename().string()}));
    EXPECT_NE(read_file(folder / "exception_info.json").find("broken.jar"), std::string::npos);
    const std::string kept = "The report is incomplete. Kept in " + folder.string() + ": " + c.kept;
    EXPECT_EQ(count_of(r.err, kept + "\n"), 1u) << r.err;
    const std::string log = read_file(log_of(copy, folder));
    EXPECT_EQ(count_of(log, "[ERROR] " + reason + "\n"), 1u) << log;
    EXPECT_EQ(count_of(log, kept + "\n"), 1u) << log;
    EXPECT_EQ(temp_folders(copy), std::vector<fs::path>{});
  }
}

TEST_F(FailingRuns, AFullTemporaryFolderEndsTheRunWithItsReason) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
  TempDir base;
  // The package itself on the small file system: archives are extracted
  // below its install root.
  const fs::path disk_root = base.path() / "disk";
  std::uintmax_t package_bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(KAVRIN_PACKAGE_DIR))
    if (entry.is_regular_file()) package_bytes += entry.file_size();
  SmallTmpfs disk(disk_root, "size=" + std::to_string(package_bytes / 1024 + 4096) + "k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
  const fs::path package_root = disk_root / "package";
  ASSERT_EQ(run_command({"/bin/cp", "-a", KAVRIN_PACKAGE_DIR, package_root.string()}).status, 0);

  // A web application whose configuration file is written out for the
  // profile scanners to read (nested archives are read in memory).
  const fs::path tree = work.mkdir("temp_tree");
  const fs::path inner = work.mkdir("temp_inner");
  write_file(inner / "META-INF" / "MANIFEST.MF", "Manifest-Version: 1.0\n");
  write_file(inner / "data.txt", std::string(64 * 1024, 'd'));
  const fs::path outer = work.mkdir("temp_outer");
  write_file(outer / "WEB-INF" / "classes" / "application.properties", "server.port=8080\n");
  pack_zip(inner, outer / "WEB-INF" / "lib" / "inner.jar");
  pack_zip(outer, tree / "app.war");
  TempDir out;
  disk.fill(0);

  const RunResult r = run_command(
      {(package_root / "velora").string(), "kavrin", "-c", "sbom", "-d", tree.string(), "-o", out.path().string()},
      {.cwd = package_root});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  // One line says it, however many places met the full disk.
  const std::vector<std::string> reasons = lines_with(r.err, "No space left on device");
  ASSERT_EQ(reasons.size(), 1u) << r.err;
  EXPECT_EQ(reasons[0].rfind("No space left on device: '" + (package_root / "kavrin" / "temp_").string(), 0), 0u)
      << reasons[0];
  EXPECT_EQ(r.err.find("created successfully"), std::string::npos) << r.err;
  EXPECT_EQ(count_of(r.err, "No report was kept.\n"), 1u) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(report_folders(out.path()), std::vector<fs::path>{});
  for (const auto& entry : fs::directory_iterator(package_root / "kavrin"))
    EXPECT_FALSE(entry.path().filename().string().starts_with("temp_")) << entry.path();
}

TEST_F(FailingRuns, AnotherUserAfterRootUnpacksInItsOwnTemporaryFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  // Root scanned first and left the claim lock; the user may write the
  // install root and its logs.
  PackageCopy copy;
  TestUser user;
  const fs::path tree = work.mkdir("shared_tree");
  const fs::path inner = work.mkdir("shared_inner");
  write_file(inner / "META-INF" / "MANIFEST.MF", "Manifest-Version: 1.0\n");
  pack_zip(inner, tree / "lib.jar");
  TempDir root_out;
  // A private umask, as root's often is.
  const RunResult first = run_command({"/bin/sh", "-c", "umask 077; exec \"$@\"", "sh", (copy.root() / "velora").string(),
                                       "kavrin", "-c", "sbom", "-d", tree.string(), "-o", root_out.path().string()},
                                      {.cwd = copy.root()});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  const fs::path logs = copy.scanner_dir() / "logs";
  user.own(copy.scanner_dir());
  user.own(logs);
  const fs::path out = work.mkdir("shared_out", 0700);
  user.own(out);

  const RunResult r = copy.kavrin({"-c", "sbom", "-d", tree.string(), "-o", out.string()}, {.as_user = user.uid()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<fs::path> folders = report_folders(out);
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_NE(read_file(folders[0] / "sbom.json").find("lib.jar"), std::string::npos);
  EXPECT_EQ(temp_folders(copy), std::vector<fs::path>{});
}

}  // namespace
}  // namespace kavrin::test
