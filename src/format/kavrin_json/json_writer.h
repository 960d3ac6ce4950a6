#pragma once
// The one JSON writer for the exact texts the reports need; no library
// prints these byte for byte.
#include <nlohmann/json.hpp>
#include <string>

namespace kavrin {

struct JsonStyle {
  bool sort_keys = true;      // keys of every object in code-point order
  int indent = -1;            // -1: one line with ", " and ": "; n: n blanks per level
  bool ensure_ascii = false;  // every non-ASCII character as a lower-case \u sequence
};

// Sorted keys, two blanks per level, UTF-8 as it is: the document text.
inline constexpr JsonStyle FORMATTED_JSON{true, 2, false};
// Sorted keys on one line.
inline constexpr JsonStyle COMPACT_JSON{true, -1, false};
// Keys in their own order, one line, ASCII only: the small one-line files.
inline constexpr JsonStyle ASCII_LINE_JSON{false, -1, true};

std::string dump_json(const nlohmann::ordered_json& value, const JsonStyle& style);
void dump_json(const nlohmann::ordered_json& value, const JsonStyle& style, std::string& out);
// A JSON string literal of the text, quotes included. Bytes that are not
// valid UTF-8 become U+FFFD, so the output is always valid JSON.
void append_json_string(std::string_view text, bool ensure_ascii, std::string& out);

}  // namespace kavrin
