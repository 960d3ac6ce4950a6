#include "format/kavrin_json/json_writer.h"

#include <algorithm>
#include <vector>

namespace kavrin {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

void append_u_escape(unsigned unit, std::string& out) {
  out += "\\u";
  out += hex_digits[(unit >> 12) & 0xf];
  out += hex_digits[(unit >> 8) & 0xf];
  out += hex_digits[(unit >> 4) & 0xf];
  out += hex_digits[unit & 0xf];
}

// Length of the valid UTF-8 sequence at text[i], and its code point; 0 when invalid.
std::size_t utf8_sequence(std::string_view text, std::size_t i, char32_t& cp) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b0 = byte(i);
  std::size_t len = 0;
  char32_t min = 0;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  } else if ((b0 & 0xe0) == 0xc0) {
    len = 2, cp = b0 & 0x1f, min = 0x80;
  } else if ((b0 & 0xf0) == 0xe0) {
    len = 3, cp = b0 & 0x0f, min = 0x800;
  } else if ((b0 & 0xf8) == 0xf0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > text.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3f);
  }
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return len;
}

void newline(const JsonStyle& style, int depth, std::string& out) {
  out += '\n';
  out.append(static_cast<std::size_t>(style.indent * depth), ' ');
}

void write_value(const nlohmann::ordered_json& value, const JsonStyle& style, int depth, std::string& out);

void write_object(const nlohmann::ordered_json& value, const JsonStyle& style, int depth, std::string& out) {
  if (value.empty()) {
    out += "{}";
    return;
  }
  std::vector<const std::pair<const std::string, nlohmann::ordered_json>*> members;
  members.reserve(value.size());
  for (const auto& member : value.get_ref<const nlohmann::ordered_json::object_t&>()) members.push_back(&member);
  if (style.sort_keys)
    std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  out += '{';
  bool first = true;
  for (const auto* member : members) {
    if (!first) out += style.indent < 0 ? ", " : ",";
    first = false;
    if (style.indent >= 0) newline(style, depth + 1, out);
    append_json_string(member->first, style.ensure_ascii, out);
    out += ": ";
    write_value(member->second, style, depth + 1, out);
  }
  if (style.indent >= 0) newline(style, depth, out);
  out += '}';
}

void write_array(const nlohmann::ordered_json& value, const JsonStyle& style, int depth, std::string& out) {
  if (value.empty()) {
    out += "[]";
    return;
  }
  out += '[';
  bool first = true;
  for (const auto& element : value) {
    if (!first) out += style.indent < 0 ? ", " : ",";
    first = false;
    if (style.indent >= 0) newline(style, depth + 1, out);
    write_value(element, style, depth + 1, out);
  }
  if (style.indent >= 0) newline(style, depth, out);
  out += ']';
}

void write_value(const nlohmann::ordered_json& value, const JsonStyle& style, int depth, std::string& out) {
  switch (value.type()) {
    case nlohmann::json::value_t::object:
      write_object(value, style, depth, out);
      break;
    case nlohmann::json::value_t::array:
      write_array(value, style, depth, out);
      break;
    case nlohmann::json::value_t::string:
      append_json_string(value.get_ref<const std::string&>(), style.ensure_ascii, out);
      break;
    case nlohmann::json::value_t::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      break;
    case nlohmann::json::value_t::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      break;
    case nlohmann::json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      break;
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      out += "null";
      break;
    default:
      out += value.dump();  // floating point and binary: never in our documents
      break;
  }
}

}  // namespace

void append_json_string(std::string_view text, bool ensure_ascii, std::string& out) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      // Runs of plain ASCII go in one piece.
      std::size_t j = i + 1;
      while (j < text.size()) {
        unsigned char d = static_cast<unsigned char>(text[j]);
        if (d < 0x20 || d >= 0x7f || d == '"' || d == '\\') break;
        ++j;
      }
      out.append(text.substr(i, j - i));
      i = j;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; ++i; continue;
      case '\\': out += "\\\\"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      case '\b': out += "\\b"; ++i; continue;
      case '\f': out += "\\f"; ++i; continue;
      default: break;
    }
    if (c < 0x20) {
      append_u_escape(c, out);
      ++i;
      continue;
    }
    if (c == 0x7f) {
      if (ensure_ascii) append_u_escape(c, out);
      else out += static_cast<char>(c);
      ++i;
      continue;
    }
    char32_t cp = 0;
    std::size_t len = utf8_sequence(text, i, cp);
    if (len == 0) {
      cp = 0xfffd;
      len = 1;
      if (!ensure_ascii) {
        out += "\xef\xbf\xbd";
        i += len;
        continue;
      }
    } else if (!ensure_ascii) {
      out.append(text.substr(i, len));
      i += len;
      continue;
    }
    if (cp >= 0x10000) {
      char32_t v = cp - 0x10000;
      append_u_escape(0xd800 + static_cast<unsigned>(v >> 10), out);
      append_u_escape(0xdc00 + static_cast<unsigned>(v & 0x3ff), out);
    } else {
      append_u_escape(static_cast<unsigned>(cp), out);
    }
    i += len;
  }
  out += '"';
}

void dump_json(const nlohmann::ordered_json& value, const JsonStyle& style, std::string& out) {
  write_value(value, style, 0, out);
}

std::string dump_json(const nlohmann::ordered_json& value, const JsonStyle& style) {
  std::string out;
  dump_json(value, style, out);
  return out;
}

}  // namespace kavrin
