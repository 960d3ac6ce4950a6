/*
 * Tests ArchiveWriter against zip and tar archives built in a scratch folder, looking at both the
 * failures it reports and what ends up on disk. The writer is a cursor: next() moves to a member,
 * member() describes it, and write() or, for zip, read() handles it. Most tests go through
 * extract_all, which runs that loop and keeps one Outcome per member; tests that skip, retry or
 * only read members drive the writer themselves. The fixture places a guarded folder beside the
 * extraction folder and compares its snapshot when a test ends.
 */
#include "collector/archive/archive_writer.h"

#include <lzma.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "archive_fixtures.h"
#include "error/os_error.h"

namespace kavrin {
namespace {

using namespace kavrin::test;

// Zip LZMA payload: version, properties size, properties, raw stream with an
// end marker (the .lzma encoder's output minus its 13-byte header).
std::string zip_lzma_payload(const std::string& data) {
  lzma_stream stream = LZMA_STREAM_INIT;
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 1);
  if (lzma_alone_encoder(&stream, &options) != LZMA_OK) throw std::runtime_error("lzma encoder");
  // The encoder gets a single call, so this buffer must take the whole stream. The extra 1024
  // bytes cover the header and data that does not shrink; if space still ran out, the result would
  // not be LZMA_STREAM_END and the function would throw.
  std::string out(data.size() + 1024, '\0');
  stream.next_in = reinterpret_cast<const std::uint8_t*>(data.data());
  stream.avail_in = data.size();
  stream.next_out = reinterpret_cast<std::uint8_t*>(out.data());
  stream.avail_out = out.size();
  const lzma_ret result = lzma_code(&stream, LZMA_FINISH);
  out.resize(out.size() - stream.avail_out);
  // Released before the result is looked at, so the encoder's memory is freed on the throwing path
  // too.
  lzma_end(&stream);
  if (result != LZMA_STREAM_END) throw std::runtime_error("lzma encode");
  // The length 4 is needed because the prefix ends in a zero byte, which a plain C string would
  // lose. Bytes 0 to 4 of the encoder's output are the properties, and bytes 5 to 12, the .lzma
  // size field, are dropped because zip keeps the size in its own headers.
  return std::string("\x10\x02\x05\x00", 4) + out.substr(0, 5) + out.substr(13);
}

// What one member was and how writing it went. An empty failure means success; name and type are
// copies, so they stay valid after the writer has moved on or gone.
struct Outcome {
  std::string name;
  MemberType type;
  std::optional<MemberFailure> failure;
};

// Every member in order written below destination (the root by default).
std::vector<Outcome> extract_all(ArchiveKind kind, const fs::path& archive, const fs::path& root,
                                 const std::optional<fs::path>& destination = std::nullopt) {
  ArchiveWriter writer(kind, archive, root);
  std::vector<Outcome> outcomes;
  while (writer.next()) {
    // Braced initialisers run left to right, so name and type are taken before write() is called.
    outcomes.push_back({writer.member().name, writer.member().type, writer.write(destination.value_or(root))});
  }
  // Reaching the last member and stopping at an unreadable stream both end the loop, so only this
  // check tells them apart. It does not stop the test, and an archive meant to be cut short needs
  // its own loop.
  EXPECT_EQ(writer.stream_error(), "");
  return outcomes;
}

// Every path below a folder with its kind and content, to see that nothing
// changed.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> seen;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    const std::string key = fs::relative(p, folder).string();
    // Links are tested first because is_directory follows them: a link to a folder would otherwise
    // be recorded as "dir" and its target lost. The iterator does not descend into linked folders
    // by default.
    if (fs::is_symlink(p)) {
      seen[key] = "link:" + fs::read_symlink(p).string();
    } else if (fs::is_directory(p)) {
      seen[key] = "dir";
    } else {
      seen[key] = "file:" + read_file(p);
    }
  }
  return seen;
}

// Gives each test an empty root_ to extract into and a sibling outside_ with known content. As
// siblings, they let a member in root_ reach the guarded folder through "../outside".
class ArchiveWriterTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = base_ / "root";
    outside_ = base_ / "outside";
    fs::create_directories(root_);
    fs::create_directories(outside_ / "lib");
    write_file(outside_ / "secret", "outside data");
    // Must stay after the writes above, or TearDown would report the fixture's own files as
    // changes.
    before_ = snapshot(outside_);
  }
  void TearDown() override {
    // Whatever a test did, nothing outside the extraction folder changed.
    EXPECT_EQ(snapshot(outside_), before_);
  }

  // Declaration order matters: base_ is initialised from scratch_, so scratch_ has to come first.
  const ScratchDir scratch_{"kavrin_writer"};
  const fs::path base_ = scratch_.path();
  fs::path root_;
  fs::path outside_;
  std::map<std::string, std::string> before_;
};

TEST_F(ArchiveWriterTest, ZipMembersOfEverySupportedMethod) {
  const std::string text = "class data " + std::string(5000, 'q') + " end";
  const fs::path zip = base_ / "methods.jar";
  make_zip(zip, {{"META-INF/", "", 0, false, false, true},
                 {"a/b/stored.txt", text, ZIP_CM_STORE},
                 {"a/b/deflated.txt", text, ZIP_CM_DEFLATE},
                 {"c/bzip2.txt", text, ZIP_CM_BZIP2},
                 {"empty.txt", "", ZIP_CM_DEFLATE}});
  std::vector<Outcome> outcomes = extract_all(ArchiveKind::ZIP, zip, root_);
  ASSERT_EQ(outcomes.size(), 5u);
  for (const auto& outcome : outcomes) EXPECT_FALSE(outcome.failure) << outcome.name << ": " << outcome.failure->error;
  EXPECT_EQ(outcomes[0].type, MemberType::DIRECTORY);
  EXPECT_EQ(outcomes[1].type, MemberType::FILE);
  EXPECT_TRUE(fs::is_directory(root_ / "META-INF"));
  for (const char* name : {"a/b/stored.txt", "a/b/deflated.txt", "c/bzip2.txt"}) EXPECT_EQ(read_file(root_ / name), text) << name;
  EXPECT_EQ(fs::file_size(root_ / "empty.txt"), 0u);
  // Files are private to the owner, and so are folders. "a/b" has no entry of its own in the
  // archive, so this also covers folders the writer makes on the way to a file.
  EXPECT_EQ(mode_of(root_ / "a/b/stored.txt"), 0600u);
  EXPECT_EQ(mode_of(root_ / "a/b"), 0700u);

  // LZMA, which libzip may not inflate itself.
  const fs::path lzma = base_ / "lzma.zip";
  // The size given is that of the unpacked text, not of the payload, and the check sum is likewise
  // taken over the unpacked text.
  make_raw_zip(lzma, {{"l/lzma.txt", zip_lzma_payload(text), text.size(), ZIP_CM_LZMA, 2, crc32_of(text)}});
  outcomes = extract_all(ArchiveKind::ZIP, lzma, root_);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_FALSE(outcomes[0].failure) << outcomes[0].failure->error;
  EXPECT_EQ(read_file(root_ / "l/lzma.txt"), text);
}

TEST_F(ArchiveWriterTest, MembersReportTheirStoredFacts) {
  const fs::path zip = base_ / "facts.zip";
  make_zip(zip, {{"x/y.txt", "hello", ZIP_CM_DEFLATE}});
  ArchiveWriter writer(ArchiveKind::ZIP, zip, root_);
  ASSERT_TRUE(writer.next());
  EXPECT_EQ(writer.member().name, "x/y.txt");
  EXPECT_EQ(writer.member().size, 5u);
  EXPECT_EQ(writer.member().check_sum, crc32_of("hello"));
  EXPECT_FALSE(writer.next());
  // Not written: moving on leaves nothing behind.
  EXPECT_FALSE(fs::exists(root_ / "x"));
}

// The tar check sum is the member's own header sum (after any pax or long
// name header), the same whether the archive is compressed or not.
TEST_F(ArchiveWriterTest, TarMembersReportTheirHeaderSum) {
  // 129 characters, more than the 100-byte name field of a tar header holds. The loop below copes
  // whether the rest goes into the header's prefix field or into an extension header.
  const std::string long_name = std::string(120, 'n') + "/file.txt";
  const fs::path tar = base_ / "sums.tar";
  make_tar(tar, {{TarEntry::FILE, "short.txt", "abc"}, {TarEntry::FILE, long_name, "long"}, {TarEntry::SYMLINK, "link", "short.txt"}});
  // The sums computed from the bytes: every header block that is not an
  // extension header, its check-sum field counted as spaces.
  const std::string bytes = read_file(tar);
  std::vector<std::uint32_t> expected;
  for (std::size_t at = 0; at + 512 <= bytes.size();) {
    const std::string block = bytes.substr(at, 512);
    // A block of zeros marks the end of a tar archive; what follows is padding.
    if (block == std::string(512, '\0')) break;
    // The size field is octal text at offset 124. Extension headers have one as well, so their
    // data is stepped over in the same way as a file's.
    const std::uint64_t size = std::stoull(block.substr(124, 11), nullptr, 8);
    if (block[156] != 'x' && block[156] != 'L') {
      std::uint32_t sum = 0;
      for (std::size_t i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(block[i]);
      expected.push_back(sum);
    }
    // Data is padded to whole blocks: for the 3 bytes of "abc", (3 + 511) / 512 * 512 is 512, so
    // the next header is 1024 bytes further on. A size of 0 adds only the header's 512.
    at += 512 + (size + 511) / 512 * 512;
  }
  ASSERT_EQ(expected.size(), 3u);
  ASSERT_EQ(std::system(("gzip -kc " + tar.string() + " > " + tar.string() + ".gz").c_str()), 0);
  for (const fs::path& archive : {tar, fs::path(tar.string() + ".gz")}) {
    SCOPED_TRACE(archive.string());
    ArchiveWriter writer(ArchiveKind::TAR, archive, root_);
    std::vector<std::uint32_t> sums;
    std::vector<std::string> names;
    while (writer.next()) {
      sums.push_back(writer.member().check_sum);
      names.push_back(writer.member().name);
      // Only the first member is written and the others are skipped, so the sums are checked after
      // both. root_ is not emptied between the two archives, so the second pass also writes
      // short.txt over an existing file.
      if (names.size() == 1) {
        EXPECT_FALSE(writer.write(root_));  // reading data must not upset the sums
      }
    }
    EXPECT_EQ(sums, expected);
    EXPECT_EQ(names, (std::vector<std::string>{"short.txt", long_name, "link"}));
  }
}

// A zip entry that stores a link is a file holding the link text.
TEST_F(ArchiveWriterTest, ZipLinkEntriesAreWrittenAsFiles) {
  const fs::path zip = base_ / "links.zip";
  const std::string target = (outside_ / "secret").string();
  // The stored text is the path of a file that really exists outside root_. Had a link been made,
  // read_file would return "outside data" instead of the path.
  make_zip(zip, {{"lib/libx.so", target, ZIP_CM_STORE, true}, {"lib/libx.so.txt", "after"}});
  const std::vector<Outcome> outcomes = extract_all(ArchiveKind::ZIP, zip, root_);
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_FALSE(outcomes[0].failure);
  EXPECT_FALSE(fs::is_symlink(root_ / "lib/libx.so"));
  EXPECT_EQ(read_file(root_ / "lib/libx.so"), target);
  EXPECT_EQ(read_file(root_ / "lib/libx.so.txt"), "after");
}

// Each broken member fails on its own; the good member after it is written.
TEST_F(ArchiveWriterTest, ZipMemberFailuresAreCleanAndLocal) {
  const std::string text = "the real content of this member, long enough to compress well well well well";
  struct Case {
    std::string label;
    std::function<void(const fs::path&)> build;
    std::string written;  // what the failed member's file holds afterwards; "-" when absent
  };
  const std::vector<Case> cases = {
      {"encrypted", [&](const fs::path& p) { make_zip(p, {{"bad", text, ZIP_CM_DEFLATE, false, true}, {"good", "ok"}}); }, "-"},
      {"damaged data",
       [&](const fs::path& p) {
         make_zip(p, {{"bad", text, ZIP_CM_STORE}, {"good", "ok"}});
         std::string bytes = read_file(p);
         // The member is stored, so its text appears as is in the archive. Index 4 is the "r" of
         // "real"; replacing one byte keeps all lengths and offsets valid and leaves only the
         // check sum wrong.
         bytes[bytes.find("the real") + 4] = 'X';
         write_file(p, bytes);
       },
       ""},
      {"unsupported method",
       [&](const fs::path& p) { make_raw_zip(p, {{"bad", text, text.size(), 98, 0, crc32_of(text)}, {"good", "ok", 2, 0, 0, crc32_of("ok")}}); },
       "-"},
      {"data longer than declared (deflate)",
       [&](const fs::path& p) {
         make_zip(p, {{"bad", text, ZIP_CM_DEFLATE}, {"good", "ok"}});
         std::string bytes = read_file(p);
         // The unpacked size is kept twice: at offset 24 of the central header and at offset 22 of
         // the local header, which for the first member starts at byte 0. Both are set to 10, so
         // the headers agree with each other and only the data contradicts them. The file is then
         // expected to hold exactly "the real c".
         const std::size_t central = central_headers(bytes).at(0);
         put_le(bytes, central + 24, 10, 4);
         put_le(bytes, 22, 10, 4);
         write_file(p, bytes);
       },
       text.substr(0, 10)},
      {"data longer than declared (stored)",
       [&](const fs::path& p) { make_raw_zip(p, {{"bad", text, 10, 0, 0, crc32_of(text)}, {"good", "ok", 2, 0, 0, crc32_of("ok")}}); },
       text.substr(0, 10)},
      {"data longer than declared (lzma)",
       [&](const fs::path& p) {
         make_raw_zip(p, {{"bad", zip_lzma_payload(text), 10, ZIP_CM_LZMA, 2, crc32_of(text)}, {"good", "ok", 2, 0, 0, crc32_of("ok")}});
       },
       text.substr(0, 10)},
      {"damaged lzma",
       [&](const fs::path& p) {
         std::string payload = zip_lzma_payload(text);
         // Half a payload ends before the end marker, so the decoder runs out of input.
         payload.resize(payload.size() / 2);
         make_raw_zip(p, {{"bad", payload, text.size(), ZIP_CM_LZMA, 2, crc32_of(text)}, {"good", "ok", 2, 0, 0, crc32_of("ok")}});
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Starts each case from an empty folder, so that a "bad" or "good" left by the previous case
    // cannot satisfy the checks.
    fs::remove_all(root_);
    fs::create_directories(root_);
    const fs::path zip = base_ / "broken.zip";
    c.build(zip);
    const std::vector<Outcome> outcomes = extract_all(ArchiveKind::ZIP, zip, root_);
    ASSERT_EQ(outcomes.size(), 2u);
    ASSERT_TRUE(outcomes[0].failure);
    // Zero marks a fault in the archive itself, as opposed to an operating-system error. The
    // message then has to name the member.
    EXPECT_EQ(outcomes[0].failure->error_number, 0);
    EXPECT_NE(outcomes[0].failure->error.find("bad"), std::string::npos) << outcomes[0].failure->error;
    EXPECT_FALSE(outcomes[1].failure);
    EXPECT_EQ(read_file(root_ / "good"), "ok");
    // "-" accepts a missing file as well as an empty one. An empty expectation leaves the content
    // unchecked; otherwise the file must hold exactly the given bytes.
    if (c.written == "-") {
      EXPECT_FALSE(fs::exists(root_ / "bad") && fs::file_size(root_ / "bad") > 0);
    } else if (!c.written.empty()) {
      EXPECT_EQ(read_file(root_ / "bad"), c.written);
    }
  }
}

TEST_F(ArchiveWriterTest, TarMemberKinds) {
  const std::string text = "tar content";
  // The file name is the same for each filter and the writer is told only TAR, so the compression
  // has to be recognised from the content.
  for (int filter : {ARCHIVE_FILTER_NONE, ARCHIVE_FILTER_GZIP, ARCHIVE_FILTER_BZIP2, ARCHIVE_FILTER_XZ}) {
    SCOPED_TRACE(filter);
    fs::remove_all(root_);
    fs::create_directories(root_);
    const fs::path tar = base_ / "kinds.tar";
    make_tar(tar, {{TarEntry::DIR, "d/", ""},
                   {TarEntry::FILE, "d/e/f.txt", text},
                   {TarEntry::SYMLINK, "d/abs", "/usr/lib"},
                   {TarEntry::SYMLINK, "d/rel", "../../x/../y"},
                   {TarEntry::HARDLINK, "copy.txt", "d/e/f.txt"},
                   {TarEntry::FIFO, "pipe", ""},
                   {TarEntry::CHARDEV, "null", ""},
                   {TarEntry::FILE, "last", "end"}},
             filter);
    const std::vector<Outcome> outcomes = extract_all(ArchiveKind::TAR, tar, root_);
    ASSERT_EQ(outcomes.size(), 8u);
    for (const auto& outcome : outcomes) EXPECT_FALSE(outcome.failure) << outcome.name << ": " << outcome.failure->error;
    EXPECT_EQ(outcomes[2].type, MemberType::SYMLINK);
    EXPECT_EQ(outcomes[4].type, MemberType::HARDLINK);
    EXPECT_EQ(outcomes[5].type, MemberType::OTHER);
    EXPECT_EQ(read_file(root_ / "d/e/f.txt"), text);
    EXPECT_EQ(fs::read_symlink(root_ / "d/abs"), "/usr/lib");
    // Link targets are kept character for character: neither the ".." parts nor a target outside
    // root_ is tidied up or refused. What matters is that nothing is later written through them.
    EXPECT_EQ(fs::read_symlink(root_ / "d/rel"), "../../x/../y");
    EXPECT_FALSE(fs::is_symlink(root_ / "copy.txt"));
    EXPECT_EQ(read_file(root_ / "copy.txt"), text);
    // Pipes and devices are passed over without a failure. symlink_status is used because exists()
    // on the path alone would follow a link and miss a dangling one.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "pipe")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "null")));
    EXPECT_EQ(read_file(root_ / "last"), "end");
  }
}

// A link planted by one member never carries a later member out of the
// extraction folder, whatever its target; the members after still go in.
TEST_F(ArchiveWriterTest, NothingIsWrittenThroughALink) {
  const std::string out = outside_.string();
  // One case: fails holds a flag per entry, in order. The "after" member that the loop appends is
  // not counted in it.
  struct Case {
    std::string label;
    std::vector<TarEntry> entries;
    std::vector<bool> fails;
  };
  // The last two cases write a file first, so a writer that keeps the last folder at hand is
  // tested as well. In the final one, "d/f1" makes d a real folder, the link named d then fails
  // because the place is taken, and "d/f2" still lands in the real folder, giving false, true,
  // false. In the hard link case "s/y" is never written, so "h" has nothing to link to and fails
  // too.
  const std::vector<Case> cases = {
      {"folder link to an absolute folder", {{TarEntry::SYMLINK, "lib", out + "/lib"}, {TarEntry::FILE, "lib/x.so", "x"}}, {false, true}},
      {"folder link climbing out", {{TarEntry::SYMLINK, "up", "../outside"}, {TarEntry::FILE, "up/x", "x"}}, {false, true}},
      {"deep link climbing with ..",
       {{TarEntry::DIR, "a/", ""}, {TarEntry::SYMLINK, "a/b", "../../outside/lib/../lib"}, {TarEntry::FILE, "a/b/c/d", "x"}},
       {false, false, true}},
      {"folder entry through a link", {{TarEntry::SYMLINK, "d", out}, {TarEntry::DIR, "d/sub/", ""}}, {false, true}},
      {"file over a link", {{TarEntry::SYMLINK, "f", out + "/secret"}, {TarEntry::FILE, "f", "overwritten"}}, {false, true}},
      {"link to itself", {{TarEntry::SYMLINK, "self", "."}, {TarEntry::FILE, "self/x", "x"}}, {false, true}},
      {"hard link through a link",
       {{TarEntry::SYMLINK, "s", out + "/lib"}, {TarEntry::FILE, "s/y", "x"}, {TarEntry::HARDLINK, "h", "s/y"}},
       {false, true, true}},
      {"link beside the folder just written to",
       {{TarEntry::DIR, "d/", ""}, {TarEntry::FILE, "d/f1", "x"}, {TarEntry::SYMLINK, "e", out}, {TarEntry::FILE, "e/f2", "x"}},
       {false, false, false, true}},
      {"link over the folder just written to",
       {{TarEntry::FILE, "d/f1", "x"}, {TarEntry::SYMLINK, "d", out}, {TarEntry::FILE, "d/f2", "x"}},
       {false, true, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(root_);
    fs::create_directories(root_);
    const fs::path tar = base_ / "links.tar";
    std::vector<TarEntry> entries = c.entries;
    entries.push_back({TarEntry::FILE, "after", "still here"});
    make_tar(tar, entries);
    const std::vector<Outcome> outcomes = extract_all(ArchiveKind::TAR, tar, root_);
    ASSERT_EQ(outcomes.size(), c.fails.size() + 1);
    for (std::size_t i = 0; i < c.fails.size(); ++i) {
      EXPECT_EQ(outcomes[i].failure.has_value(), c.fails[i]) << outcomes[i].name;
      // Failures with an errno must name a path below root_; those with 0 carry no such promise
      // here.
      if (outcomes[i].failure && outcomes[i].failure->error_number != 0) {
        EXPECT_NE(outcomes[i].failure->error.find(root_.string()), std::string::npos) << outcomes[i].failure->error;
      }
    }
    EXPECT_FALSE(outcomes.back().failure);
    EXPECT_EQ(read_file(root_ / "after"), "still here");
    // Repeated for each case, although TearDown checks it too, so that the trace names the case
    // that did the damage.
    EXPECT_EQ(snapshot(outside_), before_);
  }
}

// Members land in their own folders whatever order the folders come in,
// deeper, shallower or elsewhere than the member before.
TEST_F(ArchiveWriterTest, MembersInAnyFolderOrderLandInPlace) {
  const fs::path zip = base_ / "order.zip";
  // The order goes up two levels, down one, across to x, back to the deepest folder and then to
  // the root itself. A folder entry comes last but one, after its parents already exist.
  make_zip(zip, {{"a/b/c/f1", "1"}, {"a/f2", "2"}, {"a/b/f3", "3"}, {"x/f4", "4"}, {"a/b/c/f5", "5"}, {"f6", "6"},
                 {"a/b/c/d/", "", 0, false, false, true}, {"a/b/c/d/f7", "7"}});
  for (const Outcome& outcome : extract_all(ArchiveKind::ZIP, zip, root_)) EXPECT_FALSE(outcome.failure) << outcome.name;
  const std::map<std::string, std::string> expected = {
      {"a", "dir"}, {"a/b", "dir"}, {"a/b/c", "dir"}, {"a/b/c/d", "dir"}, {"x", "dir"},
      {"a/b/c/f1", "file:1"}, {"a/f2", "file:2"}, {"a/b/f3", "file:3"}, {"x/f4", "file:4"},
      {"a/b/c/f5", "file:5"}, {"f6", "file:6"}, {"a/b/c/d/f7", "file:7"}};
  // Comparing the whole tree also catches stray files or folders, not just missing ones.
  EXPECT_EQ(snapshot(root_), expected);
}

// A hard link to a link becomes the same link; it never copies what the link
// points at.
TEST_F(ArchiveWriterTest, HardLinkToALinkCopiesTheLink) {
  const fs::path tar = base_ / "hard.tar";
  const std::string secret = (outside_ / "secret").string();
  // "never-there" is in no member, so the last hard link must fail and leave nothing under its own
  // name.
  make_tar(tar, {{TarEntry::SYMLINK, "s", secret}, {TarEntry::HARDLINK, "h", "s"}, {TarEntry::HARDLINK, "gone", "never-there"}});
  const std::vector<Outcome> outcomes = extract_all(ArchiveKind::TAR, tar, root_);
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_FALSE(outcomes[1].failure);
  EXPECT_TRUE(fs::is_symlink(root_ / "h"));
  EXPECT_EQ(fs::read_symlink(root_ / "h"), secret);
  ASSERT_TRUE(outcomes[2].failure);
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "gone")));
}

// The writer refuses names that leave the folder even without the pre-check.
TEST_F(ArchiveWriterTest, EscapingNamesFail) {
  // The first two resolve to base_ / "evil", the third is absolute and aims into outside_, and
  // "x/.." comes back to the folder itself, which is no place for a file.
  const std::vector<std::string> bad = {"../evil", "a/../../evil", "/" + (outside_ / "evil").string(), "x/.."};
  std::vector<ZipEntry> zip_entries;
  std::vector<TarEntry> tar_entries;
  for (const auto& name : bad) {
    zip_entries.push_back({name, "evil"});
    tar_entries.push_back({TarEntry::FILE, name, "evil"});
  }
  zip_entries.push_back({"a\\..\\b", "kept"});
  tar_entries.push_back({TarEntry::FILE, "a\\..\\b", "kept"});
  const fs::path zip = base_ / "slip.zip";
  const fs::path tar = base_ / "slip.tar";
  make_zip(zip, zip_entries);
  make_tar(tar, tar_entries);
  for (const auto& [kind, archive] : {std::pair{ArchiveKind::ZIP, zip}, std::pair{ArchiveKind::TAR, tar}}) {
    const std::vector<Outcome> outcomes = extract_all(kind, archive, root_);
    ASSERT_EQ(outcomes.size(), bad.size() + 1);
    for (std::size_t i = 0; i < bad.size(); ++i) {
      ASSERT_TRUE(outcomes[i].failure) << outcomes[i].name;
      // A refused name reports EINVAL, not the 0 used for damaged data, so callers can tell the
      // two apart.
      EXPECT_EQ(outcomes[i].failure->error_number, EINVAL);
    }
    // A backslash is an ordinary character here: one file inside the folder.
    EXPECT_FALSE(outcomes.back().failure);
    EXPECT_EQ(read_file(root_ / "a\\..\\b"), "kept");
  }
  EXPECT_FALSE(fs::exists(base_ / "evil"));
  EXPECT_FALSE(fs::exists(outside_ / "evil"));
}

// Same-named members go below a folder the caller names; that folder is
// created, must lie inside the root and is itself never a link.
TEST_F(ArchiveWriterTest, DestinationFolders) {
  const fs::path tar = base_ / "dest.tar";
  make_tar(tar, {{TarEntry::SYMLINK, "4242", outside_.string()}, {TarEntry::FILE, "a/x", "1"}});
  ArchiveWriter writer(ArchiveKind::TAR, tar, root_);
  ASSERT_TRUE(writer.next());
  // The archive plants the link itself, so the folder asked for next is one that an earlier member
  // turned into a link.
  EXPECT_FALSE(writer.write(root_));
  ASSERT_TRUE(writer.next());
  // The same member is tried three times. A refused destination must not use up its data, because
  // the third write still has to deliver "1".
  const std::optional<MemberFailure> through_link = writer.write(root_ / "4242");
  ASSERT_TRUE(through_link);
  // Linux says ENOTDIR for a link opened as a folder without following it.
  EXPECT_TRUE(through_link->error_number == ELOOP || through_link->error_number == ENOTDIR) << through_link->error;
  const std::optional<MemberFailure> outside = writer.write(base_ / "elsewhere");
  ASSERT_TRUE(outside);
  EXPECT_EQ(outside->error_number, EINVAL);
  EXPECT_FALSE(writer.write(root_ / "1234"));
  EXPECT_EQ(read_file(root_ / "1234/a/x"), "1");
  EXPECT_FALSE(fs::exists(base_ / "elsewhere"));
}

// Operating-system failures carry their errno and the usual error text, so
// the caller can tell a full disk from other failures.
TEST_F(ArchiveWriterTest, OsFailuresCarryTheirErrno) {
  const fs::path zip = base_ / "clash.zip";
  // The folder entry comes first, so opening "a" for writing meets a directory and gives EISDIR.
  // The folder must survive that.
  make_zip(zip, {{"a/", "", 0, false, false, true}, {"a", "file over a folder"}});
  const std::vector<Outcome> outcomes = extract_all(ArchiveKind::ZIP, zip, root_);
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_FALSE(outcomes[0].failure);
  ASSERT_TRUE(outcomes[1].failure);
  EXPECT_EQ(outcomes[1].failure->error_number, EISDIR);
  EXPECT_EQ(outcomes[1].failure->error, os_error_text(EISDIR, (root_ / "a").string()));
  EXPECT_TRUE(fs::is_directory(root_ / "a"));
}

TEST_F(ArchiveWriterTest, UnreadableArchives) {
  const fs::path tar = base_ / "cut.tar.gz";
  make_tar(tar, {{TarEntry::FILE, "first", "1"}, {TarEntry::FILE, "second", std::string(200000, 'z') + "random?" + std::to_string(rand())}},
           ARCHIVE_FILTER_GZIP);
  std::string bytes = read_file(tar);
  // The cut removes gzip's 8-byte trailer and the end of the compressed data, while the first
  // member stays readable.
  write_file(tar, bytes.substr(0, bytes.size() - 40));
  ArchiveWriter writer(ArchiveKind::TAR, tar, root_);
  std::vector<std::optional<MemberFailure>> results;
  while (writer.next()) results.push_back(writer.write(root_));
  // One or two results are both fine: the walk may stop before the second member or hand it out
  // and fail while writing it.
  ASSERT_GE(results.size(), 1u);
  EXPECT_FALSE(results[0]);
  EXPECT_EQ(read_file(root_ / "first"), "1");
  // Either the member or the walk after it reports the cut.
  EXPECT_TRUE((results.size() == 2 && results[1]) || !writer.stream_error().empty());

  // The constructor itself throws when the archive or the root folder is missing. It does not
  // create the root, so callers must do that first.
  EXPECT_THROW(ArchiveWriter(ArchiveKind::ZIP, base_ / "missing.zip", root_), OsError);
  EXPECT_THROW(ArchiveWriter(ArchiveKind::TAR, base_ / "missing.tar", root_), OsError);
  const fs::path zip = base_ / "ok.zip";
  make_zip(zip, {{"a", "b"}});
  EXPECT_THROW(ArchiveWriter(ArchiveKind::ZIP, zip, base_ / "no-root"), OsError);
}

// A zip member read into memory (or only checked) gives exactly the failure
// a write would, also where the failure comes from a member that was itself
// only read; the data read is what the written file holds.
TEST_F(ArchiveWriterTest, ReadingAZipMemberFailsLikeWritingIt) {
  const std::string text = "the real content of this member, long enough to compress well well well well";
  // 300 characters exceed the 255-byte limit that common Linux file systems put on one name, so
  // creating such a file or folder fails in the operating system.
  const std::string long_part(300, 'n');
  std::vector<RawZipEntry> broken = {
      {"encrypted-not-really", text, text.size(), 98, 0, crc32_of(text)},
      {"long", text, 10, 0, 0, crc32_of(text)},
      {"lzma-long", zip_lzma_payload(text), 10, ZIP_CM_LZMA, 2, crc32_of(text)},
      {"bad-crc", text, text.size(), 0, 0, crc32_of(text) ^ 1},
  };
  struct Case {
    std::string label;
    std::function<void(const fs::path&)> build;
  };
  // In the first case, mode 2 only reads "a" and then writes "a/b". No file "a" is on disk to get
  // in the way, yet the write must fail just as in mode 0, so the writer has to remember what a
  // read member would have created.
  const std::vector<Case> cases = {
      {"file then a member below it",
       [&](const fs::path& p) { make_zip(p, {{"a", "file"}, {"a/b", "below a file"}, {"a/c/", "", 0, false, false, true}, {"z", "ok"}}); }},
      {"folder then a file of its name",
       [&](const fs::path& p) { make_zip(p, {{"d/x", "x"}, {"d", "over a folder"}, {"e/", "", 0, false, false, true}, {"e", "over"}}); }},
      {"names that are no place",
       [&](const fs::path& p) {
         make_zip(p, {{"../up", "u"}, {"./", "dot"}, {long_part + "/x", "long folder"}, {"ok/" + long_part, "long name"}, {"k", "kept"}});
       }},
      {"the same name twice",
       [&](const fs::path& p) {
         make_raw_zip(p, {{"twice", "one", 3, 0, 0, crc32_of("one")}, {"twice", "two, longer", 11, 0, 0, crc32_of("two, longer")}});
       }},
      {"damaged data", [&](const fs::path& p) { make_raw_zip(p, broken); }},
      {"methods", [&](const fs::path& p) {
         make_zip(p, {{"s", text, ZIP_CM_STORE}, {"d", text, ZIP_CM_DEFLATE}, {"b", text, ZIP_CM_BZIP2}, {"e", "", ZIP_CM_DEFLATE}});
       }},
  };
  // Which members are read: none, all, every other one (both ways).
  const std::vector<std::function<bool(std::size_t)>> modes = {
      [](std::size_t) { return false; }, [](std::size_t) { return true; },
      [](std::size_t i) { return i % 2 == 0; }, [](std::size_t i) { return i % 2 == 1; }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path zip = base_ / "modes.zip";
    c.build(zip);
    std::vector<std::string> reference;
    std::vector<std::string> reference_data;
    for (std::size_t m = 0; m < modes.size(); ++m) {
      SCOPED_TRACE("mode " + std::to_string(m));
      fs::remove_all(root_);
      fs::create_directories(root_);
      ArchiveWriter writer(ArchiveKind::ZIP, zip, root_);
      std::vector<std::string> failures;
      std::vector<std::string> data;
      for (std::size_t i = 0; writer.next(); ++i) {
        const bool in_memory = modes[m](i);
        // Filled beforehand to show that read() replaces old content and, on an operating-system
        // failure, leaves the buffer empty.
        std::string bytes = "stale";
        const std::optional<MemberFailure> failure = in_memory ? writer.read(root_, &bytes) : writer.write(root_);
        // Number and text are joined so that one comparison covers both. Texts may contain the
        // root's path, which is why every mode extracts into the same root_.
        failures.push_back(failure ? std::to_string(failure->error_number) + " " + failure->error : "ok");
        const fs::path written = root_ / writer.member().name;
        // Data is compared for damaged members too: a failure with errno 0 may leave a partial
        // result, such as the first 10 bytes of "long", and reading and writing must agree on it.
        if (writer.member().type != MemberType::FILE || (failure && failure->error_number != 0)) {
          data.push_back("-");
          if (in_memory && writer.member().type == MemberType::FILE) {
            EXPECT_EQ(bytes, "");
          }
        } else if (in_memory) {
          data.push_back(bytes);
        } else {
          // Read back at once, before the next member: in the case with the same name twice, the
          // second write replaces the first one's file.
          data.push_back(read_file(written));
        }
      }
      if (m == 0) {
        reference = failures;
        reference_data = data;
        continue;
      }
      EXPECT_EQ(failures, reference);
      EXPECT_EQ(data, reference_data);
    }
  }
  // A member only checked leaves nothing; one read leaves no file either.
  fs::remove_all(root_);
  fs::create_directories(root_);
  const fs::path zip = base_ / "checked.zip";
  make_zip(zip, {{"dir/one", text, ZIP_CM_DEFLATE}, {"two", text}});
  ArchiveWriter writer(ArchiveKind::ZIP, zip, root_);
  ASSERT_TRUE(writer.next());
  // With a null buffer the member is only checked. Not even its folder "dir" may appear, as the
  // is_empty check below shows.
  EXPECT_FALSE(writer.read(root_, nullptr));
  ASSERT_TRUE(writer.next());
  std::string bytes;
  EXPECT_FALSE(writer.read(root_, &bytes));
  EXPECT_EQ(bytes, text);
  EXPECT_TRUE(fs::is_empty(root_));
  // Tar members are always written.
  const fs::path tar = base_ / "t.tar";
  make_tar(tar, {{TarEntry::FILE, "x", "1"}});
  ArchiveWriter tar_writer(ArchiveKind::TAR, tar, root_);
  ASSERT_TRUE(tar_writer.next());
  // Calling read() on a tar is a caller's mistake, so it throws instead of returning a
  // MemberFailure.
  EXPECT_THROW(tar_writer.read(root_, &bytes), std::logic_error);
}

}  // namespace
}  // namespace kavrin
