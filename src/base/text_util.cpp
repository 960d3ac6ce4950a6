/*
 * Walks byte strings one UTF-8 sequence at a time and builds validation, stripping, word
 * splitting, filtering and Python-style quoting on that walk. decode_one is the shared step:
 * callers advance by the length it reports, which is at least 1 even for broken input, so their
 * loops end. Line splitting compares plain bytes instead, which works because UTF-8 uses no byte
 * below 0x80 inside a longer sequence. No state is kept between calls.
 */
#include "base/text_util.h"

#include <cstdint>

namespace kavrin {

namespace {

// One step of UTF-8 decoding. Follows the Unicode "maximal subpart" rule: on an
// ill-formed sequence, length covers only the bytes that could still have
// belonged to a valid sequence, so the byte that broke it is read again as a
// possible start. That is what Python's decoder does with errors='ignore'.
struct Decoded {
  // Set to 0 when valid is false. U+0000 gives 0 as well, so valid has to be tested before this
  // value means anything.
  char32_t cp;
  std::size_t length;
  bool valid;
};

// Needs i < s.size(), since the first byte is read unchecked. For the bytes E2 82 41 it returns
// length 2 and valid false, because 41 cannot continue the sequence; the caller then reads 41 as
// the letter A.
Decoded decode_one(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};

  std::size_t need = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // C0 and C1 are left out because they could only start overlong forms of ASCII; they end in the
  // last branch, one byte at a time.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return {0, 1, false};
  }

  std::size_t len = 1;
  for (std::size_t k = 0; k < need; ++k) {
    if (i + len >= s.size()) return {0, len, false};
    const auto b = static_cast<unsigned char>(s[i + len]);
    // Only the second byte can have a narrowed range; later ones take the full 80 to BF.
    const unsigned char min = k == 0 ? lo : 0x80;
    const unsigned char max = k == 0 ? hi : 0xBF;
    if (b < min || b > max) return {0, len, false};
    // Each continuation byte adds six bits. E2 82 AC starts with 0x2, becomes 0x82 and ends as
    // 0x20AC, the euro sign.
    cp = (cp << 6) | (b & 0x3F);
    ++len;
  }
  return {cp, len, true};
}

// Byte length of a whitespace code point at i, 0 when there is none. Invalid
// bytes are never whitespace.
std::size_t space_length_at(std::string_view s, std::size_t i) {
  const Decoded d = decode_one(s, i);
  return d.valid && is_py_space(d.cp) ? d.length : 0;
}

// Offset of the first byte of the trailing run of whitespace.
std::size_t trailing_space_start(std::string_view s) {
  // Scans forward and moves end past each sequence that is not whitespace, so whatever follows the
  // last one is the trailing run. "ab  " gives 2; empty or all-blank text gives 0.
  std::size_t end = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    const Decoded d = decode_one(s, i);
    if (!(d.valid && is_py_space(d.cp))) end = i + d.length;
    i += d.length;
  }
  return end;
}

// Returns s.size() when the whole text is whitespace, which substr accepts as the start of an
// empty rest.
std::size_t leading_space_end(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t n = space_length_at(s, i);
    if (n == 0) break;
    i += n;
  }
  return i;
}

// The text with only the sequences (valid or not) that keep accepts.
template <typename Keep>
std::string keep_code_points(std::string_view text, Keep keep) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const Decoded d = decode_one(text, i);
    // keep also gets the invalid sequences, so a predicate that looks at cp must test valid first.
    if (keep(d)) out.append(text.substr(i, d.length));
    i += d.length;
  }
  return out;
}

void append_hex(std::string& out, char prefix, std::uint32_t value, int digits) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '\\';
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hex[(value >> shift) & 0xF];
}

// Code points Python's repr() escapes because str.isprintable() is false for
// them: every assigned code point of the control, format, separator and
// private-use categories (Unicode 14, as in Python 3.11) and the
// non-characters. Other unassigned code points are kept as they are, since
// that needs the whole Unicode database.
bool is_repr_escaped(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0xA0) || cp == 0xAD) return true;
  if (cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202F)) return true;
  if ((cp >= 0x205F && cp <= 0x206F) || cp == 0x3000) return true;
  if ((cp >= 0x0600 && cp <= 0x0605) || cp == 0x061C || cp == 0x06DD || cp == 0x070F || cp == 0x08E2) return true;
  if (cp == 0x0890 || cp == 0x0891 || cp == 0x180E || cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB)) return true;
  if (cp == 0x110BD || cp == 0x110CD || (cp >= 0x13430 && cp <= 0x13438)) return true;
  if ((cp >= 0x1BCA0 && cp <= 0x1BCA3) || (cp >= 0x1D173 && cp <= 0x1D17A)) return true;
  if ((cp >= 0xE000 && cp <= 0xF8FF) || cp >= 0xF0000) return true;
  // The mask ignores the plane, so the last two code points of each one match: 0x1FFFE & 0xFFFE is
  // 0xFFFE.
  if ((cp & 0xFFFE) == 0xFFFE || (cp >= 0xFDD0 && cp <= 0xFDEF)) return true;
  return cp == 0xE0001 || (cp >= 0xE0020 && cp <= 0xE007F);
}

std::string py_str_repr(std::string_view s) {
  const bool has_single = s.find('\'') != std::string_view::npos;
  const bool has_double = s.find('"') != std::string_view::npos;
  // Double quotes are used only when the text holds a single quote and no double one: it's becomes
  // "it's". With both kinds present the single quote wins and is escaped inside.
  const char quote = has_single && !has_double ? '"' : '\'';

  std::string out(1, quote);
  std::size_t i = 0;
  while (i < s.size()) {
    const Decoded d = decode_one(s, i);
    if (!d.valid) {
      // A str cannot hold such a byte; show it the way bytes repr would.
      for (std::size_t k = 0; k < d.length; ++k) append_hex(out, 'x', static_cast<unsigned char>(s[i + k]), 2);
      i += d.length;
      continue;
    }
    const char32_t cp = d.cp;
    if (cp == static_cast<char32_t>(quote) || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (is_repr_escaped(cp)) {
      if (cp < 0x100)
        append_hex(out, 'x', cp, 2);
      else if (cp < 0x10000)
        append_hex(out, 'u', cp, 4);
      else
        append_hex(out, 'U', cp, 8);
    } else {
      out.append(s.substr(i, d.length));
    }
    i += d.length;
  }
  out += quote;
  return out;
}

}  // namespace

// Stops at the first broken sequence; empty input is valid.
bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Decoded d = decode_one(bytes, i);
    if (!d.valid) return false;
    i += d.length;
  }
  return true;
}

std::string decode_utf8_dropping(std::string_view bytes) {
  return keep_code_points(bytes, [](const Decoded& d) { return d.valid; });
}

std::string escape_control_characters(std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  auto hex_byte = [](std::string& out, unsigned char byte) {
    out += "\\x";
    out += HEX[byte >> 4];
    out += HEX[byte & 0x0f];
  };
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const Decoded d = decode_one(text, i);
    const bool control = d.valid && (d.cp < 0x20 || d.cp == 0x7f || (d.cp >= 0x80 && d.cp <= 0x9f));
    if (d.valid && !control) {
      out.append(text.substr(i, d.length));
    } else if (control && d.cp == '\n') {
      out += "\\n";
    } else if (control && d.cp == '\r') {
      out += "\\r";
    } else if (control && d.cp == '\t') {
      out += "\\t";
    } else {
      // Writes the raw bytes, not the code point, so that valid controls and broken sequences can
      // share this branch.
      for (std::size_t k = 0; k < d.length; ++k) hex_byte(out, static_cast<unsigned char>(text[i + k]));
    }
    i += d.length;
  }
  return out;
}

bool is_py_space(char32_t cp) {
  // 0x1C to 0x1F are whitespace to Python although C's isspace does not count them in the "C"
  // locale, so isspace cannot stand in for this table.
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
    case 0x1C: case 0x1D: case 0x1E: case 0x1F: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string py_strip(std::string_view text) {
  // The left side goes first. All-blank text then leaves an empty rest, and the second step has
  // nothing to cut.
  const std::size_t begin = leading_space_end(text);
  const std::string_view rest = text.substr(begin);
  return std::string(rest.substr(0, trailing_space_start(rest)));
}

std::string py_lstrip(std::string_view text) { return std::string(text.substr(leading_space_end(text))); }

std::string py_rstrip(std::string_view text) { return std::string(text.substr(0, trailing_space_start(text))); }

std::vector<std::string> py_split(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  // npos means that no word is open; otherwise this is the offset where the current word began.
  std::size_t word_start = std::string_view::npos;
  while (i < text.size()) {
    const std::size_t n = space_length_at(text, i);
    if (n > 0) {
      if (word_start != std::string_view::npos) {
        words.emplace_back(text.substr(word_start, i - word_start));
        word_start = std::string_view::npos;
      }
      i += n;
    } else {
      if (word_start == std::string_view::npos) word_start = i;
      // An invalid sequence is part of a word, and skipping it whole keeps i on a sequence
      // boundary.
      i += decode_one(text, i).length;
    }
  }
  if (word_start != std::string_view::npos) words.emplace_back(text.substr(word_start));
  return words;
}

std::string remove_whitespace(std::string_view text) {
  // Invalid bytes are kept, unlike in decode_utf8_dropping.
  return keep_code_points(text, [](const Decoded& d) { return !(d.valid && is_py_space(d.cp)); });
}

std::vector<std::string> split_universal_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\n' || c == '\r') {
      lines.emplace_back(text.substr(start, i - start));
      // A CR directly followed by LF is one line end, so "a\r\nb\rc" gives a, b and c. LF followed
      // by CR counts as two and yields an empty line between them.
      i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
      start = i;
    } else {
      ++i;
    }
  }
  // Adds a last line that has no line end. "a\n" gives one line, "\n" gives one empty line, and
  // empty text gives none.
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

bool ends_with(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  // An empty from would match at every position, and the loop would keep inserting without end.
  if (from.empty() || from == to) return;
  // The search resumes behind the inserted text, so a replacement that contains from still ends:
  // "a" to "aa" turns "aba" into "aabaa".
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::string join(const std::vector<std::string>& words, std::string_view sep) {
  std::string out;
  for (std::size_t k = 0; k < words.size(); ++k) {
    if (k > 0) out.append(sep);
    out += words[k];
  }
  return out;
}

std::string py_list_repr(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (k > 0) out += ", ";
    out += py_str_repr(items[k]);
  }
  out += ']';
  return out;
}

// Works on text and computes no number, so a literal of any length passes without overflow.
// Leading zeros stay and a plus sign is dropped: "+007" gives "007".
std::optional<std::string> py_int_literal_digits(std::string_view text) {
  const std::string stripped = py_strip(text);
  std::string_view rest = stripped;
  std::string digits;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    if (rest.front() == '-') digits += '-';
    rest.remove_prefix(1);
  }
  // True only directly after a digit. This rejects an underscore at the start, at the end or after
  // another one: "1__0" fails at its second underscore.
  bool after_digit = false;
  for (const char c : rest) {
    if (c >= '0' && c <= '9') {
      digits += c;
      after_digit = true;
    } else if (c == '_' && after_digit) {
      after_digit = false;
    } else {
      return std::nullopt;
    }
  }
  if (!after_digit) return std::nullopt;  // empty, or ends with an underscore
  return digits;
}

}  // namespace kavrin
