#include "collector/java/classfile/jni_name.h"

#include <cstdint>
#include <cstdio>

namespace kavrin {

namespace {

// The next code point of UTF-8 text, advancing at. A stray byte stands for itself.
std::uint32_t next_code_point(std::string_view text, std::size_t& at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(at);
  std::size_t length = 1;
  std::uint32_t value = lead;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
  }
  if (length > 1) {
    if (at + length > text.size()) length = 1;
    for (std::size_t k = 1; k < length; ++k)
      if ((byte(at + k) & 0xC0) != 0x80) length = 1;
    if (length == 1) {
      value = lead;
    } else {
      for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (byte(at + k) & 0x3F);
    }
  }
  at += length;
  return value;
}

void append_unit(std::string& out, std::uint32_t unit) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "_0%04x", static_cast<unsigned>(unit & 0xFFFF));
  out += hex;
}

}  // namespace

std::string jni_mangle(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::uint32_t c = next_code_point(text, at);
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      out += static_cast<char>(c);
    } else if (c == '/') {
      out += '_';
    } else if (c == '_') {
      out += "_1";
    } else if (c == ';') {
      out += "_2";
    } else if (c == '[') {
      out += "_3";
    } else if (c > 0xFFFF) {
      const std::uint32_t v = c - 0x10000;
      append_unit(out, 0xD800 + (v >> 10));
      append_unit(out, 0xDC00 + (v & 0x3FF));
    } else {
      append_unit(out, c);
    }
  }
  return out;
}

std::string jni_short_name(std::string_view class_name, std::string_view method) {
  return "Java_" + jni_mangle(class_name) + "_" + jni_mangle(method);
}

std::string jni_long_name(std::string_view class_name, std::string_view method, std::string_view descriptor) {
  std::string_view arguments;
  const std::size_t open = descriptor.find('(');
  const std::size_t close = descriptor.find(')');
  if (open != std::string_view::npos && close != std::string_view::npos && open < close)
    arguments = descriptor.substr(open + 1, close - open - 1);
  return jni_short_name(class_name, method) + "__" + jni_mangle(arguments);
}

}  // namespace kavrin
