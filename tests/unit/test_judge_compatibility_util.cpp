/*
 * Checks how version rules for software are read from JSON list files, kept in static state and
 * applied to a name and a version. The first tests call the comparison and the matchers directly
 * with rules built in code. The fixture tests then write list files into a scratch folder, read
 * them, and compare both the resulting rules and the exact warnings logged. Since the loaded lists
 * are static members, the fixture resets them around each test and points the two list folders,
 * built-in and user, into its scratch directory. A log capture has to be alive before the call
 * under test, because warnings are read back from what was logged during its life.
 */
#include "collector/compatibility/judge_compatibility_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace fs = std::filesystem;
using namespace kavrin;

namespace {

using Compatibility = ComponentMetadataElementCompatibilityEnum;
using Architecture = ComponentMetadataElementArchitectureEnum;

// The two complaints differ by the final star alone, so this text is a prefix of the minimum one.
// A search for it therefore finds either complaint, which the "*" cases below rely on.
constexpr const char* EXACT_FORMAT = "Some versions have wrong format, please check. Should follow format: 1.1.1";
constexpr const char* MINIMUM_FORMAT = "Some versions have wrong format, please check. Should follow format: 1.1.1*";

// The messages of the warnings logged while it lives, each log in a folder of its own.
class WarningLog : public test::LogCapture {
 public:
  using LogCapture::LogCapture;

  // Keeps the lines that hold the warning marker and cuts away everything up to its end, so
  // timestamps and other leading text do not enter the comparisons. A line without the marker is
  // skipped, so messages logged at another level do not disturb the counts.
  std::vector<std::string> warnings() const {
    std::vector<std::string> found;
    const std::string marker = "] [WARNING] ";
    for (const std::string& line : lines())
      if (const auto at = line.find(marker); at != std::string::npos) found.push_back(line.substr(at + marker.size()));
    return found;
  }
};

// Builds the whole expected warning. With an empty exception it gives the part before the system's
// or parser's own words, which serves as a prefix where that text is not fixed.
std::string failed(const fs::path& path, const std::string& exception) {
  return "Failed to parse the file " + path.string() + ". Exception: " + exception;
}

// One list file and what reading it must give; exception "" for no
// warning, "*" for a warning whose text is not the format complaint.
template <class Rules>
struct ListFileCase {
  const char* label;
  std::string content;
  Rules rules;
  std::string exception;
};

class JudgeCompatibilityUtilTest : public ::testing::Test {
 protected:
  // Takes the reader as a callable so that one checker serves both rule types. It must return
  // void, since ASSERT_EQ leaves the function by a plain return; a wrong warning count thus ends
  // the table, while a failed EXPECT lets the next case run.
  template <class Rules, class Read>
  void check_list_files(const std::vector<ListFileCase<Rules>>& cases, Read read) {
    for (const ListFileCase<Rules>& c : cases) {
      SCOPED_TRACE(c.label);
      // The counter gives each case its own file, list1.json first, so no case can read what an
      // earlier one wrote.
      const fs::path file = dir_.write("list" + std::to_string(++files_) + ".json", c.content);
      // Opened before the read, because the read is what logs. Its fresh folder keeps the warnings
      // of earlier cases out of this count.
      const WarningLog log(log_folder());
      EXPECT_EQ(read(file), c.rules);
      const auto warnings = log.warnings();
      if (c.exception.empty()) {
        // The streamed front() is evaluated only when the expectation fails, and then the vector
        // has an element, so an empty vector is never dereferenced.
        EXPECT_TRUE(warnings.empty()) << warnings.front();
        continue;
      }
      // One warning per file is the rule, even when a file has both a left-out rule and a stopping
      // one. The check also guards the index 0 used below.
      ASSERT_EQ(warnings.size(), 1u);
      if (c.exception != "*") {
        EXPECT_EQ(warnings[0], failed(file, c.exception));
        continue;
      }
      // For "*" the parser's own wording is not pinned down: the warning must start with the fixed
      // part, have some text after it, and not be the format complaint.
      const std::string prefix = failed(file, "");
      EXPECT_EQ(warnings[0].substr(0, prefix.size()), prefix);
      EXPECT_GT(warnings[0].size(), prefix.size());
      EXPECT_EQ(warnings[0].find(EXACT_FORMAT), std::string::npos) << warnings[0];
    }
  }

  // Static rules left by another test in the same process would keep the lists from being loaded
  // again, so they are cleared before the folders are set. Neither folder has list files yet; a
  // test that writes none sees both as missing.
  void SetUp() override {
    JudgeCompatibilityUtil::reset();
    JudgeCompatibilityUtil::set_list_folders_for_test(builtin(), extend());
  }
  // Clears the static lists again so that tests outside this fixture do not meet rules read from
  // the scratch folder.
  void TearDown() override { JudgeCompatibilityUtil::reset(); }

  fs::path builtin() const { return dir_.path() / "builtin"; }
  fs::path extend() const { return dir_.path() / "extend"; }
  // Each call names a new folder, logs1, then logs2, so a test may open several captures in turn.
  // That count is why the method is not const, unlike its neighbours.
  fs::path log_folder() { return dir_.path() / ("logs" + std::to_string(++logs_)); }

  const test::ScratchDir dir_{"kavrin_compat"};
  int logs_ = 0;
  int files_ = 0;
};

// ---------------------------------------------------------------- versions

TEST(CompareVersion, PartByPartWithNonNumbersAsZero) {
  struct Case {
    const char* current;
    const char* minimum;
    bool reached;
  };
  // Parts are compared as numbers from the left, and the shorter version is filled up with zeros:
  // "1.0" reaches "1.0.0" but not "1.0.1". A part that is not wholly digits counts as zero, so
  // "2.1-beta" becomes 2.0 and misses 2.1, while "2.0.RELEASE" becomes 2.0.0 and reaches 2.0.
  // Comparing as text would get "1.10" against "1.9" wrong.
  const Case cases[] = {
      {"1.10", "1.9", true},
      {"1.0", "1.0.0", true},
      {"1.0", "1.0.1", false},
      {"2.1-beta", "2.1", false},
      {"0", "0", true},
      {"1.2", "1.10", false},
      {"10", "9", true},
      {"9", "10", false},
      {"2.0.RELEASE", "2.0", true},
      {"1.2.3", "1.2.3.0.1", false},
      {"1.2.3.0.1", "1.2.3", true},
      {"007", "7", true},
      {"7", "008", false},
      {"", "0", true},
      {"", "1", false},
      {"1", "", true},
      {"1..2", "1.0.2", true},
      {"1.x", "1.1", false},
      {"3", "2.99", true},
      // Parts longer than any machine integer still compare by value.
      {"1.99999999999999999999999", "1.99999999999999999999998", true},
      {"1.99999999999999999999998", "1.99999999999999999999999", false},
      {"100000000000000000000", "99999999999999999999", true},
      {"1.\xd9\xa3", "1.1", false},  // a non-ASCII digit counts zero
  };
  for (const Case& c : cases)
    EXPECT_EQ(JudgeCompatibilityUtil::compare_version(c.current, c.minimum), c.reached)
        << c.current << " against " << c.minimum;
}

TEST(MoreSevere, FollowsTheOrderOfSeverity) {
  // Listed from mildest to worst, so that the index of a verdict is its severity.
  const Compatibility order[] = {Compatibility::FULLY_COMPATIBLE, Compatibility::COMPATIBLE_REPLACEMENT,
                                 Compatibility::COMPATIBLE_VALIDATE, Compatibility::INCOMPATIBLE};
  for (std::size_t a = 0; a < 4; ++a)
    for (std::size_t b = 0; b < 4; ++b) {
      // All sixteen pairs are tried, which covers equal verdicts and both argument orders. For a =
      // 1 and b = 3 the answer has to be order[3], INCOMPATIBLE, and the same for 3 and 1.
      EXPECT_EQ(more_severe(order[a], order[b]), order[std::max(a, b)]) << a << " " << b;
    }
}

// ---------------------------------------------------------------- matchers

TEST(ListMatchers, ExactVersionsByLowerCasedName) {
  // The second key has capitals on purpose. The name looked up is lower-cased but the keys are
  // taken as they stand, so "Log4j-Api" turns into "log4j-api" and finds nothing.
  const ExactVersionRules rules = {{"log4j-core", {"2.17.1", "2.12.4"}}, {"Log4j-Api", {"2.17.1"}}};
  struct Case {
    const char* name;
    const char* version;
    bool match;
  };
  // Versions must equal a listed one letter for letter. "2.17.1.RELEASE" would reach 2.17.1 in the
  // numeric comparison, yet it does not match here, and neither does the shorter "2.17".
  const Case cases[] = {
      {"log4j-core", "2.17.1", true},
      {"Log4j-Core", "2.12.4", true},
      {"LOG4J-CORE", "2.17.1", true},
      {"log4j-core", "2.17.1.RELEASE", false},
      {"log4j-core", "2.17", false},
      {"log4j-core", "", false},
      {"Log4j-Api", "2.17.1", false},  // a list key with capitals never matches
      {"log4j-api", "2.17.1", false},
      {"log4j", "2.17.1", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(JudgeCompatibilityUtil::judge_compatibility_by_software_list(rules, c.name, c.version), c.match)
        << c.name << " " << c.version;
  // An empty rule map matches nothing, which is what a list whose file could not be read amounts
  // to.
  EXPECT_FALSE(JudgeCompatibilityUtil::judge_compatibility_by_software_list({}, "log4j-core", "2.17.1"));
}

TEST(ListMatchers, MinimumVersionByLowerCasedName) {
  // The text before the star is the lowest version accepted. A lone "*" leaves an empty minimum,
  // which counts as zero, so every version reaches it.
  const MinimumVersionRules rules = {{"tomcat", "8.5*"}, {"libz.so", "0*"}, {"Nginx", "1.0*"}, {"any", "*"}};
  struct Case {
    const char* name;
    const char* version;
    bool match;
  };
  // "8" fails against 8.5 because its missing second part counts as zero. "whatever" passes for
  // the rule "*" since it counts as zero too, and zero reaches zero. The capitalised key "Nginx"
  // is again never found.
  const Case cases[] = {
      {"tomcat", "8.5", true},     {"Tomcat", "9.0.1", true},    {"tomcat", "8.5.0.1", true},
      {"tomcat", "8.4.99", false}, {"tomcat", "8", false},        {"libz.so", "0", true},
      {"LIBZ.SO", "0", true},      {"Nginx", "2.0", false},       {"nginx", "2.0", false},
      {"any", "0", true},          {"any", "whatever", true},     {"unlisted", "100", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(JudgeCompatibilityUtil::judge_compatibility_by_whitelist(rules, c.name, c.version), c.match)
        << c.name << " " << c.version;
  EXPECT_FALSE(JudgeCompatibilityUtil::judge_compatibility_by_whitelist({}, "tomcat", "9"));
}

// ---------------------------------------------------------------- list files

TEST_F(JudgeCompatibilityUtilTest, ExactVersionFiles) {
  // The literal is split after \xff because a hex escape takes in every hex digit that follows,
  // and the 4 would become part of it. \xc3 opens a two-byte sequence but \x28 cannot continue it,
  // so \xc3 is dropped and \x28 stays as "(", giving the key "log4j(-core".
  const std::string invalid_utf8 = "{\"rules\": {\"log\xff" "4j\xc3\x28-core\": {\"versionRule\": \"1.0\"}}}";
  // Two kinds of bad rule are told apart. A part with a star drops its own rule and reading goes
  // on, so b and c survive around a. An empty, missing or non-text versionRule ends the reading
  // but keeps what came before. In the z, a, b case only z is kept, which needs the members in
  // file order: sorted by name, a would come first and nothing would be left.
  const std::vector<ListFileCase<ExactVersionRules>> cases = {
      {"two rules",
       R"({"rules": {"a": {"versionRule": "1.2.3|1.2.4"}, "b": {"versionRule": "2"}}})",
       {{"a", {"1.2.3", "1.2.4"}}, {"b", {"2"}}},
       ""},
      {"comments allowed, as in the shipped user lists",
       "// A header that explains the format.\n{\"rules\": {/* none yet */ \"a\": {\"versionRule\": \"1\"}}}\n",
       {{"a", {"1"}}},
       ""},
      {"other members ignored",
       R"({"note": 1, "rules": {"a": {"versionRule": "1", "owner": "x"}}})",
       {{"a", {"1"}}},
       ""},
      {"versions kept as text", R"({"rules": {"a": {"versionRule": " 1.0 |1.*.2"}}})", {{"a", {" 1.0 ", "1.*.2"}}}, ""},
      {"a minimum rule is left out, the others kept",
       R"({"rules": {"b": {"versionRule": "1"}, "a": {"versionRule": "1.0|2.0*"}, "c": {"versionRule": "3"}}})",
       {{"b", {"1"}}, {"c", {"3"}}},
       EXACT_FORMAT},
      {"empty rule text stops the reading there, in file order",
       R"({"rules": {"z": {"versionRule": "1"}, "a": {"versionRule": ""}, "b": {"versionRule": "2"}}})",
       {{"z", {"1"}}},
       "*"},
      {"an empty part stops the reading too",
       R"({"rules": {"z": {"versionRule": "1"}, "y": {"versionRule": "1||2"}, "b": {"versionRule": "2"}}})",
       {{"z", {"1"}}},
       "*"},
      {"a trailing bar is an empty part",
       R"({"rules": {"z": {"versionRule": "1|"}}})",
       {},
       "*"},
      {"a missing versionRule stops the reading",
       R"({"rules": {"z": {"versionRule": "1"}, "y": {"version": "1"}, "b": {"versionRule": "2"}}})",
       {{"z", {"1"}}},
       "*"},
      {"a versionRule that is no text stops the reading",
       R"({"rules": {"z": {"versionRule": "1"}, "y": {"versionRule": 1}, "b": {"versionRule": "2"}}})",
       {{"z", {"1"}}},
       "*"},
      {"a rule that is no object stops the reading",
       R"({"rules": {"z": {"versionRule": "1"}, "y": "1", "b": {"versionRule": "2"}}})",
       {{"z", {"1"}}},
       "*"},
      {"a left-out rule before a stopping one: only the stop is told",
       R"({"rules": {"z": {"versionRule": "1*"}, "y": {"versionRule": ""}}})",
       {},
       "*"},
      {"no rules member", R"({"rule": {}})", {}, "*"},
      {"rules member is no object", R"({"rules": ["a"]})", {}, "*"},
      {"document is no object", R"(["rules"])", {}, "*"},
      {"invalid JSON", R"({"rules": {"a": {"versionRule": "1"})", {}, "*"},
      {"empty file", "", {}, "*"},
      {"undecodable bytes are dropped", invalid_utf8, {{"log4j(-core", {"1.0"}}}, ""},
      {"empty rules", R"({"rules": {}})", {}, ""},
  };
  // The file reader is called directly, so these cases do not depend on the list folders or on
  // anything loaded earlier.
  check_list_files(cases, [](const fs::path& file) { return JudgeCompatibilityUtil::get_software_rules(file); });
}

TEST_F(JudgeCompatibilityUtilTest, MinimumVersionFiles) {
  // Here the star is required, and the check looks at the end of the whole rule text. "1*|2*"
  // therefore passes and stays one string, where the exact reader would have split it at the bar.
  const std::vector<ListFileCase<MinimumVersionRules>> cases = {
      {"good rules", R"({"rules": {"a": {"versionRule": "1.0*"}, "b": {"versionRule": "*"}}})",
       {{"a", "1.0*"}, {"b", "*"}}, ""},
      {"a rule without star is dropped, the others kept",
       R"({"rules": {"a": {"versionRule": "1.0*"}, "b": {"versionRule": "2.0"}, "c": {"versionRule": "0*"}}})",
       {{"a", "1.0*"}, {"c", "0*"}}, MINIMUM_FORMAT},
      {"a bar list ending in a star is kept as written", R"({"rules": {"a": {"versionRule": "1*|2*"}}})", {{"a", "1*|2*"}}, ""},
      {"empty rule text stops the reading",
       R"({"rules": {"z": {"versionRule": "1*"}, "a": {"versionRule": ""}, "b": {"versionRule": "2*"}}})",
       {{"z", "1*"}}, "*"},
      {"missing rules", R"({})", {}, "*"},
  };
  check_list_files(cases,
                   [](const fs::path& file) { return JudgeCompatibilityUtil::get_black_white_list_rules(file); });
}

TEST_F(JudgeCompatibilityUtilTest, UnreadableFilesWarnWithTheSystemError) {
  const fs::path missing = dir_.path() / "none.json";
  const fs::path folder = dir_.path() / "folder.json";
  // A directory with a file's name exists but cannot be read as one, which gives a different
  // system error from a missing path.
  fs::create_directories(folder);
  const WarningLog log(log_folder());
  EXPECT_TRUE(JudgeCompatibilityUtil::get_software_rules(missing).empty());
  EXPECT_TRUE(JudgeCompatibilityUtil::get_black_white_list_rules(folder).empty());
  // Both readers return empty rules rather than throwing, and the warnings come in call order. The
  // text is compared in full, including the error number and the quotes around the path.
  EXPECT_EQ(log.warnings(),
            (std::vector<std::string>{
                failed(missing, "[Errno 2] No such file or directory: '" + missing.string() + "'"),
                failed(folder, "[Errno 21] Is a directory: '" + folder.string() + "'")}));
}

TEST_F(JudgeCompatibilityUtilTest, WarningsReachTheTerminalToo) {
  const fs::path file = dir_.write("w.json", R"({"rules": {"b": {"versionRule": "2.0"}}})");
  const WarningLog log(log_folder());
  // Capturing starts just before the read and ends right after it, so the terminal text holds what
  // that one call printed.
  testing::internal::CaptureStderr();
  const MinimumVersionRules rules = JudgeCompatibilityUtil::get_black_white_list_rules(file);
  const std::string terminal = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(rules.empty());
  // A search rather than an equality, since the terminal line may carry more than the message. The
  // log, checked next, must hold the message exactly once.
  EXPECT_NE(terminal.find(failed(file, MINIMUM_FORMAT)), std::string::npos) << terminal;
  EXPECT_EQ(log.warnings(), (std::vector<std::string>{failed(file, MINIMUM_FORMAT)}));
}

// ---------------------------------------------------------------- loaded state

TEST_F(JudgeCompatibilityUtilTest, MissingListFilesWarnOncePerFileAndLoadEmpty) {
  const WarningLog log(log_folder());
  JudgeCompatibilityUtil::init_java_rules();
  // Built in the order of loading: replaceable, white, then black list, and for each the built-in
  // folder before the user folder. That makes 3 x 2 = 6 warnings, and comparing the vectors checks
  // their order as well.
  std::vector<std::string> expected;
  for (const auto name : {JudgeCompatibilityUtil::JAVA_REPLACEABLE_LIST_FILE, JudgeCompatibilityUtil::JAVA_WHITE_LIST_FILE,
                          JudgeCompatibilityUtil::JAVA_BLACK_LIST_FILE})
    for (const fs::path& folder : {builtin(), extend()}) {
      const fs::path file = folder / name;
      expected.push_back(failed(file, "[Errno 2] No such file or directory: '" + file.string() + "'"));
    }
  EXPECT_EQ(log.warnings(), expected);
  // Having a value is what marks a Java list as loaded, so a list that turned out empty is still
  // told apart from one not yet read. These are assertions because the optionals are dereferenced
  // next.
  ASSERT_TRUE(JudgeCompatibilityUtil::JAVA_WHITELIST_RULES.has_value());
  ASSERT_TRUE(JudgeCompatibilityUtil::JAVA_BLACKLIST_RULES.has_value());
  ASSERT_TRUE(JudgeCompatibilityUtil::JAVA_REPLACEABLE_RULES.has_value());
  EXPECT_TRUE(JudgeCompatibilityUtil::JAVA_WHITELIST_RULES->build_in.empty());
  EXPECT_TRUE(JudgeCompatibilityUtil::JAVA_REPLACEABLE_RULES->user_set.empty());

  // Loaded once per run, even empty: files appearing later are not read.
  dir_.write(extend() / JudgeCompatibilityUtil::JAVA_WHITE_LIST_FILE, R"({"rules": {"a": {"versionRule": "1"}}})");
  // The second call finds the lists loaded and returns without reading: the warning count stays
  // the same and the new rule "a" does not appear.
  JudgeCompatibilityUtil::init_java_rules();
  EXPECT_EQ(log.warnings().size(), expected.size());
  EXPECT_TRUE(JudgeCompatibilityUtil::JAVA_WHITELIST_RULES->user_set.empty());
  // With empty replaceable lists an x86-64 library finds no replacement, so the verdict falls back
  // to validation.
  EXPECT_EQ(JudgeCompatibilityUtil::judge_native_library("libz.so", Architecture::X86_64),
            Compatibility::COMPATIBLE_VALIDATE);
}

// The user lists ship as empty files with a comment header: an ordinary run
// reads them without a warning; deleting one brings its warning back.
TEST_F(JudgeCompatibilityUtilTest, TheShippedUserListsLoadQuietlyAndEmpty) {
  // Reads the project's real resource files, so an edit that adds a rule to a shipped user list or
  // removes its header fails this test.
  const fs::path shipped = fs::path(KAVRIN_SOURCE_DIR) / "resources/kavrin/compatibility_extend";
  for (const auto name : {JudgeCompatibilityUtil::JAVA_REPLACEABLE_LIST_FILE, JudgeCompatibilityUtil::JAVA_WHITE_LIST_FILE,
                          JudgeCompatibilityUtil::JAVA_BLACK_LIST_FILE, JudgeCompatibilityUtil::MIDDLEWARE_WHITE_LIST_FILE}) {
    ASSERT_TRUE(fs::exists(shipped / name)) << name;
    const std::string text = test::read_file(shipped / name);
    EXPECT_TRUE(text.starts_with("//")) << name;  // the header explaining the format
    // The shipped texts are copied into the scratch folder, so the removal further down deletes a
    // copy and not the resource itself.
    dir_.write(extend() / name, text);
    // Gives each list a valid, empty built-in file. Without it the built-in folder would add
    // missing-file warnings and the quiet load could not be shown.
    dir_.write(builtin() / name, R"({"rules": {}})");
  }
  {
    // The block ends this capture before the next one opens, so the warning for the deleted file
    // is counted by itself.
    const WarningLog log(log_folder());
    JudgeCompatibilityUtil::init_java_rules();
    JudgeCompatibilityUtil::init_middleware_rules();
    EXPECT_EQ(log.warnings(), std::vector<std::string>{});
    EXPECT_TRUE(JudgeCompatibilityUtil::JAVA_WHITELIST_RULES->user_set.empty());
    EXPECT_TRUE(JudgeCompatibilityUtil::JAVA_BLACKLIST_RULES->user_set.empty());
    EXPECT_TRUE(JudgeCompatibilityUtil::JAVA_REPLACEABLE_RULES->user_set.empty());
    EXPECT_TRUE(JudgeCompatibilityUtil::MIDDLEWARE_WHITELIST_RULES.empty());
  }
  // The Java lists are loaded at this point and would not be read again; after the reset the
  // folders are set once more, as in SetUp.
  JudgeCompatibilityUtil::reset();
  JudgeCompatibilityUtil::set_list_folders_for_test(builtin(), extend());
  const fs::path deleted = extend() / JudgeCompatibilityUtil::JAVA_WHITE_LIST_FILE;
  fs::remove(deleted);
  const WarningLog log(log_folder());
  JudgeCompatibilityUtil::init_java_rules();
  // The other five Java files are still in place, so exactly one warning may come back.
  EXPECT_EQ(log.warnings(), (std::vector<std::string>{failed(
                                deleted, "[Errno 2] No such file or directory: '" + deleted.string() + "'")}));
}

TEST_F(JudgeCompatibilityUtilTest, JavaListsAreKeptApartByFolder) {
  // "bad" uses a starred version in an exact list, so it is left out with a warning while "netty"
  // from the same file is kept.
  dir_.write(builtin() / JudgeCompatibilityUtil::JAVA_WHITE_LIST_FILE,
             R"({"rules": {"netty": {"versionRule": "4.1|4.2"}, "bad": {"versionRule": "1*"}}})");
  dir_.write(extend() / JudgeCompatibilityUtil::JAVA_WHITE_LIST_FILE, R"({"rules": {"netty": {"versionRule": "5"}}})");
  dir_.write(builtin() / JudgeCompatibilityUtil::JAVA_BLACK_LIST_FILE, R"({"rules": {"old": {"versionRule": "1"}}})");
  dir_.write(extend() / JudgeCompatibilityUtil::JAVA_BLACK_LIST_FILE, R"({"rules": {}})");
  // The replaceable lists take minimum versions with a star, unlike the white and black lists,
  // which take exact versions.
  dir_.write(builtin() / JudgeCompatibilityUtil::JAVA_REPLACEABLE_LIST_FILE,
             R"({"rules": {"snappy": {"versionRule": "1.1*"}}})");
  dir_.write(extend() / JudgeCompatibilityUtil::JAVA_REPLACEABLE_LIST_FILE,
             R"({"rules": {"snappy": {"versionRule": "1.2*"}}})");
  const WarningLog log(log_folder());
  JudgeCompatibilityUtil::init_java_rules();
  const fs::path partial = builtin() / JudgeCompatibilityUtil::JAVA_WHITE_LIST_FILE;
  EXPECT_EQ(log.warnings(), (std::vector<std::string>{failed(partial, EXACT_FORMAT)}));
  // "netty" stands in both folders and each side keeps its own versions; nothing is merged or
  // overridden, unlike the middleware list.
  EXPECT_EQ(JudgeCompatibilityUtil::JAVA_WHITELIST_RULES->build_in, (ExactVersionRules{{"netty", {"4.1", "4.2"}}}));
  EXPECT_EQ(JudgeCompatibilityUtil::JAVA_WHITELIST_RULES->user_set, (ExactVersionRules{{"netty", {"5"}}}));
  EXPECT_EQ(JudgeCompatibilityUtil::JAVA_BLACKLIST_RULES->build_in, (ExactVersionRules{{"old", {"1"}}}));
  EXPECT_TRUE(JudgeCompatibilityUtil::JAVA_BLACKLIST_RULES->user_set.empty());
  EXPECT_EQ(JudgeCompatibilityUtil::JAVA_REPLACEABLE_RULES->build_in, (MinimumVersionRules{{"snappy", "1.1*"}}));
  EXPECT_EQ(JudgeCompatibilityUtil::JAVA_REPLACEABLE_RULES->user_set, (MinimumVersionRules{{"snappy", "1.2*"}}));

  // Never read again in the run.
  dir_.write(extend() / JudgeCompatibilityUtil::JAVA_BLACK_LIST_FILE, R"({"rules": {"x": {"versionRule": "1"}}})");
  // The rule "x" was written after the first load, so it must stay unseen until the reset below.
  JudgeCompatibilityUtil::init_java_rules();
  EXPECT_TRUE(JudgeCompatibilityUtil::JAVA_BLACKLIST_RULES->user_set.empty());
  // Until the lists are unloaded.
  JudgeCompatibilityUtil::reset();
  JudgeCompatibilityUtil::set_list_folders_for_test(builtin(), extend());
  JudgeCompatibilityUtil::init_java_rules();
  EXPECT_EQ(JudgeCompatibilityUtil::JAVA_BLACKLIST_RULES->user_set, (ExactVersionRules{{"x", {"1"}}}));
}

TEST_F(JudgeCompatibilityUtilTest, MiddlewareListIsTheBuiltInOverlaidByTheUsers) {
  const fs::path builtin_file = builtin() / JudgeCompatibilityUtil::MIDDLEWARE_WHITE_LIST_FILE;
  const fs::path user_file = extend() / JudgeCompatibilityUtil::MIDDLEWARE_WHITE_LIST_FILE;
  {
    // Nothing to read: empty, one warning per missing file.
    const WarningLog log(log_folder());
    // Two files make up the middleware list, one per folder, so two warnings are due. The map
    // stays empty, and that emptiness is what lets the next call read again.
    JudgeCompatibilityUtil::init_middleware_rules();
    EXPECT_TRUE(JudgeCompatibilityUtil::MIDDLEWARE_WHITELIST_RULES.empty());
    EXPECT_EQ(log.warnings().size(), 2u);
  }
  // Read again while empty.
  dir_.write(builtin_file, R"({"rules": {"tomcat": {"versionRule": "8.0*"}, "nginx": {"versionRule": "1.0*"}}})");
  dir_.write(user_file, R"({"rules": {"tomcat": {"versionRule": "9.0*"}, "weblogic": {"versionRule": "12*"}}})");
  {
    const WarningLog log(log_folder());
    // Unlike the Java lists, no separate mark says that this list was loaded; an empty map is
    // simply read once more. Here the files exist by now, so the load is quiet.
    JudgeCompatibilityUtil::init_middleware_rules();
    EXPECT_TRUE(log.warnings().empty());
  }
  // The user's entry replaces the built-in one of the same name: tomcat moves from 8.0* to 9.0*.
  // nginx and weblogic, each named in one file, are both kept.
  const MinimumVersionRules expected = {{"tomcat", "9.0*"}, {"nginx", "1.0*"}, {"weblogic", "12*"}};
  EXPECT_EQ(JudgeCompatibilityUtil::MIDDLEWARE_WHITELIST_RULES, expected);
  // 8.5.1 would reach the built-in minimum 8.0 but not the user's 9.0, so this shows that the
  // overlay decides the match.
  EXPECT_FALSE(JudgeCompatibilityUtil::judge_compatibility_by_whitelist(JudgeCompatibilityUtil::MIDDLEWARE_WHITELIST_RULES,
                                                                        "Tomcat", "8.5.1"));
  EXPECT_TRUE(JudgeCompatibilityUtil::judge_compatibility_by_whitelist(JudgeCompatibilityUtil::MIDDLEWARE_WHITELIST_RULES,
                                                                       "Tomcat", "9.0.1"));
  // Not read again once it holds rules.
  dir_.write(user_file, R"({"rules": {"tomcat": {"versionRule": "10*"}}})");
  // The map now holds rules, so this call reads nothing and the 10* just written has no effect.
  JudgeCompatibilityUtil::init_middleware_rules();
  EXPECT_EQ(JudgeCompatibilityUtil::MIDDLEWARE_WHITELIST_RULES, expected);
}

TEST_F(JudgeCompatibilityUtilTest, MiddlewareListWithOnlyTheUsersFile) {
  dir_.write(extend() / JudgeCompatibilityUtil::MIDDLEWARE_WHITE_LIST_FILE,
             R"({"rules": {"redis": {"versionRule": "6*"}}})");
  const WarningLog log(log_folder());
  JudgeCompatibilityUtil::init_middleware_rules();
  EXPECT_EQ(JudgeCompatibilityUtil::MIDDLEWARE_WHITELIST_RULES, (MinimumVersionRules{{"redis", "6*"}}));
  // The missing built-in file costs one warning but does not keep the user's rules from loading.
  EXPECT_EQ(log.warnings().size(), 1u);
}

TEST_F(JudgeCompatibilityUtilTest, NativeLibraryVerdict) {
  // A native library is judged with the version "0", so a rule takes effect only if its minimum is
  // zero: "0*" and the user's "0.0*" are reached, "1.0*" is not.
  dir_.write(builtin() / JudgeCompatibilityUtil::JAVA_REPLACEABLE_LIST_FILE,
             R"({"rules": {"libbuiltin.so": {"versionRule": "0*"}, "libnewer.so": {"versionRule": "1.0*"}}})");
  dir_.write(extend() / JudgeCompatibilityUtil::JAVA_REPLACEABLE_LIST_FILE,
             R"({"rules": {"libuser.so": {"versionRule": "0.0*"}}})");
  struct Case {
    const char* name;
    Architecture architecture;
    Compatibility expected;
  };
  // An aarch64 library is fully compatible even when a list names it, so the architecture decides
  // before the lists do. For the other architectures a match in either folder gives replacement,
  // and no match gives validation. Names are compared in lower case, as "LibUser.so" shows.
  const Case cases[] = {
      {"libany.so", Architecture::AARCH64, Compatibility::FULLY_COMPATIBLE},
      {"libany.so", Architecture::X86_64, Compatibility::COMPATIBLE_VALIDATE},
      {"libany.so", Architecture::UNKNOWN, Compatibility::COMPATIBLE_VALIDATE},
      {"libbuiltin.so", Architecture::X86_64, Compatibility::COMPATIBLE_REPLACEMENT},
      {"libuser.so", Architecture::X86, Compatibility::COMPATIBLE_REPLACEMENT},
      {"LibUser.so", Architecture::UNKNOWN, Compatibility::COMPATIBLE_REPLACEMENT},
      {"libnewer.so", Architecture::X86_64, Compatibility::COMPATIBLE_VALIDATE},  // "0" is below 1.0
      {"libbuiltin.so", Architecture::AARCH64, Compatibility::FULLY_COMPATIBLE},
  };
  // No init call comes first: judging a library has to load the lists by itself.
  for (const Case& c : cases)
    EXPECT_EQ(JudgeCompatibilityUtil::judge_native_library(c.name, c.architecture), c.expected)
        << c.name << " " << enum_value(c.architecture);
  // The lists were loaded on the way.
  EXPECT_TRUE(JudgeCompatibilityUtil::JAVA_WHITELIST_RULES.has_value());
}

}  // namespace
