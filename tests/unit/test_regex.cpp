#include "base/regex.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace kavrin {
namespace {

using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

Spans spans_of(const Regex& re, std::string_view subject) {
  Spans spans;
  for (const RegexMatch& m : re.finditer(subject)) spans.emplace_back(m.start(), m.end());
  return spans;
}

// Expectations in this file are what Python 3.11's re module gives.

TEST(RegexTest, NamedGroups) {
  const Regex re(R"((?P<k>\w+)=(?P<v>\d+)(?P<x>!)?)");
  const auto m = re.search("x key=42");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group(), "key=42");
  EXPECT_EQ(m->group("k"), "key");
  EXPECT_EQ(m->group("v"), "42");
  EXPECT_EQ(m->group(2), "42");
  EXPECT_EQ(m->group_count(), 3u);
  EXPECT_TRUE(m->has_group(2));
  // A group that took no part gives empty text and no position.
  EXPECT_FALSE(m->has_group(3));
  EXPECT_EQ(m->group("x"), "");
  EXPECT_EQ(m->start(3), std::string::npos);
  EXPECT_EQ(m->end(3), std::string::npos);
  EXPECT_EQ(m->start(), 2u);
  EXPECT_EQ(m->end(), 8u);
  EXPECT_EQ(m->start(2), 6u);
  EXPECT_THROW((void)m->group("nope"), std::out_of_range);
  EXPECT_THROW((void)m->group(4), std::out_of_range);

  // Back-reference by name.
  const Regex pair(R"((?P<a>x)(?P=a))");
  EXPECT_EQ(spans_of(pair, "xxyxx"), (Spans{{0, 2}, {3, 5}}));
}

TEST(RegexTest, AlternativeGroupsReportWhichOneMatched) {
  const auto m = Regex("(a)|(b)").search("b");
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->has_group(1));
  EXPECT_EQ(m->group(1), "");
  EXPECT_TRUE(m->has_group(2));
  EXPECT_EQ(m->start(2), 0u);
  EXPECT_EQ(m->end(2), 1u);
}

TEST(RegexTest, UnicodeClassesOnChineseText) {
  const Regex word(R"(\w+)");
  std::vector<std::string> words;
  for (const RegexMatch& m : word.finditer("版本号 v1.2 中文_abc")) words.push_back(m.group());
  EXPECT_EQ(words, (std::vector<std::string>{"版本号", "v1", "2", "中文_abc"}));

  // Offsets are byte offsets into the UTF-8 subject.
  const auto m = word.search("  中文");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->start(), 2u);
  EXPECT_EQ(m->end(), 8u);

  EXPECT_TRUE(Regex(R"(\d+)").fullmatch("٣٤5"));
  EXPECT_TRUE(Regex(R"(\s+)").fullmatch("\u3000\u2028\u0085"));
  EXPECT_TRUE(Regex(".").fullmatch("中"));
  EXPECT_TRUE(Regex("ΑΒΓ", Regex::IGNORECASE).fullmatch("αβγ"));
}

TEST(RegexTest, BytesModeSeesSingleBytes) {
  const Regex any(".", Regex::BYTES);
  EXPECT_FALSE(any.fullmatch("中"));
  EXPECT_EQ(any.finditer("中").size(), 3u);
  // Invalid UTF-8 is an ordinary subject in bytes mode.
  EXPECT_TRUE(Regex(R"(\xff+)", Regex::BYTES).fullmatch("\xff\xff"));
}

TEST(RegexTest, InvalidUtf8SubjectIsRejectedInTextMode) {
  const Regex re("a");
  EXPECT_THROW((void)re.search("a\xff"), std::invalid_argument);
  EXPECT_THROW((void)re.finditer("\xc0\xaf"), std::invalid_argument);
  // A start position inside a character.
  EXPECT_THROW((void)re.search("中a", 1), std::invalid_argument);
}

TEST(RegexTest, MatchAnchorsAtPositionFullmatchAtBothEnds) {
  const Regex a_or_ab("a|ab");
  EXPECT_EQ(a_or_ab.match("ab")->group(), "a");
  // fullmatch backtracks into the longer alternative.
  EXPECT_EQ(a_or_ab.fullmatch("ab")->group(), "ab");
  EXPECT_FALSE(a_or_ab.fullmatch("abc"));
  EXPECT_FALSE(Regex("b").match("ab"));
  EXPECT_TRUE(Regex("b").search("ab"));

  // pos: "^" still means the real start, look-behind sees the text before.
  EXPECT_EQ(Regex("b").match("ab", 1)->start(), 1u);
  EXPECT_FALSE(Regex("^b").match("ab", 1));
  EXPECT_FALSE(Regex("^b").search("ab", 1));
  EXPECT_TRUE(Regex("(?<=a)b").match("ab", 1));
  // A position past the end is clamped, as Python does.
  EXPECT_FALSE(Regex("b").search("ab", 5));
  EXPECT_EQ(Regex("").search("ab", 5)->start(), 2u);
}

TEST(RegexTest, LineEndsAndFlags) {
  // "$" before a final newline; Python's \Z only at the very end.
  EXPECT_TRUE(Regex("a$").search("a\n"));
  EXPECT_FALSE(Regex(R"(a\Z)").search("a\n"));
  EXPECT_TRUE(Regex(R"(a\Z)").search("xa"));

  std::vector<std::string> lines;
  for (const RegexMatch& m : Regex(R"(^\w+$)", Regex::MULTILINE).finditer("one\ntwo\n")) lines.push_back(m.group());
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE(Regex(R"(^\w+$)").finditer("one\ntwo").empty());
  EXPECT_TRUE(Regex(R"((?m)^\w+$)").search("one\ntwo"));

  EXPECT_FALSE(Regex(".").fullmatch("\n"));
  EXPECT_TRUE(Regex(".", Regex::DOTALL).fullmatch("\n"));
  // Only "\n" ends a line, as in Python.
  EXPECT_TRUE(Regex(".").fullmatch("\r"));
  EXPECT_TRUE(Regex("KEY", Regex::IGNORECASE).search("a key"));
}

TEST(RegexTest, FinditerAdvancesOverEmptyMatchesLikePython) {
  const std::vector<std::tuple<std::string, std::string, Spans>> cases = {
      {"x*", "abxd", {{0, 0}, {1, 1}, {2, 3}, {3, 3}, {4, 4}}},
      {"|x", "x", {{0, 0}, {0, 1}, {1, 1}}},
      {R"(\b)", "ab cd", {{0, 0}, {2, 2}, {3, 3}, {5, 5}}},
      {R"(\d*)", "12a3", {{0, 2}, {2, 2}, {3, 4}, {4, 4}}},
      {"a{,2}", "aaaaa", {{0, 2}, {2, 4}, {4, 5}, {5, 5}}},
      {"", "中文", {{0, 0}, {3, 3}, {6, 6}}},
      {"z", "abc", {}},
  };
  for (const auto& [pattern, subject, spans] : cases) {
    SCOPED_TRACE(pattern + " on " + subject);
    EXPECT_EQ(spans_of(Regex(pattern), subject), spans);
  }
}

TEST(RegexTest, SubReplacesEveryMatch) {
  const auto dash = [](const RegexMatch&) { return std::string("-"); };
  EXPECT_EQ(Regex("x*").sub(dash, "abxd"), "-a-b--d-");
  EXPECT_EQ(Regex("(?<=a)b*").sub(dash, "abcab"), "a-ca-");
  EXPECT_EQ(Regex("q").sub(dash, "abc"), "abc");
  EXPECT_EQ(Regex(R"((\w+)@(\w+))").sub([](const RegexMatch& m) { return m.group(2) + "#" + m.group(1); },
                                        "x a@b, c@d!"),
            "x b#a, d#c!");
  // Masking a value, the way configuration copies are masked.
  EXPECT_EQ(Regex(R"((?P<key>password\s*=\s*)(?P<value>\S+))")
                .sub([](const RegexMatch& m) { return m.group("key") + "******"; }, "user=root\npassword = s3cr3t\n"),
            "user=root\npassword = ******\n");
  EXPECT_EQ(Regex("文").sub(dash, "中文字文"), "中-字-");
}

TEST(RegexTest, TranslatesPythonOnlySyntax) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a{,3}", "a{0,3}"},
      {"a{,}", "a{0,}"},
      {"a{2,3}b{,10}", "a{2,3}b{0,10}"},
      {"a{}", "a{}"},
      {"a{,x}", "a{,x}"},
      {R"(\{,3})", R"(\{,3})"},        // escaped brace
      {"[{,3}]", "[{,3}]"},            // inside a class
      {"[]{,3}]{,3}", "[]{,3}]{0,3}"},  // "]" first in a class is a literal
      {"[^]{,3}]", "[^]{,3}]"},
      {"[[:alpha:]]", R"([\[:alpha:]])"},
      {R"(a\Z)", R"(a\z)"},
      {R"([\Z])", R"([\Z])"},
      {R"(\\Z)", R"(\\Z)"},
      {R"(\u4e2d\U0001F600)", R"(\x{4e2d}\x{0001F600})"},
      {R"((?P<name>x)(?P=name))", R"((?P<name>x)(?P=name))"},
  };
  for (const auto& [python, pcre] : cases) EXPECT_EQ(translate_python_pattern(python), pcre) << python;
}

TEST(RegexTest, TranslatedPatternsBehaveAsInPython) {
  EXPECT_TRUE(Regex("a{,2}").fullmatch("aa"));
  EXPECT_FALSE(Regex("a{,2}").fullmatch("aaa"));
  EXPECT_TRUE(Regex("a{,}").fullmatch("aaaa"));
  EXPECT_TRUE(Regex("a{}").fullmatch("a{}"));
  // Python reads "[[:alpha:]]+" as the class "[[:alph" and then "]+".
  const auto m = Regex("[[:alpha:]]+").search("x[:alph]y");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group(), "h]");
  EXPECT_EQ(Regex(R"(\u4e2d.)").search("中文")->group(), "中文");
}

TEST(RegexTest, BadPatternThrowsWithPcreMessage) {
  for (const char* pattern : {"(abc", "[a-", "a)", "*a", "(?P<n>a)(?P=m)"}) {
    try {
      Regex re(pattern);
      ADD_FAILURE() << pattern << " compiled";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("offset"), std::string::npos) << e.what();
    }
  }
  try {
    Regex re("(abc");
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("missing closing parenthesis"), std::string::npos) << e.what();
  }
}

TEST(RegexTest, MatchOutlivesSubjectAndRegex) {
  std::optional<RegexMatch> kept;
  {
    std::string subject = "prefix " + std::string(1000, 'x') + " name=value suffix";
    Regex re(R"((?P<k>\w+)=(?P<v>\w+))");
    kept = re.search(subject);
    subject.assign(subject.size(), '#');
  }
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->group(), "name=value");
  EXPECT_EQ(kept->group("v"), "value");
  EXPECT_EQ(kept->start(), 1008u);

  // Groups reaching outside group 0 (look-ahead) are kept too.
  const auto ahead = Regex(R"(a(?=(bc)))").search("xabc");
  ASSERT_TRUE(ahead);
  EXPECT_EQ(ahead->group(), "a");
  EXPECT_EQ(ahead->group(1), "bc");
  EXPECT_EQ(ahead->end(1), 4u);
}

TEST(RegexTest, MovedRegexStillMatches) {
  Regex a("a+");
  Regex b(std::move(a));
  EXPECT_EQ(b.search("baaa")->group(), "aaa");
  Regex c("z");
  c = std::move(b);
  EXPECT_EQ(c.search("caa")->group(), "aa");
}

TEST(RegexTest, OneRegexServesManyThreads) {
  const Regex re(R"((?P<n>\d+)-(?P<w>\w+))");
  std::vector<int> wrong(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const std::string subject = std::to_string(t) + "-t" + std::to_string(t) + " ";
      std::string text;
      for (int k = 0; k < 200; ++k) text += subject;
      for (const RegexMatch& m : re.finditer(text))
        if (m.group("n") != std::to_string(t) || m.group("w") != "t" + std::to_string(t)) ++wrong[static_cast<std::size_t>(t)];
      if (re.finditer(text).size() != 200) ++wrong[static_cast<std::size_t>(t)];
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

// A pattern is compiled once for the whole process; the same text with
// other flags is another expression, and a bad one fails every time.
TEST(RegexTest, CompiledPatternsAreSharedOnlyWithTheSameFlags) {
  const std::string pattern = "^abc.$";
  const std::vector<std::tuple<unsigned, std::string, bool>> cases = {
      {Regex::NONE, "ABCD", false},          {Regex::IGNORECASE, "ABCD", true},     {Regex::NONE, "abcd", true},
      {Regex::NONE, "x\nabcd", false},       {Regex::MULTILINE, "x\nabcd", true},   {Regex::NONE, "abc\n", false},
      {Regex::DOTALL, "abc\n", true},        {Regex::IGNORECASE | Regex::MULTILINE, "x\nABCD", true},
      {Regex::BYTES, "abc\xC3\xA9", false},  {Regex::NONE, "abc\xC3\xA9", true},
  };
  // Twice over, from two threads at once, so that every case meets both a
  // fresh compile and a shared one.
  std::vector<std::string> wrong[2];
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 2; ++round)
        for (const auto& [flags, subject, matches] : cases) {
          const bool found = Regex(pattern, flags).search(subject).has_value();
          if (found != matches) wrong[t].push_back(std::to_string(flags) + ":" + subject);
        }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong[0], std::vector<std::string>{});
  EXPECT_EQ(wrong[1], std::vector<std::string>{});
  for (int round = 0; round < 2; ++round) EXPECT_THROW(Regex("(abc"), std::invalid_argument);
  // One compiled for itself alone behaves the same.
  EXPECT_TRUE(Regex(pattern, Regex::ONCE | Regex::IGNORECASE).search("ABCD"));
  EXPECT_FALSE(Regex(pattern, Regex::ONCE).search("ABCD"));
  EXPECT_THROW(Regex("(abc", Regex::ONCE), std::invalid_argument);
  const Regex named("(?P<word>b+)");
  EXPECT_EQ(Regex("(?P<word>b+)").search("abbc")->group("word"), "bb");
  EXPECT_EQ(named.search("cb")->group("word"), "b");
}

}  // namespace
}  // namespace kavrin
