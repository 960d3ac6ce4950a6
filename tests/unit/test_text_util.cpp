#include "base/text_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavrin {
namespace {

using Words = std::vector<std::string>;

// Expectations taken from Python 3.11.
TEST(TextUtilTest, PySpaceIsExactlyPythonsSet) {
  const std::vector<char32_t> spaces = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x1C,   0x1D,   0x1E,   0x1F,
                                        0x20,   0x85,   0xA0,   0x1680, 0x2000, 0x2005, 0x200A, 0x2028, 0x2029,
                                        0x202F, 0x205F, 0x3000};
  for (const char32_t cp : spaces) EXPECT_TRUE(is_py_space(cp)) << std::hex << static_cast<unsigned>(cp);

  // Neighbours and look-alikes that Python does not count as whitespace.
  const std::vector<char32_t> others = {0x00,   0x08,   0x0E,   0x1B,   0x21,   'a',    0x84,   0x86,
                                        0x9F,   0xA1,   0x180E, 0x1FFF, 0x200B, 0x200C, 0x2027, 0x202A,
                                        0x205E, 0x2060, 0x2FFF, 0x3001, 0xFEFF, 0x10FFFF};
  for (const char32_t cp : others) EXPECT_FALSE(is_py_space(cp)) << std::hex << static_cast<unsigned>(cp);
}

TEST(TextUtilTest, StripAndSplitFollowPython) {
  struct Case {
    std::string text, strip, lstrip, rstrip;
    Words split;
  };
  const std::vector<Case> cases = {
      {"", "", "", "", {}},
      {"  a b  ", "a b", "a b  ", "  a b", {"a", "b"}},
      {"\t\n\v\f\r\x1c\x1d\x1e\x1fx\x1f", "x", "x\x1f", "\t\n\v\f\r\x1c\x1d\x1e\x1fx", {"x"}},
      {"\u3000全角\u3000", "全角", "全角\u3000", "\u3000全角", {"全角"}},
      {"\u00a0a\u2000\u200a", "a", "a\u2000\u200a", "\u00a0a", {"a"}},
      // U+200B is not whitespace to Python.
      {"\u200bx\u200b", "\u200bx\u200b", "\u200bx\u200b", "\u200bx\u200b", {"\u200bx\u200b"}},
      {"\u0085x\u2028\u2029", "x", "x\u2028\u2029", "\u0085x", {"x"}},
      {"a\u202f", "a", "a\u202f", "a", {"a"}},
      {"\u205fb", "b", "b", "\u205fb", {"b"}},
      {"one\u1680two\n\nthree ", "one\u1680two\n\nthree", "one\u1680two\n\nthree ", "one\u1680two\n\nthree",
       {"one", "two", "three"}},
      {" \t\n ", "", "", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(py_strip(c.text), c.strip);
    EXPECT_EQ(py_lstrip(c.text), c.lstrip);
    EXPECT_EQ(py_rstrip(c.text), c.rstrip);
    EXPECT_EQ(py_split(c.text), c.split);
  }
}

TEST(TextUtilTest, RemoveWhitespaceDropsEveryWhitespaceCodePoint) {
  EXPECT_EQ(remove_whitespace(" a\tb\u3000c\u00a0d\u2029e\u200bf\n"), "abcde\u200bf");
  EXPECT_EQ(remove_whitespace(""), "");
  EXPECT_EQ(remove_whitespace("中 文"), "中文");
}

TEST(TextUtilTest, Utf8ValidityIsStrict) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"", true},
      {"plain ascii", true},
      {"中文", true},
      {"\xf0\x9f\x98\x80", true},       // U+1F600
      {"\xf4\x8f\xbf\xbf", true},       // U+10FFFF, the last code point
      {"\xed\x9f\xbf", true},           // U+D7FF, just below the surrogates
      {"\xc0\xaf", false},              // overlong "/"
      {"\xe0\x80\xaf", false},          // overlong, three bytes
      {"\xf0\x80\x80\xaf", false},      // overlong, four bytes
      {"\xed\xa0\x80", false},          // surrogate U+D800
      {"\xed\xbf\xbf", false},          // surrogate U+DFFF
      {"\xf4\x90\x80\x80", false},      // U+110000
      {"\xf5\x80\x80\x80", false},      // lead byte past the range
      {"\xff", false},
      {"\x80", false},                  // lone continuation
      {"\xe4\xb8", false},              // cut short
      {"a\xe4\xb8" "a", false},         // cut short inside text
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(TextUtilTest, DecodeDroppingKeepsValidTextAfterBrokenSequences) {
  // bytes.decode('utf-8', 'ignore') in Python 3.11.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abc", "abc"},
      {"\xff" "10.1.2.3", "10.1.2.3"},
      {"a\xe4\xb8" "b", "ab"},
      {"\xe4\xb8\xad", "中"},
      {"\xed\xa0\x80x", "x"},
      {"\xc0\xafz", "z"},
      {"\xf4\x90\x80\x80q", "q"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"\xe0\x80\x80", ""},
      {"\xc2", ""},
      {"\x80\x80" "a", "a"},
      // The byte that breaks a sequence is read again as a start.
      {"\xe4" "A", "A"},
      {"\xe4\xb8" "\xe4\xb8\xad", "中"},
      {"\xf0\x9f\x98" "A", "A"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(decode_utf8_dropping(in), out) << testing::PrintToString(in);
}

TEST(TextUtilTest, UniversalLinesSplitAtEveryLineEnd) {
  const std::vector<std::pair<std::string, Words>> cases = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\r\r\nb", {"a", "", "b"}},
      {"\n\n", {"", ""}},
      {"a\n\r\nb\n\n", {"a", "", "b", ""}},
      {"x\x0by\x0cz", {"x\x0by\x0cz"}},  // only \n and \r end lines
  };
  for (const auto& [text, lines] : cases) EXPECT_EQ(split_universal_lines(text), lines) << testing::PrintToString(text);
}

TEST(TextUtilTest, AffixesAndJoin) {
  EXPECT_TRUE(starts_with("kavrin_log", "kavrin_"));
  EXPECT_FALSE(starts_with("kav", "kavrin"));
  EXPECT_TRUE(starts_with("x", ""));
  EXPECT_TRUE(ends_with("a.log", ".log"));
  EXPECT_FALSE(ends_with("a.log", ".txt"));
  EXPECT_FALSE(ends_with("g", "log"));

  EXPECT_EQ(join({}, ", "), "");
  EXPECT_EQ(join({"a"}, ", "), "a");
  EXPECT_EQ(join({"a", "", "c"}, ", "), "a, , c");
}

TEST(TextUtilTest, ListReprMatchesPython) {
  // repr() of a list of str in Python 3.11.
  const std::vector<std::pair<Words, std::string>> cases = {
      {{}, "[]"},
      {{"a"}, "['a']"},
      {{"a", "b"}, "['a', 'b']"},
      {{""}, "['']"},
      {{"it's"}, "[\"it's\"]"},
      {{"say \"hi\""}, "['say \"hi\"']"},
      {{"both ' and \""}, "['both \\' and \"']"},
      {{"back\\slash"}, "['back\\\\slash']"},
      {{"tab\tnl\nrc\r"}, "['tab\\tnl\\nrc\\r']"},
      {{std::string("\x00\x1f\x7f", 3)}, "['\\x00\\x1f\\x7f']"},
      {{"中文"}, "['中文']"},
      {{"é"}, "['é']"},
      {{"\u00a0\u0085\u00ad"}, "['\\xa0\\x85\\xad']"},
      {{"\u2028\u3000"}, "['\\u2028\\u3000']"},
      {{"\U000f0000"}, "['\\U000f0000']"},
      {{"\ufeff"}, "['\\ufeff']"},
      {{"x", "it's", "\"q\""}, "['x', \"it's\", '\"q\"']"},
  };
  for (const auto& [items, repr] : cases) EXPECT_EQ(py_list_repr(items), repr);
}

TEST(TextUtilTest, ControlCharactersAreEscapedOneByteAtATime) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"plain /opt/app.jar", "plain /opt/app.jar"},
      {"a\n[2027-01-01 00:00:00,000] [INFO] forged", "a\\n[2027-01-01 00:00:00,000] [INFO] forged"},
      {"cr\rlf\ntab\t", "cr\\rlf\\ntab\\t"},
      {"\x1b[2J\x1b]0;title\a", "\\x1b[2J\\x1b]0;title\\x07"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
      // C1 controls are shown as the bytes of their UTF-8 form.
      {"next\xc2\x85line \xc2\x9b" "2J", "next\\xc2\\x85line \\xc2\\x9b2J"},
      // Invalid UTF-8: every byte of a broken sequence, then the rest as it is.
      {"caf\xe9", "caf\\xe9"},
      {"\xff\xfe", "\\xff\\xfe"},
      {"\xe2\x82" "x", "\\xe2\\x82x"},
      {"\xc0\xaf", "\\xc0\\xaf"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // a surrogate
      // Printable text beyond ASCII stays, U+00A0 included; a backslash stays.
      {"\xc2\xa0 caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80", "\xc2\xa0 caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80"},
      {"C:\\Program Files\\x1b", "C:\\Program Files\\x1b"},
  };
  for (const auto& [text, shown] : cases) {
    const std::string escaped = escape_control_characters(text);
    EXPECT_EQ(escaped, shown) << shown;
    // Whatever came in, nothing that moves the cursor or ends a line goes out.
    for (const char c : escaped) {
      const auto byte = static_cast<unsigned char>(c);
      EXPECT_FALSE(byte < 0x20 || byte == 0x7f) << shown;
    }
    EXPECT_TRUE(is_valid_utf8(escaped)) << shown;
  }
}

}  // namespace
}  // namespace kavrin
