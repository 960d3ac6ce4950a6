// The names a run writes under: its own report and temporary folders, and
// the removal of temporary folders whose run has ended.
#include "scan/run_claim.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/run_folders.h"
#include "log/logger_generator.h"
#include "test_support.h"

namespace kavrin {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::ScratchDir;
using test::write_file;

// Another open file description than the claim's, so flock answers as it
// would for another process.
bool lock_is_free(const fs::path& lock) {
  // The flags hold no O_CREAT, so probing cannot make the lock file appear, and a missing file
  // gives false just as a held lock does.
  const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  // LOCK_NB makes a held lock answer at once instead of blocking the test. When the probe does get
  // the lock, closing the descriptor gives it back, so asking leaves the state unchanged.
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

// Gives each test a scratch root of its own and a log at INFO level, which the claim test needs
// because it searches the log for [INFO] lines.
class RunClaim : public ::testing::Test {
 protected:
  void SetUp() override {
    LoggerGenerator::reset();
    LoggerGenerator::set_log_folder(root_ / "logs");
    ASSERT_TRUE(LoggerGenerator::set_log_level(LoggerGenerator::INFO, "20240131235959"));
  }
  void TearDown() override {
    // TearDown runs before the members are destroyed, so a claim still held is given back while
    // its folder under scratch_ still exists.
    release_temp_folder();
    LoggerGenerator::reset();
  }
  std::string log_text() const { return read_file(LoggerGenerator::log_file_with_timestamp()); }

  const ScratchDir scratch_{"kavrin_run_claim"};
  // Initialised from scratch_, so it has to stay declared after it.
  const fs::path root_ = scratch_.path();
};

TEST_F(RunClaim, ATakenNameGetsTheNextSuffix) {
  struct Case {
    const char* what;
    std::vector<std::string> folders;  // taken by folders
    std::vector<std::string> files;    // taken by files
    std::string expected;
  };
  // Suffixes start at 2 and the lowest free one wins: with kavrin_x and kavrin_x_3 taken the
  // answer is kavrin_x_2, not kavrin_x_4. A plain file blocks a name as a folder does, and so does
  // a file with the name plus the extension passed as last argument.
  const std::vector<Case> cases = {
      {"free", {}, {}, "kavrin_x"},
      {"folder taken", {"kavrin_x"}, {}, "kavrin_x_2"},
      {"two taken", {"kavrin_x", "kavrin_x_2"}, {}, "kavrin_x_3"},
      {"a file of the name", {}, {"kavrin_x"}, "kavrin_x_2"},
      {"only its zip left", {}, {"kavrin_x.zip"}, "kavrin_x_2"},
      {"a gap is used", {"kavrin_x", "kavrin_x_3"}, {}, "kavrin_x_2"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case works in a new parent (out1, out2 and so on), so names taken by one case cannot
    // push up the suffix of the next.
    const fs::path parent = root_ / ("out" + std::to_string(++n));
    fs::create_directories(parent);
    for (const auto& name : c.folders) fs::create_directory(parent / name);
    for (const auto& name : c.files) write_file(parent / name, "taken");
    // The umask belongs to the whole process, so the old value is put back right after the call,
    // before the checks and the next case.
    const mode_t old_umask = ::umask(027);  // the mode must not depend on it
    const fs::path made = create_own_folder(parent, "kavrin_x", 0700, ".zip");
    ::umask(old_umask);
    EXPECT_EQ(made, parent / c.expected);
    EXPECT_TRUE(fs::is_directory(made));
    // An empty folder shows that it was newly made and not an existing one taken over.
    EXPECT_TRUE(fs::is_empty(made));
    EXPECT_EQ(test::mode_of(made), 0700u);
    for (const auto& name : c.files) EXPECT_EQ(read_file(parent / name), "taken");
  }
}

TEST_F(RunClaim, FolderCreationFailuresAreOsErrors) {
  // A plain file and a missing folder as parent fail for reasons other than a taken name. The call
  // has to throw then, not go on to the next suffix, and it must not create the missing parent.
  write_file(root_ / "plain", "x");
  EXPECT_THROW(create_own_folder(root_ / "plain", "kavrin_x", 0700), std::system_error);
  EXPECT_THROW(create_own_folder(root_ / "missing", "kavrin_x", 0700), std::system_error);
}

TEST_F(RunClaim, TheClaimRemovesEndedRunsFoldersKeepsLiveOnesAndHoldsItsLock) {
  const fs::path ended = root_ / "temp_20000101000000";
  const fs::path unlocked = root_ / "temp_20000101000001";
  const fs::path live = root_ / "temp_20000101000002";
  const fs::path not_temp = root_ / "template";
  for (const fs::path& folder : {ended, unlocked, live, not_temp}) write_file(folder / "sub" / "f", "x");
  // The lock file exists but nobody holds a lock on it, which marks the run as ended. The folder
  // named unlocked has no lock file at all and is expected to go as well.
  write_file(ended / ".kavrin_run.lock", "");
  // Without write permission on sub, an ordinary user cannot unlink the file in it, so removal has
  // to cope with folders that are read-only.
  fs::permissions(ended / "sub", fs::perms(0500));
  // The descriptor stays open until the end of the test because the flock lasts as long as its
  // open file description. That is what makes this folder count as live.
  const int held = ::open((live / ".kavrin_run.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // The link's name matches the temp_ pattern and its target is a live folder, so the sweep must
  // neither delete the link nor follow it.
  fs::create_directory_symlink(live, root_ / "temp_link");

  const fs::path claimed = claim_temp_folder(root_, "20240131235959");
  EXPECT_EQ(claimed, root_ / "temp_20240131235959");
  EXPECT_EQ(run_temp_folder(), claimed);
  EXPECT_EQ(run_scratch_folder(), claimed / "tmp");
  EXPECT_FALSE(fs::exists(ended));
  EXPECT_FALSE(fs::exists(unlocked));
  EXPECT_EQ(read_file(live / "sub" / "f"), "x");
  // This name begins with temp but lacks the underscore, so it is outside the pattern that gets
  // swept.
  EXPECT_EQ(read_file(not_temp / "sub" / "f"), "x");
  EXPECT_TRUE(fs::is_symlink(root_ / "temp_link"));
  EXPECT_EQ(test::mode_of(claimed), 0700u);
  EXPECT_FALSE(lock_is_free(claimed / ".kavrin_run.lock"));
  const std::string log = log_text();
  for (const fs::path& folder : {ended, unlocked})
    EXPECT_NE(log.find("[INFO] Removed the temporary folder " + folder.string() + " left by a run that has ended.\n"),
              std::string::npos)
        << log;
  EXPECT_EQ(log.find(live.string()), std::string::npos) << log;

  // A second claim of the same second (another run) gets a name of its own
  // and leaves the first alone while its lock is held.
  const fs::path first = claimed;
  const fs::path second = claim_temp_folder(root_, "20240131235959");
  EXPECT_EQ(second, root_ / "temp_20240131235959_2");
  EXPECT_TRUE(fs::exists(first));
  // Gives back the latest claim: the folder ending in _2 disappears and run_temp_folder() becomes
  // empty.
  release_temp_folder();
  EXPECT_FALSE(fs::exists(second));
  EXPECT_TRUE(run_temp_folder().empty());
  ::close(held);
}

}  // namespace
}  // namespace kavrin
