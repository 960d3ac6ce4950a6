/*
 * Pins down how byte counts become size texts and how a folder tree is measured and searched. The
 * size tests feed tables of numbers, texts and absent values to convert_size and compare the exact
 * strings. The tree tests build real files, links and permissions under a scratch folder, call
 * get_info_by_dir_path or find_file_by_dir_path on it, and compare counts, sums or paths. The
 * installed WalkPolicy and the list in ExceptionInfos outlive a single call, so the tests that use
 * them also reset them.
 */
#include "collector/util/file_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "format/kavrin_json/exception_infos.h"
#include "test_support.h"

namespace kavrin {
namespace {

namespace fs = std::filesystem;

TEST(ConvertSizeTest, Numbers) {
  struct Case {
    std::int64_t bytes;
    bool with_unit;
    std::string text;
  };
  // The number zero has its own form, "0B", with no decimals and no space, even when the unit is
  // turned off. Other values are scaled whether or not the unit is shown: 1536 / 1024 gives "1.50"
  // either way. Negative numbers are not scaled, so -2048 stays in bytes.
  const std::vector<Case> cases = {
      {0, true, "0B"},
      {0, false, "0B"},
      {1, true, "1.00 B"},
      {1023, true, "1023.00 B"},
      {1024, true, "1.00 KiB"},
      {1536, false, "1.50"},
      {1536, true, "1.50 KiB"},
      {1048575, true, "1024.00 KiB"},  // rounds up without moving to the next unit
      {1048576, true, "1.00 MiB"},
      {1073741823, true, "1024.00 MiB"},
      {1073741824, true, "1.00 GiB"},
      {1099511627776, true, "1024.00 GiB"},  // GiB is the last unit
      {5497558138881, false, "5120.00"},
      {9223372036854775807, true, "8589934592.00 GiB"},
      {-5, true, "-5.00 B"},
      {-2048, true, "-2048.00 B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(convert_size(c.bytes, c.with_unit), c.text);
  }
  EXPECT_EQ(convert_size(std::uintmax_t{3072}), "3.00 KiB");  // what file sizes come as
}

TEST(ConvertSizeTest, Texts) {
  struct Case {
    std::string bytes;
    bool with_unit;
    std::string text;
  };
  // Blanks around the digits, a sign and single underscores between digits are accepted. A number
  // past 64 bits still gets a size, but 400 nines exceed the range of a double (about 1.8e308) and
  // give none. The "\xff" literal is split because a hex escape would otherwise take in the digits
  // 12 as well.
  const std::vector<Case> cases = {
      {"2048", true, "2.00 KiB"},
      {"0", true, "0.00 B"},  // a text zero is not the number zero
      {"0", false, "0.00"},
      {"-0", true, "0.00 B"},
      {"", true, ""},
      {"", false, ""},
      {" 1536 \n", true, "1.50 KiB"},
      {"+1024", true, "1.00 KiB"},
      {"1_024", true, "1.00 KiB"},
      {"99999999999999999999999", true, "93132257461547.84 GiB"},  // beyond 64 bits
      // Not integers: no size.
      {"abc", true, ""},
      {"12.5", true, ""},
      {"1e3", true, ""},
      {"0x10", true, ""},
      {"   ", true, ""},
      {"-", true, ""},
      {"_1", true, ""},
      {"1_", true, ""},
      {"1__0", true, ""},
      {"12 34", true, ""},
      {std::string(400, '9'), true, ""},
      {"\xff" "12", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(convert_size(std::string_view(c.bytes), c.with_unit), c.text);
  }
  EXPECT_EQ(convert_size("4096"), "4.00 KiB");
}

TEST(ConvertSizeTest, AbsentValue) {
  // An absent value gives an empty text, so it can be told from a present zero, which gives "0B".
  EXPECT_EQ(convert_size(std::nullopt), "");
  EXPECT_EQ(convert_size(std::nullopt, false), "");
  EXPECT_EQ(convert_size(std::optional<std::int64_t>(0)), "0B");
  EXPECT_EQ(convert_size(std::optional<std::int64_t>(2560), false), "2.50");
}

// These strings are compared exactly; DIR is the full word "directory", not a short form like the
// others.
TEST(SupportExtTest, Values) {
  EXPECT_EQ(SupportExt::JAR, "jar");
  EXPECT_EQ(SupportExt::WAR, "war");
  EXPECT_EQ(SupportExt::EAR, "ear");
  EXPECT_EQ(SupportExt::SO, "so");
  EXPECT_EQ(SupportExt::LINK, "link");
  EXPECT_EQ(SupportExt::DIR, "directory");
}

class FileTreeTest : public testing::Test {
 protected:
  // A file of size bytes.
  void write(const fs::path& path, std::size_t size) { test::write_file(path, std::string(size, 'x')); }

  const test::ScratchDir scratch_{"kavrin_file_util"};
  // Must stay below scratch_: members are initialised in declaration order, and this one reads the
  // path of the folder scratch_ has made.
  const fs::path root_ = scratch_.path();
};

// The size is what the folder holds, as du -b counts it: a link never with
// its target's size, a file with several hard links once.
TEST_F(FileTreeTest, InfoCountsFilesAndFollowsLinksToFilesOnly) {
  const fs::path dir = root_ / "scan";
  const fs::path outside = root_ / "outside";
  write(dir / "a", 10);
  write(dir / "sub" / "b", 5);
  write(dir / "sub" / "deeper" / "c", 0);
  write(outside / "target", 100);
  write(outside / "folder" / "hidden", 1000);
  write(outside / "shared", 7);
  fs::create_symlink(outside / "target", dir / "sub" / "to_file");  // counted, its target's size not
  fs::create_symlink(outside / "folder", dir / "to_folder");  // not entered, not counted
  fs::create_symlink(outside / "missing", dir / "broken");    // skipped
  fs::create_hard_link(dir / "a", dir / "sub" / "a_again");    // the same file: its size once
  fs::create_hard_link(dir / "a", dir / "sub" / "deeper" / "a_third");
  fs::create_hard_link(outside / "shared", dir / "shared");    // held here too: counted once

  const DirInfo info = get_info_by_dir_path(dir);
  // Names are counted, bytes are not repeated: a, b, c, to_file, a_again, a_third and shared make
  // 7, while the two extra links to a add nothing to the sum of 22.
  EXPECT_EQ(info.file_count, 7);
  EXPECT_EQ(info.total_size, 10 + 5 + 0 + 7);
}

// Sizes and lookups leave out what the scan excludes, and never read the
// kernel's pseudo file systems.
TEST_F(FileTreeTest, InfoAndFindFollowTheWalkPolicy) {
  const fs::path dir = root_ / "scan";
  write(dir / "a", 10);
  write(dir / "a.bak", 7);
  write(dir / "skip" / "b", 5);
  write(dir / "skip" / "version.txt", 1);
  write(dir / "keep" / "c", 3);
  // The policy is installed for the whole process. Its third list takes both a full folder path
  // and a name pattern.
  WalkPolicy::install(WalkPolicy({}, {}, {(dir / "skip").string(), "*.bak"}));
  const DirInfo info = get_info_by_dir_path(dir);
  const std::string found = find_file_by_dir_path("version.txt", dir);
  const DirInfo inside = get_info_by_dir_path(dir / "skip");
  // The three results above are taken while the policy is in force; the reset comes before the
  // checks so that the last lookups and later tests run without these exclusions.
  WalkPolicy::reset();
  // Left after the exclusions are a (10 bytes) and keep/c (3 bytes), hence 2 files and 13 bytes.
  EXPECT_EQ(info.file_count, 2);
  EXPECT_EQ(info.total_size, 13);
  EXPECT_EQ(found, "");
  // An excluded folder counts as empty even when it is the starting point itself.
  EXPECT_EQ(inside.file_count, 0);
  EXPECT_EQ(find_file_by_dir_path("version.txt", dir), (fs::canonical(dir) / "skip" / "version.txt").string());
  // Asked after the reset, so the empty answers for /proc and /sys do not come from the exclusions
  // installed above.
  EXPECT_EQ(find_file_by_dir_path("version", "/proc"), "");
  EXPECT_EQ(get_info_by_dir_path("/sys/kernel").file_count, 0);
}

// A subfolder is not counted as a file, and a missing folder gives zeros instead of an exception.
TEST_F(FileTreeTest, InfoOfEmptyOrMissingFolderIsZero) {
  fs::create_directories(root_ / "empty" / "sub");
  for (const fs::path& dir : {root_ / "empty", root_ / "missing"}) {
    SCOPED_TRACE(dir);
    const DirInfo info = get_info_by_dir_path(dir);
    EXPECT_EQ(info.file_count, 0);
    EXPECT_EQ(info.total_size, 0);
  }
}

// A folder below that cannot be listed, or whose names cannot be looked at,
// is one failure, not one per file in it; the rest is still counted.
TEST_F(FileTreeTest, InfoOverAnUnreadableFolderCountsTheRestAndNamesTheFolderOnce) {
  const fs::path dir = root_ / "scan";
  write(dir / "a", 10);
  write(dir / "closed" / "b", 5);
  write(dir / "closed" / "deeper" / "c", 7);
  write(dir / "listed" / "d", 1);
  write(dir / "listed" / "e", 2);
  const fs::path closed = dir / "closed";
  const fs::path listed = dir / "listed";
  // Permissions are taken away only after the tree is written, since nothing could be created
  // inside these folders afterwards.
  fs::permissions(closed, fs::perms::none);
  fs::permissions(listed, fs::perms::owner_read);  // its names are listed, none can be looked at
  // Emptied first, so that the two failures counted below can only come from this walk.
  ExceptionInfos::reset();
  // A process that may override file permissions would read both folders anyway, hence the special
  // child. The checks return numbers because the code is what the test compares outside.
  const int code = test::in_child_without_file_override([&] {
    const DirInfo info = get_info_by_dir_path(dir);
    if (info.file_count != 1 || info.total_size != 10) return 1;
    const std::vector<ExceptionInfo> failures = ExceptionInfos::get_exception_infos();
    // One entry for each folder: d and e in the listed folder fail separately but must not be
    // reported separately.
    if (failures.size() != 2) return 2;
    for (const fs::path& folder : {closed, listed})
      if (std::count_if(failures.begin(), failures.end(), [&](const ExceptionInfo& info) {
            return info.name == folder.string() &&
                   info.description == "[Errno 13] Permission denied: '" + folder.string() + "'";
          }) != 1)
        return 3;
    return 0;
  });
  // Access is given back before the test ends, as a folder without permissions cannot be emptied
  // by an ordinary user.
  fs::permissions(closed, fs::perms::owner_all);
  fs::permissions(listed, fs::perms::owner_all);
  EXPECT_EQ(code, 0) << "98: capabilities not dropped, 1: wrong count, 2: not two failures, 3: wrong entries";
}

TEST_F(FileTreeTest, FindHonoursDepth) {
  write(root_ / "top.txt", 1);
  write(root_ / "d1" / "one.txt", 1);
  write(root_ / "d1" / "d2" / "two.txt", 1);
  write(root_ / "d1" / "d2" / "d3" / "three.txt", 1);
  struct Case {
    std::string name;
    int depth;
    fs::path found;  // empty: not found
  };
  // Depth 0 searches the starting folder alone, each further step allows one more level, and -1
  // sets no limit. So two.txt, two levels down, is missed with 1 and found with 2.
  const std::vector<Case> cases = {
      {"top.txt", 0, root_ / "top.txt"},
      {"one.txt", 0, {}},
      {"one.txt", 1, root_ / "d1" / "one.txt"},
      {"two.txt", 1, {}},
      {"two.txt", 2, root_ / "d1" / "d2" / "two.txt"},
      {"three.txt", 2, {}},
      {"three.txt", -1, root_ / "d1" / "d2" / "d3" / "three.txt"},
      {"absent.txt", -1, {}},
      {"d1", -1, {}},  // a folder is not a file
      {"", -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " depth " + std::to_string(c.depth));
    EXPECT_EQ(find_file_by_dir_path(c.name, root_, c.depth), c.found.string());
  }
}

TEST_F(FileTreeTest, FindPrefersTheShallowestFolderAndGivesTheRealPath) {
  write(root_ / "tree" / "sub" / "name.conf", 1);
  write(root_ / "tree" / "name.conf", 1);
  fs::create_symlink(root_ / "tree", root_ / "alias");
  // The start may itself be a link: it is resolved first, so the answer lies under tree and not
  // under alias.
  EXPECT_EQ(find_file_by_dir_path("name.conf", root_ / "alias"), (root_ / "tree" / "name.conf").string());
  EXPECT_EQ(find_file_by_dir_path("name.conf", root_ / "tree" / "sub" / ".." / "sub", 0),
            (root_ / "tree" / "sub" / "name.conf").string());
}

TEST_F(FileTreeTest, FindDoesNotEnterLinksToFoldersButSeesLinksToFiles) {
  write(root_ / "outside" / "inner.txt", 1);
  write(root_ / "outside" / "target.txt", 1);
  fs::create_directories(root_ / "scan");
  fs::create_symlink(root_ / "outside", root_ / "scan" / "folder_link");
  fs::create_symlink(root_ / "outside" / "target.txt", root_ / "scan" / "file_link");
  fs::create_symlink(root_ / "nowhere", root_ / "scan" / "broken_link");
  EXPECT_EQ(find_file_by_dir_path("inner.txt", root_ / "scan"), "");
  EXPECT_EQ(find_file_by_dir_path("folder_link", root_ / "scan"), "");
  // The answer is the link's own path; only the starting folder is resolved, not the file that was
  // found.
  EXPECT_EQ(find_file_by_dir_path("file_link", root_ / "scan"), (root_ / "scan" / "file_link").string());
  // Anything that is not a folder counts as a file, a broken link too.
  EXPECT_EQ(find_file_by_dir_path("broken_link", root_ / "scan"), (root_ / "scan" / "broken_link").string());
}

// A start that is a file, is missing or is empty finds nothing; the last check shows that the same
// name is found from its folder.
TEST_F(FileTreeTest, FindNeedsAFolder) {
  write(root_ / "plain", 1);
  EXPECT_EQ(find_file_by_dir_path("plain", root_ / "plain"), "");
  EXPECT_EQ(find_file_by_dir_path("plain", root_ / "missing"), "");
  EXPECT_EQ(find_file_by_dir_path("plain", ""), "");
  EXPECT_EQ(find_file_by_dir_path("plain", root_), (root_ / "plain").string());
}

}  // namespace
}  // namespace kavrin
