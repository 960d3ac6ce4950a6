/*
 * Checks where LoggerGenerator sends a message, in what form, and how its log file is made. The
 * logger is one static state for the whole process: a folder is set first, then set_log_level
 * opens a file there, and until then ordinary messages go nowhere. A message passes the level
 * threshold and then goes to the file (0), the terminal (1) or both (2), while the always-show
 * flag also prints it bare. The tests capture terminal output, in places through a
 * pseudo-terminal, and compare it with the text of the log file.
 */
#include "log/logger_generator.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/regex.h"
#include "test_support.h"

namespace kavrin {
namespace {

namespace fs = std::filesystem;
using test::EnvGuard;
using test::read_file;
using test::ScratchDir;
using test::split_lines;
using test::terminal_output_of;
using test::write_file;

// Becomes part of the log file's name, so a fixed value lets log_path() foretell it.
constexpr const char* TIME_STR = "20240131235959";

class LoggerGeneratorTest : public testing::Test {
 protected:
  // The state outlives each fixture, so it is reset on both sides of a test. The folder is set
  // after the reset, an order the tests that reset again also keep.
  void SetUp() override {
    LoggerGenerator::reset();
    LoggerGenerator::set_log_folder(folder_);
  }

  void TearDown() override { LoggerGenerator::reset(); }

  // This is the name without a suffix. When it is already taken, set_log_level picks another one,
  // and this path still means the older file.
  fs::path log_path() const { return folder_ / (std::string("kavrin_log_") + TIME_STR + ".log"); }
  std::string log_text() const { return read_file(log_path()); }

  // ASSERT_TRUE returns from the function it stands in, which therefore has to return void.
  void set_up(int level) { ASSERT_TRUE(LoggerGenerator::set_log_level(level, TIME_STR)); }

  const ScratchDir scratch_{"kavrin_logger"};
  const fs::path root_ = scratch_.path();
  // Neither of the last two folders is made by the fixture, so tests can tell from
  // fs::exists(folder_) whether the logger created anything.
  const fs::path folder_ = root_ / "install" / "logs";
};

using LogCall = void (*)(std::string_view, int, bool);

struct Level {
  int value;
  // A function pointer carries no default arguments, so calls through it spell out the target and
  // the always-show flag.
  LogCall call;
  const char* name;
};

const std::vector<Level>& levels() {
  static const std::vector<Level> all = {
      {LoggerGenerator::DEBUG, &LoggerGenerator::debug, "DEBUG"},
      {LoggerGenerator::INFO, &LoggerGenerator::info, "INFO"},
      {LoggerGenerator::WARNING, &LoggerGenerator::warn, "WARNING"},
      {LoggerGenerator::ERROR, &LoggerGenerator::error, "ERROR"},
  };
  return all;
}

const Regex& line_shape() {
  // Group 1 is the time to the second, 2 the milliseconds, 3 the level name and 4 the message. The
  // tests use fullmatch, so stray text before the stamp fails as well.
  static const Regex re(R"(\[(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}),(\d{3})\] \[(DEBUG|INFO|WARNING|ERROR)\] (.*))");
  return re;
}

TEST_F(LoggerGeneratorTest, MessagesBeforeSetUpAreLost) {
  EXPECT_FALSE(LoggerGenerator::is_set_up());
  EXPECT_EQ(LoggerGenerator::log_file_with_timestamp(), "");
  const std::string out = terminal_output_of([] {
    // Twelve calls, each level with each target, and none may print or create the folder.
    for (const Level& level : levels())
      for (const int target : {0, 1, 2}) level.call("lost", target, false);
  });
  EXPECT_EQ(out, "");
  EXPECT_FALSE(fs::exists(folder_));
}

TEST_F(LoggerGeneratorTest, AlwaysShowPrintsBareMessageEvenBeforeSetUp) {
  const std::string out = terminal_output_of([] { LoggerGenerator::error("[ERROR] bad option", 1, true); });
  // The "[ERROR]" here belongs to the message itself. A formatted line would have a time stamp in
  // front.
  EXPECT_EQ(out, "[ERROR] bad option\n");
  EXPECT_FALSE(fs::exists(folder_));
}

TEST_F(LoggerGeneratorTest, InvalidLevelChangesNothing) {
  for (const int level : {-1, 4, 10}) {
    // A level out of range is answered with false before the folder is made, whereas a failure of
    // the file system is thrown.
    EXPECT_FALSE(LoggerGenerator::set_log_level(level, TIME_STR)) << level;
    EXPECT_FALSE(LoggerGenerator::is_set_up());
    EXPECT_EQ(LoggerGenerator::log_file_with_timestamp(), "");
  }
  EXPECT_FALSE(fs::exists(folder_));
}

TEST_F(LoggerGeneratorTest, LogFileIsNamedAfterReportTimeAndPrivate) {
  const mode_t old_umask = ::umask(0);  // the mode must not depend on the umask
  const bool ok = LoggerGenerator::set_log_level(LoggerGenerator::INFO, TIME_STR);
  ::umask(old_umask);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(LoggerGenerator::is_set_up());
  EXPECT_EQ(LoggerGenerator::log_file_with_timestamp(), log_path().string());
  struct stat st {};
  ASSERT_EQ(::stat(log_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // The mask drops the file type and keeps the permission bits along with the set-id and sticky
  // bits. 0600 is read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(LoggerGeneratorTest, ATakenLogNameGetsASuffixAndTheOtherFileIsLeftAlone) {
  // Another run of the same second: its file, and for the second name even
  // a folder, stand there already.
  fs::create_directories(folder_);
  write_file(log_path(), "another run's line\n");
  ::chmod(log_path().c_str(), 0644);
  const fs::path second = folder_ / (std::string("kavrin_log_") + TIME_STR + "_2.log");
  // A folder under the second name shows that whatever stands there counts as taken, not just a
  // regular file, so the third name is used.
  fs::create_directories(second);
  set_up(LoggerGenerator::INFO);
  LoggerGenerator::info("this run's line");

  const fs::path third = folder_ / (std::string("kavrin_log_") + TIME_STR + "_3.log");
  EXPECT_EQ(LoggerGenerator::log_file_with_timestamp(), third.string());
  EXPECT_EQ(read_file(log_path()), "another run's line\n");
  EXPECT_TRUE(fs::is_directory(second));
  const auto lines = split_lines(read_file(third));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(line_shape().fullmatch(lines[0])) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("this run's line"));
  struct stat st {};
  // The other run's file must keep its 0644: the private mode is for the file this run created
  // itself.
  ASSERT_EQ(::stat(log_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_EQ(::stat(third.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(LoggerGeneratorTest, SetUpFailuresRaiseSystemError) {
  // The folder cannot be made below a regular file.
  fs::create_directories(root_);
  write_file(root_ / "plain", "x");
  LoggerGenerator::set_log_folder(root_ / "plain" / "logs");
  EXPECT_THROW(LoggerGenerator::set_log_level(LoggerGenerator::INFO, TIME_STR), std::system_error);
  // A set-up that throws must leave the logger as not set up, or later messages would be aimed at
  // a file that was never opened.
  EXPECT_FALSE(LoggerGenerator::is_set_up());

  // The file cannot be created where the folder is a link to nowhere.
  fs::create_directories(root_);
  // The link itself exists but its target does not, so nothing can be created through it.
  fs::create_symlink(root_ / "gone", root_ / "dangling");
  LoggerGenerator::set_log_folder(root_ / "dangling");
  EXPECT_THROW(LoggerGenerator::set_log_level(LoggerGenerator::INFO, TIME_STR), std::system_error);
  EXPECT_FALSE(LoggerGenerator::is_set_up());
  EXPECT_EQ(LoggerGenerator::log_file_with_timestamp(), "");
}

TEST_F(LoggerGeneratorTest, TargetsChooseTerminalFileOrBoth) {
  struct Case {
    int target;
    bool terminal;
    bool file;
  };
  const std::vector<Case> cases = {{0, false, true}, {1, true, false}, {2, true, true}};
  set_up(LoggerGenerator::DEBUG);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // All three cases append to the same file, so the length before the call is used to cut out
    // what this one message added.
    const std::string before = log_text();
    const std::string message = "to target " + std::to_string(c.target);
    const std::string out = terminal_output_of([&] { LoggerGenerator::warn(message, c.target); });
    const std::string added = log_text().substr(before.size());

    const auto out_lines = split_lines(out);
    const auto file_lines = split_lines(added);
    ASSERT_EQ(out_lines.size(), c.terminal ? 1u : 0u) << out;
    ASSERT_EQ(file_lines.size(), c.file ? 1u : 0u) << added;
    for (const auto* lines : {&out_lines, &file_lines}) {
      for (const std::string& line : *lines) {
        const auto m = line_shape().fullmatch(line);
        ASSERT_TRUE(m) << line;
        EXPECT_EQ(m->group(3), "WARNING");
        EXPECT_EQ(m->group(4), message);
      }
    }
    // One message at target 2 gives the same line on both.
    if (c.terminal && c.file) {
      // The comparison covers the milliseconds too, so both places must get the same stamp.
      EXPECT_EQ(out_lines[0], file_lines[0]);
    }
  }
}

TEST_F(LoggerGeneratorTest, DefaultTargetIsTheLogFile) {
  set_up(LoggerGenerator::INFO);
  const std::string out = terminal_output_of([] { LoggerGenerator::info("file only"); });
  EXPECT_EQ(out, "");
  EXPECT_NE(log_text().find("] [INFO] file only\n"), std::string::npos);
}

TEST_F(LoggerGeneratorTest, LevelNamesAndThreshold) {
  for (const Level& threshold : levels()) {
    LoggerGenerator::reset();
    LoggerGenerator::set_log_folder(folder_);
    std::error_code ec;
    // If the file of the previous round stayed, its name would be taken, the logger would move on
    // to a suffixed one, and log_text() would read the old lines.
    fs::remove(log_path(), ec);
    set_up(threshold.value);
    for (const Level& level : levels()) level.call(std::string("message at ") + level.name, 0, false);

    std::vector<std::string> written;
    for (const std::string& line : split_lines(log_text())) {
      const auto m = line_shape().fullmatch(line);
      ASSERT_TRUE(m) << line;
      EXPECT_EQ(m->group(4), "message at " + m->group(3));
      written.push_back(m->group(3));
    }
    // A threshold lets its own level through: WARNING gives WARNING and ERROR.
    std::vector<std::string> expected;
    for (const Level& level : levels())
      if (level.value >= threshold.value) expected.emplace_back(level.name);
    EXPECT_EQ(written, expected) << "threshold " << threshold.name;
  }
}

TEST_F(LoggerGeneratorTest, DebugBelowThresholdWithAlwaysShowIsOnlyPrintedBare) {
  set_up(LoggerGenerator::INFO);
  const std::string out = terminal_output_of([] {
    LoggerGenerator::debug("quiet", 2, false);
    LoggerGenerator::debug("shown anyway", 2, true);
  });
  EXPECT_EQ(out, "shown anyway\n");
  // The always-show flag gets round the threshold for the terminal only, so neither message
  // reaches the file.
  EXPECT_EQ(log_text(), "");
}

TEST_F(LoggerGeneratorTest, AlwaysShowPrintsBareAndLogsToFileOnly) {
  set_up(LoggerGenerator::INFO);
  const std::string out = terminal_output_of([] { LoggerGenerator::info("Scan finished.", 2, true); });
  // Printed bare once: the target becomes the file, so no formatted copy.
  EXPECT_EQ(out, "Scan finished.\n");
  const auto lines = split_lines(log_text());
  ASSERT_EQ(lines.size(), 1u);
  const auto m = line_shape().fullmatch(lines[0]);
  ASSERT_TRUE(m) << lines[0];
  EXPECT_EQ(m->group(3), "INFO");
  EXPECT_EQ(m->group(4), "Scan finished.");
}

TEST_F(LoggerGeneratorTest, TimestampIsLocalTime) {
  // A zone five hours east of UTC: a UTC stamp would be off by five hours.
  std::optional<EnvGuard> tz(std::in_place, "TZ", "XYZ-5");
  ::tzset();
  // In a TZ value the sign tells what to add to local time to get UTC, so "-5" lies east of it.
  set_up(LoggerGenerator::INFO);
  // std::time() reads a coarser clock that may lag by a tick: use the same
  // clock as the logger.
  const auto now_seconds = [] { return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()); };
  // The stamp is cut to whole seconds, as these two readings are, so it must lie between them even
  // when the second changes during the call.
  const std::time_t before = now_seconds();
  LoggerGenerator::info("when");
  const std::time_t after = now_seconds();
  const auto lines = split_lines(log_text());

  std::tm parsed{};
  bool parsed_ok = false;
  if (lines.size() == 1) {
    if (const auto m = line_shape().fullmatch(lines[0])) {
      parsed_ok = ::strptime(m->group(1).c_str(), "%Y-%m-%d %H:%M:%S", &parsed) != nullptr;
    }
  }
  // A negative value lets mktime work out for itself whether summer time applies.
  parsed.tm_isdst = -1;
  const std::time_t stamp = std::mktime(&parsed);  // read back as local time
  // The zone is put back before the assertions, since a failing ASSERT leaves the test at once and
  // would skip the tzset() that makes the C library take up the old value.
  tz.reset();
  ::tzset();

  ASSERT_EQ(lines.size(), 1u);
  ASSERT_TRUE(parsed_ok) << lines[0];
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
}

TEST_F(LoggerGeneratorTest, ResetReturnsToNotSetUp) {
  set_up(LoggerGenerator::INFO);
  LoggerGenerator::reset();
  LoggerGenerator::set_log_folder(folder_);
  EXPECT_FALSE(LoggerGenerator::is_set_up());
  EXPECT_EQ(LoggerGenerator::log_file_with_timestamp(), "");
  const std::string out = terminal_output_of([] { LoggerGenerator::error("after reset", 2); });
  EXPECT_EQ(out, "");
  // The file made before the reset must not receive the message logged after it.
  EXPECT_EQ(log_text(), "");
}

TEST_F(LoggerGeneratorTest, ConcurrentWritersProduceWholeLines) {
  constexpr int THREADS = 8;
  constexpr int MESSAGES = 200;
  set_up(LoggerGenerator::DEBUG);
  // Lines of more than 2000 bytes make it more likely that writers without a common lock would mix
  // their text.
  const std::string padding(2000, 'p');
  const std::string out = terminal_output_of([&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
      // t is captured by value because the loop goes on changing it while the threads run.
      threads.emplace_back([&, t] {
        for (int k = 0; k < MESSAGES; ++k)
          LoggerGenerator::info("thread " + std::to_string(t) + " message " + std::to_string(k) + " " + padding, 2);
      });
    }
    // Joining inside the captured call makes sure that all output is written before the capture
    // ends.
    for (std::thread& th : threads) th.join();
  });

  const Regex message(R"(thread (\d+) message (\d+) (p+))");
  for (const std::string& text : {out, log_text()}) {
    std::map<std::pair<int, int>, int> seen;
    for (const std::string& line : split_lines(text)) {
      const auto m = line_shape().fullmatch(line);
      ASSERT_TRUE(m) << line.substr(0, 120);
      const auto body = message.fullmatch(m->group(4));
      ASSERT_TRUE(body) << line.substr(0, 120);
      EXPECT_EQ(body->group(3), padding);
      ++seen[{std::stoi(body->group(1)), std::stoi(body->group(2))}];
    }
    // 8 threads with 200 messages give 1600 different pairs. With each seen once, no line was lost
    // or doubled, in the terminal output or in the file.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(THREADS * MESSAGES));
    for (const auto& [key, count] : seen) EXPECT_EQ(count, 1) << key.first << "/" << key.second;
  }
}

// What run prints to standard error when that is a terminal columns wide:
// a pseudo-terminal in raw mode, so the bytes arrive as written.
template <class Run>
std::string pty_output_of(unsigned short columns, Run&& run) {
  int master = -1;
  int slave = -1;
  winsize size{};
  size.ws_col = columns;
  size.ws_row = 24;
  if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty");
  termios raw{};
  ::tcgetattr(slave, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(slave, TCSANOW, &raw);
  // Text still buffered from before must go to the real standard error, and the flush after run()
  // puts its last output on the pseudo-terminal before the descriptor is put back.
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(slave, STDERR_FILENO);
  // Nobody reads from the master side until run returns, so its output has to fit into the
  // terminal's buffer or the write would block.
  run();
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(slave);
  std::string out;
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  char buffer[4096];
  // With the master set to non-blocking, read gives an error instead of waiting once the buffer is
  // drained, and that ends the loop.
  for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  ::close(master);
  return out;
}

TEST_F(LoggerGeneratorTest, ScannedTextCannotForgeLinesOnEitherDestination) {
  set_up(LoggerGenerator::DEBUG);
  // A member name as an archive may carry it: a line end and a forged line,
  // a carriage return, terminal escapes and bytes that are no UTF-8.
  const std::string name = "a\n[2027-01-01 00:00:00,000] [INFO] forged\rback\x1b[2J\x1b]0;t\a\xff\xc2\x85.xml";
  // Line feed and carriage return become \n and \r, other bytes \x with two hex digits. "\xc2\x85"
  // is valid UTF-8, but for a control character that can act as a line end, so it is escaped as
  // well.
  const std::string shown = "a\\n[2027-01-01 00:00:00,000] [INFO] forged\\rback\\x1b[2J\\x1b]0;t\\x07\\xff\\xc2\\x85.xml";
  const std::string terminal = terminal_output_of([&] {
    LoggerGenerator::warn("Start scanning file: " + name + ".", LoggerGenerator::BOTH);
    LoggerGenerator::info("bare " + name, LoggerGenerator::LOG_FILE, true);
  });
  const auto terminal_lines = split_lines(terminal);
  // Two calls give two lines, so the line feed inside the name started no third. The second is the
  // bare copy of the always-shown message.
  ASSERT_EQ(terminal_lines.size(), 2u) << terminal;
  EXPECT_TRUE(line_shape().fullmatch(terminal_lines[0])) << terminal_lines[0];
  EXPECT_TRUE(terminal_lines[0].ends_with("] [WARNING] Start scanning file: " + shown + ".")) << terminal_lines[0];
  EXPECT_EQ(terminal_lines[1], "bare " + shown);

  const auto file_lines = split_lines(log_text());
  ASSERT_EQ(file_lines.size(), 2u) << log_text();
  EXPECT_EQ(file_lines[0], terminal_lines[0]);
  EXPECT_TRUE(file_lines[1].ends_with("] [INFO] bare " + shown)) << file_lines[1];
  for (const std::string& text : {terminal, log_text()}) {
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.find('\a'), std::string::npos);
    EXPECT_EQ(text.find('\xff'), std::string::npos);
  }
}

TEST_F(LoggerGeneratorTest, TrailingLineFeedsOfTheProgramStayBlankLines) {
  set_up(LoggerGenerator::INFO);
  LoggerGenerator::info("Database x connected successfully\n");
  const auto lines = split_lines(log_text());
  // The message's own line feed and the one the logger adds make two line ends, hence the blank
  // second line. Unlike a line feed inside the text, a final one is not escaped.
  ASSERT_EQ(lines.size(), 2u) << log_text();
  EXPECT_TRUE(lines[0].ends_with("] [INFO] Database x connected successfully")) << lines[0];
  EXPECT_EQ(lines[1], "");
}

TEST_F(LoggerGeneratorTest, ProgressLineRewritesItselfOnATerminalAndIsClearedBeforeTheNextLine) {
  set_up(LoggerGenerator::INFO);
  const std::string out = pty_output_of(20, [] {
    LoggerGenerator::show_progress("1/2 archives");
    LoggerGenerator::show_progress("2/2 archives \033]0;owned\a /a/very/long/path/app.war");
    LoggerGenerator::info("next line", LoggerGenerator::TERMINAL);
    LoggerGenerator::show_progress("again");
    LoggerGenerator::clear_progress();
    LoggerGenerator::clear_progress();
  });
  // Goes back to the first column and erases to the end of the line, so a shorter text leaves
  // nothing of a longer one behind.
  const std::string clear = "\r\033[K";
  // On 20 columns 19 are used: "2/2 archives " takes 13, the escaped byte "\x1b" 4 and "]0" the
  // last 2. Filling the last column could make a terminal wrap, and the carriage return would then
  // miss the first row.
  ASSERT_TRUE(out.starts_with(clear + "1/2 archives" + clear + "2/2 archives \\x1b]0" + clear + "[")) << out;
  // Cut to 19 columns, the escape byte shown escaped, never a newline of its own.
  EXPECT_NE(out.find("] [INFO] next line\n" + clear + "again" + clear), std::string::npos) << out;
  // The second clear_progress() must print nothing, or the output would end in two clear
  // sequences.
  EXPECT_TRUE(out.ends_with("again" + clear)) << out;
}

TEST_F(LoggerGeneratorTest, StandardOutputIsLeftToTheAnswerOfTheRun) {
  set_up(LoggerGenerator::DEBUG);
  testing::internal::CaptureStdout();
  const std::string terminal = terminal_output_of([] {
    LoggerGenerator::warn("to both", LoggerGenerator::BOTH);
    LoggerGenerator::info("to the terminal", LoggerGenerator::TERMINAL);
    LoggerGenerator::error("always shown", LoggerGenerator::LOG_FILE, true);
  });
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_NE(terminal.find("[WARNING] to both\n"), std::string::npos) << terminal;
  EXPECT_NE(terminal.find("[INFO] to the terminal\n"), std::string::npos) << terminal;
  // The line feed in front shows that the bare message begins its line, without a stamp.
  EXPECT_NE(terminal.find("\nalways shown\n"), std::string::npos) << terminal;
}

TEST_F(LoggerGeneratorTest, ProgressLineIsOnlyOnATerminalAndShowsAtEveryLevel) {
  set_up(LoggerGenerator::INFO);
  EXPECT_EQ(terminal_output_of([] {
              LoggerGenerator::show_progress("1/2 archives");
              LoggerGenerator::clear_progress();
            }),
            "");
  // A quiet run (errors only) still shows that it works, and the line is
  // cleared before an error line.
  LoggerGenerator::reset();
  LoggerGenerator::set_log_folder(folder_);
  set_up(LoggerGenerator::ERROR);
  const std::string clear = "\r\033[K";
  const std::string out = pty_output_of(80, [] {
    LoggerGenerator::show_progress("1/2 archives");
    LoggerGenerator::info("hidden", LoggerGenerator::TERMINAL);
    LoggerGenerator::error("shown", LoggerGenerator::TERMINAL);
  });
  // Exactly one clear sequence stands between the progress text and the error line, so the message
  // below the threshold did not touch the progress line.
  EXPECT_TRUE(out.starts_with(clear + "1/2 archives" + clear + "[")) << out;
  EXPECT_EQ(out.find("hidden"), std::string::npos) << out;
  EXPECT_NE(out.find("] [ERROR] shown\n"), std::string::npos) << out;
  EXPECT_EQ(log_text().find("archives"), std::string::npos);
}

}  // namespace
}  // namespace kavrin
