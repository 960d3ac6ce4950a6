/*
 * Feeds word lists to an ArgParser set up like the real command line and checks three outcomes:
 * the values stored under an option's destination, the exact text of the ArgParseError, or the
 * flag that stopped parsing. Each test takes a fresh parser from make_parser(), so the option
 * table there is the shared contract: changing a row changes the expected messages and usage text
 * further down.
 */
#include "options/arg_parser.h"

#include <gtest/gtest.h>

namespace kavrin {
namespace {

ArgParser make_parser() {
  ArgParser parser("kavrin");
  // Fields go by position: short name, long name, destination, count, type, choices, usage name
  // and an optional stop flag, which just the version row sets. The order of the rows is the order
  // in the usage line.
  parser.add_option({"-h", "--help", "help", Nargs::FLAG, ArgType::TEXT, {}, ""});
  parser.add_option({"-c", "--command", "command", Nargs::ONE, ArgType::TEXT, {"stmt", "sbom"}, "COMMAND"});
  // The name -cf begins with -c, which takes attached values as in -cscan. A whole-name match has
  // to win, or "-cf x.conf" would be read as -c with the value "f".
  parser.add_option({"-cf", "--config", "config", Nargs::ONE, ArgType::TEXT, {}, "CONFIG"});
  parser.add_option({"-d", "--directory", "directories", Nargs::ONE_OR_MORE, ArgType::TEXT, {}, "DIRECTORY"});
  parser.add_option({"-l", "--log-level", "log_level", Nargs::ONE, ArgType::INT, {"0", "1", "2", "3"}, "LOG_LEVEL"});
  parser.add_option({"-v", "--version", "version", Nargs::FLAG, ArgType::TEXT, {}, "", true});
  parser.add_option({"-src", "--source", "source", Nargs::ONE_OR_MORE, ArgType::TEXT, {}, "SOURCE"});
  return parser;
}

TEST(ArgParser, AcceptedCommandLines) {
  struct Case {
    std::vector<std::string> words;
    std::string dest;
    std::vector<std::string> values;
  };
  // For "+2" the stored text is "2": the number is converted before it is compared with the
  // choices, since "+2" itself is not one of them.
  const std::vector<Case> cases = {
      {{"-d", "/a", "/b", "-c", "sbom"}, "directories", {"/a", "/b"}},
      {{"--directory", "/a"}, "directories", {"/a"}},
      {{"--directory=/a"}, "directories", {"/a"}},
      {{"-d/a"}, "directories", {"/a"}},
      {{"-cf", "x.conf"}, "config", {"x.conf"}},
      {{"-src", "a", "b"}, "source", {"a", "b"}},
      {{"-d", "/a", "-d", "/b"}, "directories", {"/b"}},  // last one wins
      {{"-l", "3"}, "log_level", {"3"}},
      {{"-l", "+2"}, "log_level", {"2"}},
      {{"-d", "-5", "x y"}, "directories", {"-5", "x y"}},  // negative numbers and blanks are values
  };
  ArgParser parser = make_parser();
  for (const auto& c : cases) {
    ParsedArgs parsed = parser.parse(c.words);
    ASSERT_TRUE(parsed.has(c.dest)) << c.words[0];
    EXPECT_EQ(parsed.values(c.dest), c.values) << c.words[0];
  }
}

TEST(ArgParser, RejectedCommandLines) {
  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
  // In "-l -1" the -1 counts as a value, so the choice check fails and not the argument count.
  // Integer choices are printed without quotes, text choices with them.
  const std::vector<Case> cases = {
      {{"--dir", "/a"}, "unrecognized arguments: --dir /a"},
      {{"--comm", "stmt"}, "unrecognized arguments: --comm stmt"},
      {{"-s", "x"}, "unrecognized arguments: -s x"},  // no abbreviation of -src either
      {{"stray"}, "unrecognized arguments: stray"},
      {{"-c"}, "argument -c/--command: expected one argument"},
      {{"-c", "-d", "/a"}, "argument -c/--command: expected one argument"},
      {{"-d", "-c", "stmt"}, "argument -d/--directory: expected at least one argument"},
      {{"-c", "scan"}, "argument -c/--command: invalid choice: 'scan' (choose from 'stmt', 'sbom')"},
      {{"-cscan"}, "argument -c/--command: invalid choice: 'scan' (choose from 'stmt', 'sbom')"},
      {{"-l", "x"}, "argument -l/--log-level: invalid int value: 'x'"},
      {{"-l", "-1"}, "argument -l/--log-level: invalid choice: -1 (choose from 0, 1, 2, 3)"},
      {{"-d", "--", "-x"}, "argument -d/--directory: expected at least one argument"},
      {{"-h=yes"}, "argument -h/--help: ignored explicit argument 'yes'"},
  };
  // One parser serves all cases, so a parse that threw must leave nothing behind for the next.
  ArgParser parser = make_parser();
  for (const auto& c : cases) {
    try {
      parser.parse(c.words);
      ADD_FAILURE() << "accepted: " << c.words[0];
    } catch (const ArgParseError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(ArgParser, StoppingFlagEndsParsingWhereItStands) {
  ArgParser parser = make_parser();
  // Words after the version flag are never looked at; words before it are.
  EXPECT_EQ(parser.parse({"-v", "--bogus"}).stopped_by(), "version");
  EXPECT_THROW(parser.parse({"-c", "bad", "-v"}), ArgParseError);
}

TEST(ArgParser, TolerantPreParseFindsFlagsAmongAnything) {
  ArgParser parser = make_parser();
  // A full parse would reject both "abc" and --bogus before reaching -h.
  EXPECT_TRUE(parser.parse_known_flags({"-l", "abc", "--bogus", "-h"}).has("help"));
  EXPECT_FALSE(parser.parse_known_flags({"-l", "abc", "--he"}).has("help"));
  EXPECT_FALSE(parser.parse_known_flags({"--", "-h"}).has("help"));
}

TEST(ArgParser, UsageNamesEveryOption) {
  std::string usage = make_parser().usage();
  // Searching backwards from position 0 can match just at the start, so this is a prefix test.
  EXPECT_EQ(usage.rfind("usage: kavrin [-h] [-c {stmt,sbom}] [-cf CONFIG]", 0), 0u) << usage;
  EXPECT_NE(usage.find("[-src SOURCE [SOURCE ...]]"), std::string::npos) << usage;
  EXPECT_EQ(make_parser().error_text("x"), "kavrin: error: x");
}

}  // namespace
}  // namespace kavrin
