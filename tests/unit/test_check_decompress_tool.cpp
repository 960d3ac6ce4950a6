/*
 * Checks the gate that decides from a file's content whether it is a zip or tar and whether its
 * members may be unpacked. The member checks first settle the kind, then walk the names and
 * declared sizes, and refuse at an abnormal name or once the running total reaches the budget. The
 * tests build archives in a scratch folder and read the captured log beside the returned bool,
 * since the log tells the refusals apart: wrong content, a bad name and damage each leave a line,
 * while a budget refusal leaves none.
 */
#include "collector/archive/check_decompress_tool.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "archive_fixtures.h"

namespace kavrin {
namespace {

using namespace kavrin::test;

// The ull suffix makes the whole product 64-bit; multiples such as 21 * GIB would not fit in 32
// bits.
constexpr std::uint64_t GIB = 1024ull * 1024 * 1024;

class CheckDecompressToolTest : public testing::Test {
 protected:
  std::string log_text() const { return log_.text(); }
  // Counts newline characters, so a last line without its newline would not be included.
  std::size_t log_lines() const {
    const std::string text = log_text();
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }

  // The order of these three members matters: root_ is read from scratch_, and log_ is opened
  // below root_. Destruction runs in reverse, so the log capture ends before the scratch folder
  // object goes.
  const ScratchDir scratch_{"kavrin_check"};
  const fs::path root_ = scratch_.path();
  const LogCapture log_{root_ / "logs"};
};

// What the content is, whatever the name says.
TEST_F(CheckDecompressToolTest, ContentDecidesTheKind) {
  struct Case {
    std::string file_name;
    std::function<void(const fs::path&)> build;
    bool zip;
    bool tar;
  };
  // Several rows probe the zip end record, which is 22 bytes without a comment. The 300-byte
  // comment pushes it away from the file's end, so it has to be searched for; the empty archive is
  // nothing but that record, 4 signature bytes plus 18 zeros; cut.zip has the signature but only 5
  // bytes after it, so it is no zip. For tar, 1024 zero bytes are the two empty blocks that end an
  // archive, hence a valid tar without members.
  const std::vector<Case> cases = {
      {"real.jar", [](const fs::path& p) { make_zip(p, {{"a.txt", "hello", ZIP_CM_DEFLATE}}); }, true, false},
      {"commented.zip", [](const fs::path& p) { make_zip(p, {{"a.txt", "x"}}, std::string(300, 'c')); }, true, false},
      {"empty-archive.zip", [](const fs::path& p) { write_file(p, std::string("PK\x05\x06", 4) + std::string(18, '\0')); }, true, false},
      {"text.jar", [](const fs::path& p) { write_file(p, "just some text, not an archive\n"); }, false, false},
      {"empty.jar", [](const fs::path& p) { write_file(p, ""); }, false, false},
      {"cut.zip", [](const fs::path& p) { write_file(p, std::string(40, 'x') + "PK\x05\x06" + "short"); }, false, false},
      {"plain.tar", [](const fs::path& p) { make_tar(p, {{TarEntry::FILE, "a", "1"}}); }, false, true},
      {"gzip.tar.gz", [](const fs::path& p) { make_tar(p, {{TarEntry::FILE, "a", "1"}}, ARCHIVE_FILTER_GZIP); }, false, true},
      {"gzip-named.tar.bz2", [](const fs::path& p) { make_tar(p, {{TarEntry::FILE, "a", "1"}}, ARCHIVE_FILTER_GZIP); }, false, true},
      {"bzip2.tar.bz", [](const fs::path& p) { make_tar(p, {{TarEntry::FILE, "a", "1"}}, ARCHIVE_FILTER_BZIP2); }, false, true},
      {"xz-named.tgz", [](const fs::path& p) { make_tar(p, {{TarEntry::FILE, "a", "1"}}, ARCHIVE_FILTER_XZ); }, false, true},
      {"no-members.tar", [](const fs::path& p) { write_file(p, std::string(1024, '\0')); }, false, true},
      {"zip-named.tgz", [](const fs::path& p) { make_zip(p, {{"a.txt", "hello"}}); }, true, false},
      {"empty.tar", [](const fs::path& p) { write_file(p, ""); }, false, false},
      {"text.tar", [](const fs::path& p) { write_file(p, std::string(2048, 'x')); }, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file_name);
    const fs::path path = root_ / c.file_name;
    c.build(path);
    // Both probes run on every file, so a zip named .tgz must be accepted by one and turned down
    // by the other. The member checks agree with the probes here because these archives hold only
    // harmless names and small sizes.
    EXPECT_EQ(CheckDecompressTool::is_zip_file(path), c.zip);
    EXPECT_EQ(CheckDecompressTool::is_tar_file(path), c.tar);
    EXPECT_EQ(CheckDecompressTool(path).check_file_unzip(), c.zip);
    EXPECT_EQ(CheckDecompressTool(path).check_file_untar(), c.tar);
  }
  // A missing path and a folder must give a plain false; an exception would fail the test.
  EXPECT_FALSE(CheckDecompressTool::is_zip_file(root_ / "missing.zip"));
  EXPECT_FALSE(CheckDecompressTool::is_tar_file(root_ / "missing.tar"));
  EXPECT_FALSE(CheckDecompressTool::is_zip_file(root_));
  EXPECT_FALSE(CheckDecompressTool::is_tar_file(root_));
  // A pipe under an archive's name is answered at once, never read.
  const fs::path pipe = root_ / "pipe.tar";
  // Nothing ever writes to this pipe, so a probe that opened it in blocking mode would hang the
  // test. If mkfifo failed, the checks below would pass merely because the path is missing, hence
  // the ASSERT.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_FALSE(CheckDecompressTool::is_tar_file(pipe));
  EXPECT_FALSE(CheckDecompressTool::is_zip_file(pipe));
}

TEST_F(CheckDecompressToolTest, WrongContentLogsInvalidFile) {
  const fs::path text = root_ / "x.jar";
  write_file(text, "plain text");
  // A well-formed zip under a tar name: the tar check must refuse it instead of switching to the
  // zip rules.
  const fs::path zip_as_tar = root_ / "x.tgz";
  make_zip(zip_as_tar, {{"a", "b"}});
  EXPECT_FALSE(CheckDecompressTool(text).check_file_unzip());
  EXPECT_FALSE(CheckDecompressTool(zip_as_tar).check_file_untar());
  const std::string log = log_text();
  EXPECT_NE(log.find("[WARNING] This file is invalid. Invalid file:" + text.string() + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[WARNING] This file is invalid. Invalid file:" + zip_as_tar.string() + "\n"), std::string::npos) << log;
  // Exactly one line per refused file, so neither check reports the same refusal twice.
  EXPECT_EQ(log_lines(), 2u) << log;
}

TEST_F(CheckDecompressToolTest, NameRule) {
  struct Case {
    std::string name;
    bool normal;
  };
  // A name is abnormal when it starts with a slash or backslash, or when one component between
  // such separators is exactly two dots. Dots that are only part of a component are fine, which is
  // why a..b/c, ..lib/x and a/... pass while a\.. does not.
  const std::vector<Case> cases = {
      {"../x", false},  {"a/../b", false}, {"a\\..\\b", false}, {"/etc/x", false}, {"a/..", false},
      {"\\x", false},   {"..", false},     {"a\\..", false},    {"a..b/c", true},  {"..lib/x", true},
      {"a/./b", true},  {"a/...", true},   {"", true},          {"x/", true},      {"C:\\x", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log keeps growing across the loop, so each row looks only at the text added after this
    // snapshot.
    const std::string before = log_text();
    EXPECT_EQ(CheckDecompressTool::is_normal_file(c.name), c.normal);
    const std::string added = log_text().substr(before.size());
    if (c.normal) {
      EXPECT_EQ(added, "");
    } else {
      EXPECT_NE(added.find("[WARNING] The package contains abnormal paths. Exception file: " + c.name + "\n"), std::string::npos)
          << added;
    }
  }
}

// The same names inside real archives of both kinds; only the first abnormal
// name in stored order is logged.
TEST_F(CheckDecompressToolTest, AbnormalMemberNamesRefuseTheArchive) {
  const std::vector<std::string> names = {"../x", "a/../b", "a\\..\\b", "/etc/x", "a/.."};
  for (const auto& bad : names) {
    SCOPED_TRACE(bad);
    const fs::path zip = root_ / "bad.zip";
    const fs::path tar = root_ / "bad.tar";
    // The good name in front proves that the walk goes on past the first member. The second bad
    // name behind shows whether it stops at the first abnormal one.
    make_zip(zip, {{"ok/first.txt", "1"}, {bad, "2"}, {"../later", "3"}});
    make_tar(tar, {{TarEntry::FILE, "ok/first.txt", "1"}, {TarEntry::FILE, bad, "2"}, {TarEntry::FILE, "../later", "3"}});
    const std::string before = log_text();
    EXPECT_FALSE(CheckDecompressTool(zip).check_file_unzip());
    EXPECT_FALSE(CheckDecompressTool(tar).check_file_untar());
    const std::string added = log_text().substr(before.size());
    const std::string line = "The package contains abnormal paths. Exception file: " + bad + "\n";
    const std::size_t first = added.find(line);
    ASSERT_NE(first, std::string::npos) << added;
    // The zip and the tar check write the same text for the same member name, so a second hit
    // after the first shows that both of them logged it.
    EXPECT_NE(added.find(line, first + 1), std::string::npos) << added;
    EXPECT_EQ(added.find("later"), std::string::npos) << added;
  }
  // Counterpart to the loop: dots inside a component must not refuse a real archive either.
  const fs::path good = root_ / "good.zip";
  make_zip(good, {{"a..b/c", "1"}, {"..lib/x", "2"}});
  EXPECT_TRUE(CheckDecompressTool(good).check_file_unzip());
}

// Declared sizes only, reaching the budget exactly refuses, silently.
TEST_F(CheckDecompressToolTest, DeclaredSizeBudget) {
  struct Case {
    std::string label;
    std::uint64_t first;
    std::uint64_t second;
    bool passes;
  };
  // The first three rows sit on the limit of 20 GiB: a sum of exactly 20 GiB is refused and one
  // byte less passes, so the comparison is "greater or equal". The last row goes over with one
  // member alone.
  const std::vector<Case> cases = {
      {"two of 10 GiB", 10 * GIB, 10 * GIB, false},
      {"one byte less", 10 * GIB, 10 * GIB - 1, true},
      {"one byte more", 10 * GIB, 10 * GIB + 1, false},
      {"one member over", 21 * GIB, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path zip = root_ / "big.zip";
    const fs::path tar = root_ / "big.tar";
    make_declared_zip(zip, {{"a", c.first}, {"b", c.second}});
    make_sparse_tar(tar, {{"a", c.first}, {"b", c.second}});
    const std::string before = log_text();
    // A named object is needed because its total is read after the check.
    CheckDecompressTool zip_tool(zip);
    EXPECT_EQ(zip_tool.check_file_unzip(), c.passes);
    // The total includes the member that caused the refusal, so the size is added before it is
    // compared. In the last row the second member is 0 bytes, so the sum holds whether or not the
    // walk gets to it.
    EXPECT_EQ(zip_tool.current_size(), c.first + c.second);
    CheckDecompressTool tar_tool(tar);
    EXPECT_EQ(tar_tool.check_file_untar(), c.passes);
    EXPECT_EQ(tar_tool.current_size(), c.first + c.second);
    EXPECT_EQ(log_text(), before);
    fs::remove(tar);
  }
}

// The budget stops the walk: names after it are not looked at.
TEST_F(CheckDecompressToolTest, BudgetStopsBeforeLaterNames) {
  const fs::path zip = root_ / "big.zip";
  // The first member uses up the whole budget by itself, so the bad name behind it must leave no
  // trace in the log.
  make_declared_zip(zip, {{"a", 20 * GIB}, {"../x", 1}});
  EXPECT_FALSE(CheckDecompressTool(zip).check_file_unzip());
  EXPECT_EQ(log_text().find("abnormal"), std::string::npos);
}

TEST_F(CheckDecompressToolTest, RunningTotalIsNeverReset) {
  const fs::path zip = root_ / "six.zip";
  make_declared_zip(zip, {{"a", 6 * GIB}});
  // One object checks the same 6 GiB archive four times and its total grows 6, 12, 18, 24 GiB; the
  // fourth call crosses the 20 GiB limit. A caller that wants a fresh count needs a new object.
  CheckDecompressTool tool(zip);
  EXPECT_TRUE(tool.check_file_unzip());
  EXPECT_TRUE(tool.check_file_unzip());
  EXPECT_TRUE(tool.check_file_unzip());
  EXPECT_FALSE(tool.check_file_unzip());
  EXPECT_EQ(tool.current_size(), 24 * GIB);

  CheckDecompressTool counter(zip);
  EXPECT_FALSE(counter.is_large_file(CheckDecompressTool::MAX_FILE_SIZE - 1));
  EXPECT_TRUE(counter.is_large_file(1));
  // The total stands at the limit here, and plain 64-bit addition of ~0ull would wrap round to one
  // below it and pass. The sum must stay at the largest value instead, as the next line confirms.
  EXPECT_TRUE(counter.is_large_file(~0ull));
  EXPECT_EQ(counter.current_size(), ~0ull);
}

// Compressed sizes do not count: a large member that compresses to nearly
// nothing counts with its full size.
TEST_F(CheckDecompressToolTest, BudgetCountsUncompressedSizes) {
  const fs::path zip = root_ / "zeros.zip";
  make_zip(zip, {{"zeros", std::string(3 << 20, '\0'), ZIP_CM_DEFLATE}});
  CheckDecompressTool tool(zip);
  EXPECT_TRUE(tool.check_file_unzip());
  EXPECT_EQ(tool.current_size(), 3u << 20);
  // The whole archive is smaller than 1 MiB, so the 3 MiB total above cannot have come from
  // compressed sizes.
  EXPECT_LT(fs::file_size(zip), 1u << 20);
}

TEST_F(CheckDecompressToolTest, DamagedArchivesLogCheckFailed) {
  // A record at the end, but its central directory points at garbage.
  const fs::path zip = root_ / "damaged.zip";
  // Builds a zip end record by hand: the signature, an entry count of 3 given twice, a directory
  // size of 200 and its offset 5. That range would run to byte 205, but only 64 filler bytes
  // precede the record.
  std::string end(22, '\0');
  put_le(end, 0, 0x06054b50, 4);
  put_le(end, 8, 3, 2);
  put_le(end, 10, 3, 2);
  put_le(end, 12, 200, 4);
  put_le(end, 16, 5, 4);
  write_file(zip, std::string(64, 'g') + end);
  // The probe is content with the end record; only the full check tries to read the directory and
  // finds it broken.
  EXPECT_TRUE(CheckDecompressTool::is_zip_file(zip));
  EXPECT_FALSE(CheckDecompressTool(zip).check_file_unzip());

  // A good first header, then a damaged one.
  const fs::path tar = root_ / "damaged.tar";
  make_tar(tar, {{TarEntry::FILE, "a", "1"}, {TarEntry::FILE, "b", "2"}});
  std::string bytes = read_file(tar);
  // Searching from byte 512 skips the first header. The length 2 keeps the NUL in the search text,
  // so the hit is the member name b and not just any letter b.
  const std::size_t second = bytes.find(std::string("b\0", 2), 512);
  ASSERT_NE(second, std::string::npos);
  // Rounds the hit down to its 512-byte block, the start of the header, and overwrites the 8-byte
  // checksum field at offset 148. The digit 9 is not octal, so the field cannot be valid; a hit at
  // 1024 puts the change at 1172.
  bytes.replace(second / 512 * 512 + 148, 8, "9999999 ");
  write_file(tar, bytes);
  EXPECT_TRUE(CheckDecompressTool::is_tar_file(tar));
  EXPECT_FALSE(CheckDecompressTool(tar).check_file_untar());

  const std::string log = log_text();
  // Damage is logged as an error, unlike wrong content or bad names, which are warnings.
  EXPECT_NE(log.find("[ERROR] check zip file failed. Exception file:" + zip.string() + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[ERROR] check tar file failed. Exception file:" + tar.string() + "\n"), std::string::npos) << log;
}

// Run in a child that is not root (root reads every file); the log file is
// already open, so the child's lines land in it.
TEST_F(CheckDecompressToolTest, UnreadableTarIsPermissionDenied) {
  const fs::path tar = root_ / "locked.tar";
  make_tar(tar, {{TarEntry::FILE, "a", "1"}});
  fs::permissions(tar, fs::perms::none);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group has to be changed first, because after setuid the process no longer has the right
    // to change it.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
    int permission = 0;
    // The optional second argument receives the errno that kept the file from being read, so a
    // caller can tell "not a tar" from "not allowed".
    const bool is_tar = CheckDecompressTool::is_tar_file(tar, &permission);
    const bool passed = CheckDecompressTool(tar).check_file_untar();
    ::_exit(is_tar ? 11 : passed ? 12 : permission == EACCES ? 0 : 13);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit status below has a meaning only if the child ended by itself and not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string log = log_text();
  EXPECT_NE(log.find("[WARNING] Permission denied. Except:[Errno 13] Permission denied: '" + tar.string() + "'.\n"),
            std::string::npos) << log;
  // The permission line takes the place of the invalid-file line; the two must not appear
  // together.
  EXPECT_EQ(log.find("This file is invalid"), std::string::npos) << log;
}

}  // namespace
}  // namespace kavrin
