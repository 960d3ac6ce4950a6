/*
 * Checks the string that count_lines_of_code returns for small source trees, for example "C:
 * 5,Java: 1,Python: 1". The fixture writes files below a scratch folder and hands over absolute
 * folder paths, and a test gives its expected totals by hand or, for random content, takes them
 * from a plain whole-file reference count. All files below a folder add to one result, so the
 * table-driven tests empty their folder before each case. Tests about permissions count in a child
 * process, because root would ignore the permission bits.
 */
#include "collector/line_count/line_count.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/text_util.h"
#include "error/os_error.h"
#include "format/kavrin_json/exception_infos.h"
#include "test_support.h"

namespace kavrin {
namespace {

namespace fs = std::filesystem;

class LineCountTest : public testing::Test {
 protected:
  // The permission tests may count as user 65534, who must get through the scratch folder itself
  // to reach anything below it.
  void SetUp() override { scratch_.open_to_others(); }

  fs::path write(const fs::path& relative, const std::string& content) { return scratch_.write(relative, content); }

  // Folders are passed on in the given order and with repeats kept, since the result depends on
  // both: naming a folder twice doubles its totals.
  std::string count(const std::vector<fs::path>& folders) {
    std::vector<std::string> texts;
    for (const auto& folder : folders) texts.push_back((root_ / folder).string());
    return count_lines_of_code(texts);
  }

  const test::ScratchDir scratch_{"kavrin_line_count"};
  // Members are initialised in the order they are declared, so scratch_ has to stand before root_,
  // which takes its path.
  const fs::path root_ = scratch_.path();
};

TEST_F(LineCountTest, ExtensionsAndTheirLanguages) {
  struct Case {
    std::string name;
    std::string text;  // "" when not counted
  };
  // Each case file gets the same four lines, two of them blank, so a counted extension gives 2. In
  // "a.c.bak" the last dot leaves "bak", and in "a.c." it leaves nothing, so neither counts as C.
  const std::vector<Case> cases = {
      {"a.java", "Java: 2"},  {"a.c", "C: 2"},     {"a.h", "C: 2"},       {"a.py", "Python: 2"},
      {"a.sh", "Shell: 2"},   {"a.bash", "Shell: 2"}, {"a.ksh", "Shell: 2"}, {"a.zsh", "Shell: 2"},
      {"a.csh", "Shell: 2"},  {"a.tcsh", "Shell: 2"}, {"a.js", "JS: 2"},     {"a.css", "CSS: 2"},
      {"a.html", "HTML: 2"},  {"a.cpp", "C++: 2"},  {"a.cc", "C++: 2"},     {"a.cp", "C++: 2"},
      {"a.cxx", "C++: 2"},    {"a.CPP", "C++: 2"},  {"a.c++", "C++: 2"},    {"a.C", "C++: 2"},
      {"a.hh", "C++: 2"},     {"a.H", "C++: 2"},    {"a.hp", "C++: 2"},     {"a.hxx", "C++: 2"},
      {"a.hpp", "C++: 2"},    {"a.HPP", "C++: 2"},  {"a.h++", "C++: 2"},    {"a.tcc", "C++: 2"},
      {"lib.old.CPP", "C++: 2"},  // the last dot decides
      {"..c", "C: 2"},            // two dots: the last one starts the extension
      // Not counted: compared case-sensitively, or no extension at all.
      {"a.Java", ""}, {"a.JS", ""}, {"a.Py", ""}, {"a.txt", ""}, {"a.c.bak", ""},
      {"c", ""}, {"Makefile", ""}, {".c", ""}, {".bash", ""}, {"a.", ""}, {"a.c.", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = root_ / "case";
    // Without this, files of earlier cases would still lie in the folder and add to the total.
    fs::remove_all(folder);
    write(fs::path("case") / c.name, "int a;\n\n  \nint b;\n");
    EXPECT_EQ(count({"case"}), c.text);
  }
}

TEST_F(LineCountTest, NonBlankLines) {
  struct Case {
    const char* what;
    std::string content;
    std::int64_t lines;
  };
  // In "mixed line ends", "a\r\n" is one line, the lone "\r" ends a blank one, then come "b",
  // another blank line and "c", which makes 3. In the broken sequence case the stray bytes are
  // dropped and a space remains. Joined across that space they would form a letter and count 1.
  const std::vector<Case> cases = {
      {"empty file", "", 0},
      {"line feeds", "a\nb\nc\n", 3},
      {"no line end after the last line", "a\nb", 2},
      {"carriage returns alone", "a\rb\rc", 3},
      {"carriage return and line feed", "a\r\nb\r\n\r\nc\r\n", 3},
      {"mixed line ends", "a\r\n\rb\n\nc\r", 3},
      {"blank lines of white space", " \t\n\v\f\n\x1c\x1d\x1e\x1f\nx\n", 1},
      {"comment lines count", "// comment\n# comment\n/* c */\n", 3},
      {"Unicode white space is blank", "\xe3\x80\x80\n\xc2\xa0\n\xc2\x85\n\xe2\x80\x83\n", 0},
      {"a Unicode letter is not blank", "\xe4\xb8\xad\n", 1},
      {"undecodable bytes are dropped", "\xff\xfe\n\x80\n", 0},
      {"undecodable bytes beside text", "\xff" "a\xfe\n", 1},
      {"a broken sequence before a space does not join", "\xe4 \xb8\xad\n", 0},
      {"a line separator is no line end here", "a\xe2\x80\xa8" "b\n", 1},
      {"long blank line", std::string(100000, ' ') + "\n" + std::string(70000, '\t') + "x\n", 1},
      {"long line of wide blanks then a letter", [] {
         // The wide blank takes three bytes, so 15000 bytes of blanks come before the letter that
         // makes the line count.
         std::string s;
         for (int i = 0; i < 5000; ++i) s += "\xe3\x80\x80";
         return s + "\xe4\xb8\xad\n";
       }(), 1},
      {"long line of stray continuation bytes", std::string(10000, '\x80') + "\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_ / "src");
    write("src/a.c", c.content);
    const std::string expected = "C: " + std::to_string(c.lines);
    EXPECT_EQ(count({"src"}), expected);
  }
}

// What the count means, computed the plain way: decode the whole file
// dropping bad bytes, split it into lines, keep those with anything but blanks.
std::int64_t reference_count(const std::string& bytes) {
  // Decoding has to come before the blank test: a line such as "\xff\xfe" is empty only once its
  // bad bytes are gone. Holding the whole text at once means that no character or "\r\n" pair can
  // be split here.
  std::int64_t lines = 0;
  for (const auto& line : split_universal_lines(decode_utf8_dropping(bytes)))
    if (!py_strip(line).empty()) ++lines;
  return lines;
}

TEST_F(LineCountTest, StreamedCountEqualsWholeFileCount) {
  // Pieces that make blank and non-blank lines, whole and broken characters,
  // so that they also fall across the reader's 64 KiB blocks.
  const std::vector<std::string> pieces = {"\n", "\r", "\r\n", " ", "\t", "x", "\xe3\x80\x80", "\xe4\xb8\xad",
                                           "\xe4", "\xb8", "\xad", "\xff", "\xc2\xa0", "\xf0\x9f\x98\x80", "\x80"};
  // The fixed seed makes a run repeat the same contents, so a failing round can be reproduced from
  // its number in the trace.
  std::mt19937 random(20240531);
  for (int round = 0; round < 12; ++round) {
    std::string content;
    // The first six rounds fit inside one 64 KiB block. The other six cross at least three block
    // borders, at 65536, 131072 and 196608 bytes.
    const std::size_t size = round < 6 ? 3000 : 200000;
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    // Long runs of blanks and broken bytes now and then.
    while (content.size() < size) {
      const std::string& piece = pieces[pick(random)];
      // About one draw in eight is repeated 1 to 100 times, so the content may end somewhat past
      // size.
      const std::size_t repeat = random() % 8 == 0 ? 1 + random() % 100 : 1;
      for (std::size_t k = 0; k < repeat; ++k) content += piece;
    }
    SCOPED_TRACE(round);
    fs::remove_all(root_ / "src");
    write("src/a.c", content);
    EXPECT_EQ(count({"src"}), "C: " + std::to_string(reference_count(content)));
  }
}

TEST_F(LineCountTest, OrderOfExtensionsAndLanguages) {
  // One file per level: the top-down walk meets them in this order.
  write("top/x.h", "1\n2\n");
  write("top/d1/y.java", "1\n");
  write("top/d1/d2/z.c", "1\n2\n3\n");
  write("top/d1/d2/d3/w.py", "1\n");
  // x.h gives 2 and z.c gives 3, both to C. The entry keeps the place of its first file, so C
  // stays ahead of Java although z.c lies deeper than y.java.
  EXPECT_EQ(count({"top"}), "C: 5,Java: 1,Python: 1");

  // The files of a folder come before those of its sub-folders.
  write("second/sub/a.sh", "1\n");
  write("second/b.js", "1\n");
  EXPECT_EQ(count({"second"}), "JS: 1,Shell: 1");

  // Folders in list order; totals run on across them.
  EXPECT_EQ(count({"second", "top"}), "JS: 1,Shell: 1,C: 5,Java: 1,Python: 1");
  EXPECT_EQ(count({"top", "top"}), "C: 10,Java: 2,Python: 2");
}

TEST_F(LineCountTest, CFilesAndHeadersMakeOneEntry) {
  write("src/a.h", "int f();\n");
  write("src/sub/a.c", "int f() {\n  return 1;\n}\n");
  EXPECT_EQ(count({"src"}), "C: 4");
}

TEST_F(LineCountTest, FileWithOnlyBlankLinesStillNamesItsLanguage) {
  write("src/a.c", "\n \n");
  // A language gets its entry from a file with a known extension, not from a counted line. With no
  // such file the result is the empty string.
  EXPECT_EQ(count({"src"}), "C: 0");
  EXPECT_EQ(count({}), "");
  fs::create_directories(root_ / "empty");
  EXPECT_EQ(count({"empty"}), "");
}

TEST_F(LineCountTest, IgnoredFoldersAtAnyDepth) {
  const std::vector<std::string> ignored = {"node_modules", "dist", "target", "build",
                                            "venv",         ".git", ".vscode", ".idea"};
  write("src/main.c", "1\n");
  for (const auto& name : ignored) {
    write(fs::path("src") / name / "x.c", "1\n");
    write(fs::path("src") / "deep" / "er" / name / "y.c", "1\n");
  }
  write("src/deep/er/kept.c", "1\n");
  write("src/Build/z.c", "1\n");  // names match exactly
  write("src/builds/z.c", "1\n");
  // The four are main.c, kept.c and the two z.c files. The sixteen files below ignored names would
  // raise the total if one of those folders were entered.
  EXPECT_EQ(count({"src"}), "C: 4");
}

TEST_F(LineCountTest, SourceFolderNamedBuildIsWalked) {
  write("build/a.c", "1\n");
  write("build/build/b.c", "1\n");
  write("build/sub/target/c.c", "1\n");
  write("build/sub/d.c", "1\n");
  // The ignore list applies to folders found during the walk, not to the one passed in: a.c and
  // d.c count, while build/build and sub/target are skipped.
  EXPECT_EQ(count({"build"}), "C: 2");
}

TEST_F(LineCountTest, LinksAndSpecialFiles) {
  write("outside/folder/far.c", "1\n2\n3\n4\n5\n6\n7\n");
  const fs::path target = write("outside/linked.py", "1\n2\n");
  write("src/real.c", "1\n");
  fs::create_directory_symlink(root_ / "outside" / "folder", root_ / "src" / "to_folder");  // not entered
  fs::create_symlink(target, root_ / "src" / "to_file.py");                               // counted
  fs::create_symlink(root_ / "missing.c", root_ / "src" / "broken.c");                   // not a file
  // Opening a pipe for reading waits for a writer, so a count that tried it in the ordinary way
  // would hang here.
  ASSERT_EQ(::mkfifo((root_ / "src" / "pipe.c").c_str(), 0644), 0);                      // never read
  fs::create_directories(root_ / "src" / "folder.c");                                    // a folder, not a file
  // real.c gives the 1 and the linked Python file the 2. Entering to_folder would add the seven
  // lines of far.c and give "C: 8".
  EXPECT_EQ(count({"src"}), "C: 1,Python: 2");
}

// Runs fn as an unprivileged user when we are root, so that permissions bite;
// returns what fn returned, or "OsError <errno> <path>".
std::string run_unprivileged(const std::function<std::string()>& fn) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "pipe failed";
  // Privileges given up this way cannot be taken back, so a child gives them up and sends its
  // result through the pipe, while the test process stays as it was.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    std::string result;
    // The group has to change first: once the user is no longer root, setgid would be refused.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      result = "cannot drop privileges";
    } else {
      try {
        result = fn();
      } catch (const OsError& error) {
        result = "OsError " + std::to_string(error.err()) + " " + error.filename();
      } catch (const std::exception& error) {
        result = std::string("other error ") + error.what();
      }
    }
    // Leaving by _exit afterwards skips the exit handlers and stdio buffers copied from the
    // parent, which would otherwise run or print twice.
    const ssize_t written = ::write(pipe_fds[1], result.data(), result.size());
    ::_exit(written == static_cast<ssize_t>(result.size()) ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  // The parent has closed its own write end by now. While it stayed open, read would never report
  // the end and the loop would wait for ever.
  std::string out;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

TEST_F(LineCountTest, UnreadableFolderIsSkippedSilently) {
  write("src/a.c", "1\n");
  write("src/locked/b.c", "1\n2\n");
  write("src/locked/deeper/c.c", "1\n2\n");
  fs::permissions(root_ / "src" / "locked", fs::perms(0));
  const std::string folder = (root_ / "src").string();
  // Reading the locked folder would give "C: 5". An OsError that got out would show up as text in
  // the result instead.
  EXPECT_EQ(run_unprivileged([&] { return count_lines_of_code({folder}); }), "C: 1");
}

TEST_F(LineCountTest, UnreadableSourceFileIsWarnedOnceAndLeftOut) {
  // Set up before the fork, so that the child logs to it and the parent can read the text
  // afterwards.
  test::LogCapture log(root_ / "logs");
  write("src/a.c", "1\n");
  const fs::path locked = write("src/b.c", "1\n");
  fs::permissions(locked, fs::perms(0));
  write("src/notes.txt", "");
  fs::permissions(root_ / "src" / "notes.txt", fs::perms(0));  // not a source file: never opened
  const std::string folder = (root_ / "src").string();
  EXPECT_EQ(run_unprivileged([&] { return count_lines_of_code({folder}); }), "C: 1");
  const std::string warning = "[WARNING] The source file " + locked.string() +
                              " cannot be read and its lines are not counted: Permission denied\n";
  const std::string text = log.text();
  const auto first = text.find(warning);
  EXPECT_NE(first, std::string::npos) << text;
  // If the warning was not found at all, first + 1 wraps round to 0 and this search covers the
  // whole text again.
  EXPECT_EQ(text.find(warning, first + 1), std::string::npos) << text;
  EXPECT_EQ(text.find("notes.txt"), std::string::npos) << text;
}

// The file the count leaves out is named in the failure list, once, with
// the system's reason.
TEST_F(LineCountTest, UnreadableSourceFileIsOneFailure) {
  write("src/a.c", "1\n");
  const fs::path locked = write("src/b.c", "1\n");
  fs::permissions(locked, fs::perms(0));
  const std::string folder = (root_ / "src").string();
  // The failure list is shared by the whole process, so entries left by earlier tests must go
  // before the child is started.
  ExceptionInfos::reset();
  const int code = test::in_child_without_file_override([&] {
    if (count_lines_of_code({folder}) != "C: 1") return 1;
    // The list is checked inside the child, because what the child adds to its memory is not seen
    // by the parent. Only the exit code comes back.
    const std::vector<ExceptionInfo> failures = ExceptionInfos::get_exception_infos();
    if (failures.size() != 1) return 2;
    return failures[0].name == locked.string() &&
                   failures[0].description == "[Errno 13] Permission denied: '" + locked.string() + "'"
               ? 0
               : 3;
  });
  EXPECT_EQ(code, 0) << "98: capabilities not dropped, 1: wrong count, 2: not one failure, 3: wrong entry";
}

}  // namespace
}  // namespace kavrin
