#include "base/mapped_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "error/os_error.h"
#include "test_support.h"

namespace kavrin {
namespace {

namespace fs = std::filesystem;

const std::size_t PAGE = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));

// Bytes without a zero among them, so that a zero read back can only be a
// page the file no longer backs.
std::string pattern_bytes(std::size_t size, char first = 'a') {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(first + i % 26);
  return bytes;
}

UniqueFd open_read(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.open()) throw std::system_error(errno, std::generic_category(), path.string());
  return fd;
}

void truncate_to(const fs::path& path, std::size_t size) {
  if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0)
    throw std::system_error(errno, std::generic_category(), "truncate " + path.string());
}

// Every byte, copied out of the mapping.
std::string read_all(const MappedFile& map) { return std::string(map.bytes()); }

struct MappedWith {
  fs::path path;
  MappedFile map;
};

MappedWith map_new_file(const test::ScratchDir& dir, const std::string& name, const std::string& bytes) {
  const fs::path path = test::write_file(dir.path() / name, bytes);
  const UniqueFd fd = open_read(path);
  return {path, MappedFile(fd.get(), bytes.size(), path.string())};
}

TEST(MappedFileTest, PagesTheFileNoLongerBacksReadAsZerosAndTheMappingSaysSo) {
  struct Case {
    const char* what;
    std::size_t kept;
    bool damaged;
  };
  const std::size_t size = 4 * PAGE;
  const std::vector<Case> cases = {
      {"unchanged", size, false},
      {"cut to one page", PAGE, true},
      {"cut inside the second page", PAGE + 100, true},
      {"emptied", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScratchDir dir;
    const std::string original = pattern_bytes(size);
    MappedWith mapped = map_new_file(dir, "candidate", original);
    ASSERT_EQ(mapped.map.bytes().size(), size);
    truncate_to(mapped.path, c.kept);
    const std::string seen = read_all(mapped.map);
    ASSERT_EQ(seen.size(), size);
    EXPECT_EQ(seen.substr(0, c.kept), original.substr(0, c.kept));
    EXPECT_EQ(seen.substr(c.kept), std::string(size - c.kept, '\0'));
    EXPECT_EQ(mapped.map.damaged(), c.damaged);
  }
}

TEST(MappedFileTest, OnlyTheMappingThatFaultedIsDamaged) {
  test::ScratchDir dir;
  const std::string first_bytes = pattern_bytes(3 * PAGE, 'a');
  const std::string second_bytes = pattern_bytes(3 * PAGE, 'A');
  MappedWith first = map_new_file(dir, "first", first_bytes);
  MappedWith second = map_new_file(dir, "second", second_bytes);
  truncate_to(second.path, PAGE);
  EXPECT_EQ(read_all(first.map), first_bytes);
  EXPECT_EQ(read_all(second.map), second_bytes.substr(0, PAGE) + std::string(2 * PAGE, '\0'));
  EXPECT_FALSE(first.map.damaged());
  EXPECT_TRUE(second.map.damaged());

  // A moved mapping keeps its guard and its damage.
  MappedFile moved = std::move(second.map);
  EXPECT_TRUE(moved.damaged());
  EXPECT_TRUE(second.map.bytes().empty());
  EXPECT_FALSE(second.map.damaged());
}

// Each mapping gives its place in the table back: a long scan maps far more
// files than can be alive at once, and each later one starts undamaged and
// is still guarded.
TEST(MappedFileTest, EndedMappingsLeaveRoomAndNoDamageBehind) {
  test::ScratchDir dir;
  const std::string bytes = pattern_bytes(2 * PAGE);
  for (int round = 0; round < 300; ++round) {
    MappedWith mapped = map_new_file(dir, "candidate", bytes);
    ASSERT_FALSE(mapped.map.damaged()) << "round " << round;
    if (round % 2 == 1) continue;
    truncate_to(mapped.path, PAGE);
    ASSERT_EQ(read_all(mapped.map), bytes.substr(0, PAGE) + std::string(PAGE, '\0')) << "round " << round;
    ASSERT_TRUE(mapped.map.damaged()) << "round " << round;
  }
}

// Past the number of mappings that can be guarded at once, a mapping is
// refused rather than left to kill the process.
TEST(MappedFileTest, AMappingThatCannotBeGuardedIsRefused) {
  test::ScratchDir dir;
  const fs::path path = test::write_file(dir.path() / "candidate", pattern_bytes(PAGE));
  const UniqueFd fd = open_read(path);
  std::vector<MappedFile> alive;
  std::optional<int> refused;
  while (alive.size() < 10000 && !refused) {
    try {
      alive.emplace_back(fd.get(), PAGE, path.string());
    } catch (const OsError& e) {
      refused = e.err();
      EXPECT_EQ(e.filename(), path.string());
    }
  }
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(*refused, EMFILE);
  alive.pop_back();
  EXPECT_NO_THROW(alive.emplace_back(fd.get(), PAGE, path.string()));
}

TEST(MappedFileTest, AnEmptyFileMapsNothing) {
  test::ScratchDir dir;
  const fs::path path = test::write_file(dir.path() / "empty", "");
  const UniqueFd fd = open_read(path);
  const MappedFile map(fd.get(), 0, path.string());
  EXPECT_TRUE(map.bytes().empty());
  EXPECT_FALSE(map.damaged());
}

// The sanitizer's handler, when there is one, was there first: it reports
// the fault and ends the run; without one the process dies of the signal.
#if defined(__SANITIZE_ADDRESS__)
#define EXPECT_DIES_OF_BUS_ERROR(statement) \
  EXPECT_EXIT(statement, testing::ExitedWithCode(1), "AddressSanitizer: BUS")
#else
#define EXPECT_DIES_OF_BUS_ERROR(statement) EXPECT_EXIT(statement, testing::KilledBySignal(SIGBUS), "")
#endif

// A bus error anywhere else is still the crash it always was.
TEST(MappedFileDeathTest, AFaultOutsideEveryGuardedMappingStillEndsTheProcess) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  test::ScratchDir dir;
  const std::string bytes = pattern_bytes(2 * PAGE);
  const fs::path guarded = test::write_file(dir.path() / "guarded", bytes);
  const fs::path bare = test::write_file(dir.path() / "bare", bytes);
  EXPECT_DIES_OF_BUS_ERROR({
    // A handler that swallowed the fault would repeat it for ever.
    ::alarm(60);
    const UniqueFd guarded_fd = open_read(guarded);
    const MappedFile map(guarded_fd.get(), bytes.size(), guarded.string());
    const UniqueFd bare_fd = open_read(bare);
    void* unguarded = ::mmap(nullptr, bytes.size(), PROT_READ, MAP_PRIVATE, bare_fd.get(), 0);
    if (unguarded == MAP_FAILED) std::_Exit(3);
    truncate_to(bare, 0);
    const volatile char* last = static_cast<const char*>(unguarded) + bytes.size() - 1;
    std::_Exit(*last == 0 ? 4 : 5);
  });
}

TEST(MappedFileDeathTest, ASentBusErrorStillEndsTheProcess) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  test::ScratchDir dir;
  const std::string bytes = pattern_bytes(PAGE);
  const fs::path guarded = test::write_file(dir.path() / "guarded", bytes);
  EXPECT_DIES_OF_BUS_ERROR({
    ::alarm(60);
    const UniqueFd fd = open_read(guarded);
    const MappedFile map(fd.get(), bytes.size(), guarded.string());
    ::raise(SIGBUS);
    std::_Exit(4);
  });
}

}  // namespace
}  // namespace kavrin
