/*
 * Pins the exact text that dump_json and append_json_string produce: layout and key order in three
 * styles, escaping with and without ASCII-only output, and the sort order of keys. Expected texts
 * are spelled out whole, so a changed space or separator fails a test.
 */
#include "format/kavrin_json/json_writer.h"

#include <gtest/gtest.h>

namespace kavrin {
namespace {

using nlohmann::ordered_json;

TEST(JsonWriter, ThreeStyles) {
  // ordered_json remembers insertion order, so the keys go in as b, a, c, d, and z before y inside
  // d. Sorted output therefore proves that the writer sorts, nested objects included.
  ordered_json value = ordered_json::object();
  value["b"] = ordered_json::array({1, "x"});
  value["a"] = ordered_json::object();
  value["c"] = ordered_json::array();
  value["d"] = ordered_json::object({{"z", -5}, {"y", true}});
  EXPECT_EQ(dump_json(value, FORMATTED_JSON),
            "{\n  \"a\": {},\n  \"b\": [\n    1,\n    \"x\"\n  ],\n  \"c\": [],\n  \"d\": {\n    \"y\": true,\n"
            "    \"z\": -5\n  }\n}");
  EXPECT_EQ(dump_json(value, COMPACT_JSON), "{\"a\": {}, \"b\": [1, \"x\"], \"c\": [], \"d\": {\"y\": true, \"z\": -5}}");
  // Keys in insertion order for the one-line files.
  EXPECT_EQ(dump_json(value, ASCII_LINE_JSON), "{\"b\": [1, \"x\"], \"a\": {}, \"c\": [], \"d\": {\"z\": -5, \"y\": true}}");
}

TEST(JsonWriter, StringEscapes) {
  struct Case {
    std::string in;
    std::string utf8;   // ensure_ascii off
    std::string ascii;  // ensure_ascii on
  };
  // Code points above U+FFFF need a surrogate pair in ASCII form: 0x1F600 - 0x10000 = 0xF600,
  // giving d800 + 0x3d and dc00 + 0x200. An encoded surrogate such as ed a0 80 yields one U+FFFD
  // per byte.
  const std::vector<Case> cases = {
      {"plain", "\"plain\"", "\"plain\""},
      {"q\"b\\s/", "\"q\\\"b\\\\s/\"", "\"q\\\"b\\\\s/\""},
      {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\"", "\"\\n\\r\\t\\b\\f\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\"", "\"\\u0001\\u001f\""},
      {std::string(1, '\0'), "\"\\u0000\"", "\"\\u0000\""},
      {"\x7f", "\"\x7f\"", "\"\\u007f\""},
      {"数据", "\"数据\"", "\"\\u6570\\u636e\""},
      {"é", "\"é\"", "\"\\u00e9\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\"", "\"\\ud83d\\ude00\""},
      // Bytes that are not UTF-8 cannot stand in JSON text.
      {"a\xff" "b", "\"a\xef\xbf\xbd" "b\"", "\"a\\ufffdb\""},
      {"\xc3", "\"\xef\xbf\xbd\"", "\"\\ufffd\""},
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"", "\"\\ufffd\\ufffd\\ufffd\""},
  };
  for (const auto& c : cases) {
    std::string utf8, ascii;
    append_json_string(c.in, false, utf8);
    append_json_string(c.in, true, ascii);
    EXPECT_EQ(utf8, c.utf8) << c.in;
    EXPECT_EQ(ascii, c.ascii) << c.in;
    // Whatever came in, a parser reads the result.
    EXPECT_TRUE(nlohmann::json::accept(utf8)) << c.in;
  }
}

TEST(JsonWriter, KeysSortByCodePoint) {
  // Capitals sort before the underscore and small letters: "aB" precedes "a_b" because 0x42 <
  // 0x5f.
  ordered_json value = ordered_json::object({{"b", 1}, {"B", 2}, {"é", 3}, {"a_b", 4}, {"aB", 5}});
  EXPECT_EQ(dump_json(value, COMPACT_JSON), "{\"B\": 2, \"aB\": 5, \"a_b\": 4, \"b\": 1, \"é\": 3}");
}

}  // namespace
}  // namespace kavrin
