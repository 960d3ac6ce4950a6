#pragma once
// Text helpers with Python's str semantics, since the formats we read were
// defined in those terms (strip, split, isspace on Unicode text).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrin {

bool is_valid_utf8(std::string_view bytes);
// "Decode dropping undecodable bytes": keeps every valid UTF-8 sequence.
std::string decode_utf8_dropping(std::string_view bytes);

// Python str.isspace() for one code point.
bool is_py_space(char32_t cp);
// str.strip() / lstrip() / rstrip() without arguments (valid UTF-8 input).
std::string py_strip(std::string_view text);
std::string py_lstrip(std::string_view text);
std::string py_rstrip(std::string_view text);
// str.split() without arguments: runs of whitespace, no empty words.
std::vector<std::string> py_split(std::string_view text);
// Every whitespace code point removed.
std::string remove_whitespace(std::string_view text);

// The digits of a Python int() literal: blanks around, an optional sign,
// digits with single underscores between them ("-1_000" gives "-1000");
// none for anything else.
std::optional<std::string> py_int_literal_digits(std::string_view text);
// Lines as a text file in universal-newline mode yields them: split at
// "\n", "\r\n" and "\r"; the line ends are dropped; no empty last line for a
// trailing line end.
std::vector<std::string> split_universal_lines(std::string_view text);

// The text as it may be shown on a terminal or written into a log line: no
// byte of it can end the line, move the cursor or start an escape sequence.
// LF, CR and TAB become \n, \r and \t; every other C0 control, DEL, the C1
// controls U+0080..U+009F and each byte of an invalid UTF-8 sequence become
// \xNN, one per byte, in lower-case hex (ESC is \x1b, U+0085 is \xc2\x85).
// A backslash stays as it is, so Windows paths read as written; the exact
// text is in the reports.
std::string escape_control_characters(std::string_view text);

bool starts_with(std::string_view text, std::string_view prefix);
bool ends_with(std::string_view text, std::string_view suffix);
// Every occurrence of from in text replaced by to, left to right; a
// replacement is never searched again.
void replace_all(std::string& text, const std::string& from, const std::string& to);
std::string join(const std::vector<std::string>& words, std::string_view sep);
// Python repr() of a list of texts: ['a', 'b'] (quotes chosen as Python does).
std::string py_list_repr(const std::vector<std::string>& items);

}  // namespace kavrin
