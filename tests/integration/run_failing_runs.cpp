// Runs that meet trouble say so: a reader that went away, start-up failures,
// closed standard descriptors, links planted in the report folder, unreadable
// source files of another user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

#include "package_runner.h"

namespace kavrin::test {
namespace {

namespace fs = std::filesystem;

// Runs the scanner under conditions that get in its way and checks that it either finishes with a
// whole report or stops with status 1 and one line of reason. The helpers start from the output
// folder: report_folders finds what a run made there, and the 14-digit stamp that ends the
// folder's name leads log_of to the matching log. Folder names depend on the clock, so the test
// with planted links prepares those of several coming seconds. Tests that run the scanner as
// another user need root and are skipped without it.
class FailingRuns : public PackageTest {
 protected:
  // New for each test but shared by the cases of a loop, which is why those give their trees
  // different names.
  TempDir work;

  // The report folders a run made in the output folder.
  static std::vector<fs::path> report_folders(const fs::path& output) {
    std::vector<fs::path> folders;
    // The zip's name starts with "kavrin_" too; the directory check keeps it out.
    for (const auto& entry : fs::directory_iterator(output))
      if (entry.is_directory() && entry.path().filename().string().starts_with("kavrin_"))
        folders.push_back(entry.path());
    return folders;
  }
  // The log file of the run whose report folder this is.
  static fs::path log_of(const PackageCopy& copy, const fs::path& folder) {
    // A folder name ending in "_20250131120000" leads to "kavrin_log_20250131120000.log". The name
    // must have at least 14 characters, or the subtraction wraps round and substr throws.
    const std::string name = folder.filename().string();
    return copy.scanner_dir() / "logs" / ("kavrin_log_" + name.substr(name.size() - 14) + ".log");
  }
  static std::vector<std::string> zip_entries(const fs::path& zip) {
    // -Z1 lists bare entry names, one per line. The check is an EXPECT because an ASSERT cannot be
    // used in a function that returns a value.
    RunResult r = run_command({"/usr/bin/unzip", "-Z1", zip.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out_lines();
  }
  static std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    // The search goes on after each hit, so overlapping ones are not counted: "aa" is found twice
    // in "aaaa". The needle must not be empty, as the position would then stay where it is and the
    // loop would not end.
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
    if (c.through_head) {
      // The word "bash" after the script fills $0, so "$@" is exactly the velora command. head
      // leaves after 13 lines and later writes meet a closed pipe. PIPESTATUS[0] passes on
      // velora's status; a plain pipeline would report that of head.
      std::vector<std::string> argv = {"/bin/bash", "-c", "\"$@\" | head -13; exit ${PIPESTATUS[0]}", "bash",
                                       (copy.root() / "velora").string(), "kavrin"};
      argv.insert(argv.end(), words.begin(), words.end());
      r = run_command(argv, {.cwd = copy.root()});
    } else {
      r = copy.kavrin(words, {.stdout_reader_gone = true});
    }
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // No complaint about the broken pipe may reach standard error either.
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
    // The order inside the zip does not matter, but the set does: the two reports under the
    // folder's name, with no entry for the folder itself.
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{name + "/sbom.html", name + "/sbom.json"}));
    const std::string log = read_file(log_of(copy, folders[0]));
    // The log must hold these lines whether or not standard output could still take them, so
    // losing the reader must not stop the logging.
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
    // Puts the obstacle at the logs path before the run. The lambdas below capture nothing, which
    // lets them convert to this plain function pointer.
    void (*prepare)(const fs::path& logs);
    bool as_user;
    std::string reason;  // "{}": the logs folder
  };
  const std::vector<Case> cases = {
      {"logs folder read-only",
       [](const fs::path& logs) {
         fs::create_directory(logs);
         // Root is not held back by permission bits, so this case has to run as another user.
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
    // The user needs a writable output folder, so that the logs folder is the one thing in the
    // way.
    if (c.as_user) user.own(out.path());
    const fs::path logs = copy.scanner_dir() / "logs";
    c.prepare(logs);
    RunOptions options;
    if (c.as_user) options.as_user = user.uid();
    RunResult r = copy.kavrin({"-d", out.path().string(), "-o", out.path().string()}, options);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    std::string reason = c.reason;
    // find() must succeed here: each reason needs its "{}", or replace throws. The first reason
    // stops at "kavrin_log_" because the stamp after it is not known, so the output is compared by
    // its beginning.
    reason.replace(reason.find("{}"), 2, logs.string());
    EXPECT_EQ(r.out.rfind(reason, 0), 0u) << r.out;
    EXPECT_EQ(r.out_lines().size(), 1u) << r.out;
    // The logs are opened before any report folder is made, so a failed start leaves nothing in
    // the output.
    EXPECT_EQ(report_folders(out.path()), std::vector<fs::path>{});
  }
}

TEST_F(FailingRuns, ClosedStandardDescriptorsAreNoObstacle) {
  struct Case {
    const char* what;
    const char* redirections;
  };
  int n = 0;
  // A newly opened file gets the lowest free descriptor number. With 0, 1 or 2 closed, a log or
  // report file could take that number and receive text meant for the terminal.
  for (const Case& c : {Case{"stdin and stdout closed", "<&- >&-"}, Case{"all three closed", "<&- >&- 2>&-"},
                        Case{"stdout closed", ">&-"}}) {
    SCOPED_TRACE(c.what);
    TempDir out;
    fs::path tree = work.mkdir("closed_" + std::to_string(++n));
    write_file(tree / "Main.java", "class Main {}\n");
    // exec replaces bash with velora, which then starts with the descriptors already closed.
    const std::string script = std::string("exec \"$@\" ") + c.redirections;
    RunResult r = run_command({"/bin/bash", "-c", script, "bash", (package->root() / "velora").string(), "kavrin",
                               "-d", tree.string(), "-o", out.path().string(), "-src", tree.string()},
                              {.cwd = package->root()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    // Where standard error stays open, this shows that the scanner does not complain about the
    // closed ones.
    EXPECT_EQ(r.err, "");
    std::vector<fs::path> folders = report_folders(out.path());
    ASSERT_EQ(folders.size(), 1u);
    // The one line of Main.java, counted through -src, shows that the report has its real content.
    EXPECT_NE(read_file(folders[0] / "stmt.csv").find("Java: 1"), std::string::npos);
    EXPECT_TRUE(fs::exists(folders[0].string() + ".zip"));
    // Nothing meant for the terminal went into the log file or elsewhere.
    const std::string log = read_file(log_of(*package, folders[0]));
    EXPECT_NE(log.find("[INFO] Scanning information successfully completed."), std::string::npos) << log;
  }
}

TEST_F(FailingRuns, LinksPlantedInTheReportFolderStayOutOfTheZip) {
  PackageCopy copy;
  TempDir out;
  const fs::path tree = work.mkdir("planted_tree");
  // As the names depend on the clock, a first run is needed to learn what stands before the stamp.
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
  // The next run's folder is one of these: each holds the planted links and
  // one file of its own, which the zip must carry.
  for (const auto& stamp : coming_stamps(6)) {
    // The second run has to take its stamp within these six seconds; otherwise it makes a fresh
    // folder and the check for "The report path" fails.
    const fs::path folder = out.path() / (prefix + stamp);
    fs::create_directories(folder / "sub");
    // This link has the name of the report the run itself writes. Writing through it would
    // overwrite the secret file, which the last checks would show.
    fs::create_symlink(secret_file, folder / "stmt.csv");
    fs::create_symlink(secret_file, folder / "sub" / "notes.txt");
    // Links to folders test the walk as well: following one would bring inner.txt into the zip.
    fs::create_symlink(outside, folder / "linked");
    fs::create_symlink(outside, folder / "sub" / "deeper");
    write_file(folder / "sub" / "kept.txt", "kept");
  }
  const RunResult r = copy.kavrin({"-d", tree.string(), "-o", out.path().string()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string marker = "The report path ";
  ASSERT_EQ(r.out.rfind(marker, 0), 0u) << r.out;
  // The run's own message tells which of the prepared folders it used: the path is what stands
  // between the marker and " directory already exists".
  const fs::path folder = r.out.substr(marker.size(), r.out.find(" directory already exists") - marker.size());
  const std::string name = folder.filename().string();

  std::vector<std::string> entries = zip_entries(folder.string() + ".zip");
  // Exact equality also rules out entries for folders and for stmt.csv, whose name the link
  // occupies.
  EXPECT_EQ(entries, std::vector<std::string>{name + "/sub/kept.txt"});
  // Unpacks everything to standard output, so the secret would be found under any entry name.
  const RunResult contents = run_command({"/usr/bin/unzip", "-p", folder.string() + ".zip"});
  EXPECT_EQ(contents.out.find(secret), std::string::npos);
  for (const fs::path& link : {folder / "stmt.csv", folder / "sub" / "notes.txt", folder / "linked",
                               folder / "sub" / "deeper"})
    EXPECT_EQ(count_of(r.out, "The report folder holds the link " + link.string() +
                                  ", which is not put into the report zip."),
              1u)
        << link << "\n" << r.out;
  // The links themselves are left as they were.
  EXPECT_EQ(read_file(secret_file), secret);
  EXPECT_TRUE(fs::is_symlink(folder / "stmt.csv"));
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
  // The run needs to write here and in the logs; all else stays root's, so what the user cannot
  // read is refused for real.
  user.own(out);
  const fs::path tree = work.mkdir("user_tree");
  const fs::path src = work.mkdir("user_src");
  // Three lines, one of them blank; the expected count below is 2.
  write_file(src / "a.c", "int a;\n\nint b;\n");
  write_file(src / "main.py", "print(1)\n");
  // Mode 0600 under root's ownership: the file can be listed by the user but not opened.
  const fs::path hidden = work.write("user_src/hidden.c", "int c;\n", 0600);
  const fs::path sealed = work.mkdir("user_src/sealed", 0700);  // a folder it cannot list is passed over
  write_file(sealed / "d.c", "int d;\n");

  const RunResult r = copy.kavrin({"-d", tree.string(), "-o", out.string(), "-src", src.string()},
                                  {.as_user = user.uid()});
  // Unreadable sources cost a warning, not the run: the status stays 0 and the report is made.
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  const std::string warning = "[WARNING] The source file " + hidden.string() +
                              " cannot be read and its lines are not counted: Permission denied";
  EXPECT_EQ(count_of(r.out, warning + "\n"), 1u) << r.out;
  std::vector<fs::path> folders = report_folders(out);
  ASSERT_EQ(folders.size(), 1u);
  const std::string csv = read_file(folders[0] / "stmt.csv");
  // The 2 comes from a.c alone. hidden.c and sealed/d.c have one line each and would raise it to 3
  // or 4 if they were counted.
  EXPECT_NE(csv.find("C: 2,Python: 1"), std::string::npos) << csv;
  EXPECT_TRUE(fs::exists(folders[0].string() + ".zip"));
  EXPECT_EQ(count_of(read_file(log_of(copy, folders[0])), warning + "\n"), 1u);
}

}  // namespace
}  // namespace kavrin::test
