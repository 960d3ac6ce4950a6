/*
 * Joins the parts of a package URL from left to right; the type and the qualifier keys go in as
 * given, the rest through the byte-wise encoder.
 */
#include "base/purl.h"

#include <algorithm>

namespace kavrin {

std::string purl_encode(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Unsigned, so that bytes from 0x80 up cannot give a negative index into digits.
  for (const unsigned char c : text) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '-' || c == '_' || c == '~' || c == ':';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 0xf];
    }
  }
  return out;
}

std::string make_purl(std::string_view type, std::string_view namespace_, std::string_view name,
                      std::string_view version, PurlQualifiers qualifiers) {
  if (name.empty()) return {};
  std::string purl = "pkg:";
  purl += type;
  purl += '/';
  if (!namespace_.empty()) purl += purl_encode(namespace_) + "/";
  purl += purl_encode(name);
  if (!version.empty()) purl += "@" + purl_encode(version);
  // Sorts the by-value parameter; equal keys keep the order they were given in.
  std::stable_sort(qualifiers.begin(), qualifiers.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Becomes '&' only once a qualifier is written, so skipped empty values never cost the '?'.
  char separator = '?';
  for (const auto& [key, value] : qualifiers) {
    if (value.empty()) continue;
    purl += separator;
    purl += key + "=" + purl_encode(value);
    separator = '&';
  }
  return purl;
}

}  // namespace kavrin
