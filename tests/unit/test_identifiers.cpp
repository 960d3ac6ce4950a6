/*
 * Checks the helpers that make random artifact ids and digest a path string, a file and a folder
 * tree. The folder tests build small trees in a scratch folder and compare with the SHA-256 of no
 * bytes or of the bytes abc, so a match shows which contents were read and in what order. Walk
 * policy and recorded failures are process-wide, so a test sets or clears them before the call it
 * measures.
 */
#include "format/kavrin_json/identifiers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "base/walk_policy.h"
#include "error/os_error.h"
#include "format/kavrin_json/exception_infos.h"
#include "log/logger_generator.h"
#include "test_support.h"

namespace kavrin {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using test::ScratchDir;

const std::string empty_sha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string abc_sha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(Identifiers, ArtifactIdsAreRandomVersionFourUuids) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = gen_artifact_uuid();
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    // In a UUID written without hyphens, index 12 is the version digit and index 16 the variant
    // digit. The variant's two top bits are 10, which leaves 8, 9, a and b.
    EXPECT_EQ(id[12], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Identifiers, PathAndFileDigests) {
  EXPECT_EQ(gen_path_sha1("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(gen_path_sha1(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(gen_path_sha1("/opt/数据"), gen_path_sha1("/opt/\xe6\x95\xb0\xe6\x8d\xae"));
  const ScratchDir dir("kavrin_ids");
  EXPECT_EQ(gen_file_sha256(dir.write("abc", "abc")), abc_sha256);
  EXPECT_EQ(gen_file_sha256(dir.write("empty", "")), empty_sha256);
  // Larger than one read.
  std::string big(300000, 'x');
  fs::path big_file = dir.write("big", big);
  EXPECT_EQ(gen_file_sha256(big_file).size(), 64u);
  // The two files differ only in the byte after the first 300000, so equal digests would mean that
  // the tail was dropped.
  EXPECT_NE(gen_file_sha256(big_file), gen_file_sha256(dir.write("big2", big + "y")));
  EXPECT_THROW(gen_file_sha256(dir.path() / "missing"), OsError);
}

TEST(Identifiers, FolderDigestCoversContentInWalkOrder) {
  const ScratchDir dir("kavrin_ids");
  EXPECT_EQ(gen_dir_sha256(dir.path()), empty_sha256);
  dir.write("one/a", "ab");
  // The files of a folder are read before its sub-folders, so ab and c join to abc; the other
  // order would give cab. Names and file boundaries add nothing, or the digest could not equal
  // that of a single file holding abc.
  dir.write("one/sub/b", "c");
  // One file per folder: the walk order is fixed whatever the listing order.
  EXPECT_EQ(gen_dir_sha256(dir.path() / "one"), abc_sha256);
  // A link to a folder is not entered; a link to a file is read.
  fs::create_directory_symlink(dir.path() / "one", dir.path() / "one" / "sub" / "loop");
  EXPECT_EQ(gen_dir_sha256(dir.path() / "one"), abc_sha256);
  fs::create_directories(dir.path() / "two");
  dir.write("two/x", "abc");
  // Both x and the link y are read, so the digest covers abcabc, whichever is listed first.
  fs::create_symlink(dir.path() / "two" / "x", dir.path() / "two" / "y");
  EXPECT_NE(gen_dir_sha256(dir.path() / "two"), abc_sha256);
}

// What the scan leaves out (-x) is not read into an installation's digest.
TEST(Identifiers, FolderDigestLeavesOutWhatTheWalkPolicyExcludes) {
  const ScratchDir dir("kavrin_ids");
  dir.write("inst/a", "abc");
  dir.write("inst/cache/big", "not hashed");
  dir.write("inst/old.bak", "neither");
  WalkPolicy::install(WalkPolicy({}, {}, {(dir.path() / "inst/cache").string(), "*.bak"}));
  const std::string digest = gen_dir_sha256(dir.path() / "inst");
  // The policy must be lifted before the last expectation, which needs the default walk: it reads
  // all three files and so reaches another digest.
  WalkPolicy::reset();
  EXPECT_EQ(digest, abc_sha256);
  EXPECT_NE(gen_dir_sha256(dir.path() / "inst"), abc_sha256);
}

TEST(Identifiers, UnreadableFilesAreSkippedWithAWarning) {
  const ScratchDir dir("kavrin_ids");
  const LogCapture log(dir.path() / "logs", LoggerGenerator::INFO, "20240101000000");
  fs::create_directories(dir.path() / "data");
  dir.write("data/a", "abc");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "data" / "broken");
  ASSERT_EQ(::mkfifo((dir.path() / "data" / "fifo").c_str(), 0600), 0);  // would block a reader
  testing::internal::CaptureStderr();
  EXPECT_EQ(gen_dir_sha256(dir.path() / "data"), abc_sha256);
  std::string out = testing::internal::GetCapturedStderr();
  for (const char* name : {"broken", "fifo"}) {
    std::string line = "[WARNING] Failed to get the check sum of the file: " + (dir.path() / "data" / name).string() +
                       ", check whether the file exists or whether the user has the read permission on the file.";
    EXPECT_NE(out.find(line), std::string::npos) << out;
  }
}

// A file or folder the digest leaves out for lack of permission is one
// failure each (the folder once, not once per file below it); a dangling
// link or a FIFO is no failed read.
TEST(Identifiers, FolderDigestNamesWhatItCouldNotRead) {
  const ScratchDir dir("kavrin_ids");
  fs::create_directories(dir.path() / "data/closed/deeper");
  dir.write("data/a", "abc");
  const fs::path secret = dir.write("data/secret", "xyz");
  dir.write("data/closed/b", "b");
  dir.write("data/closed/deeper/c", "c");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "data" / "broken");
  ASSERT_EQ(::mkfifo((dir.path() / "data" / "fifo").c_str(), 0600), 0);
  fs::create_directories(dir.path() / "data/listed");
  dir.write("data/listed/d", "d");
  dir.write("data/listed/e", "e");
  fs::permissions(secret, fs::perms::none);
  const fs::path closed = dir.path() / "data/closed";
  const fs::path listed = dir.path() / "data/listed";
  // Modes are cut only after the files below are written, since a folder without permissions takes
  // no new entries.
  fs::permissions(closed, fs::perms::none);
  fs::permissions(listed, fs::perms::owner_read);  // names listed, none looked at
  ExceptionInfos::reset();
  // A process that may override file modes would read everything and record no failure, so the
  // check runs without that right and reports through its return code.
  const int code = test::in_child_without_file_override([&] {
    if (gen_dir_sha256(dir.path() / "data") != abc_sha256) return 1;
    const std::vector<ExceptionInfo> failures = ExceptionInfos::get_exception_infos();
    if (failures.size() != 3) return 2;
    const auto is = [](const ExceptionInfo& info, const fs::path& path) {
      return info.name == path.string() && info.description == "[Errno 13] Permission denied: '" + path.string() + "'";
    };
    // Files of a folder before its sub-folders, these in listing order.
    const bool closed_first = failures[1].name == closed.string();
    return is(failures[0], secret) && is(failures[closed_first ? 1 : 2], closed) &&
                   is(failures[closed_first ? 2 : 1], listed)
               ? 0
               : 3;
  });
  // Access is given back so that the scratch folder can be emptied afterwards.
  fs::permissions(closed, fs::perms::owner_all);
  fs::permissions(listed, fs::perms::owner_all);
  EXPECT_EQ(code, 0) << "98: capabilities not dropped, 1: wrong digest, 2: not three failures, 3: wrong entries";
}

}  // namespace
}  // namespace kavrin
