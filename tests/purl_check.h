/*
 * Takes a package URL apart from the outside in and stops at the first fault. purl_error drops the
 * scheme, cuts the subpath and then the qualifiers off the end, takes the type from the front and
 * the version from the back, and splits what remains into namespace and name. Each cut shortens
 * the same view, so the order of the steps decides which part a separator belongs to. Component
 * text goes through decode, which refuses a second spelling of the same bytes. Errors travel as
 * text, and an empty string means success.
 */
#pragma once
// A strict reader of package URLs, written apart from the code that builds
// them, so that a test can check every purl a scan writes: canonical
// percent-encoding, sorted unique qualifiers, and the namespace rules of the
// maven, deb and rpm types.
#include <cctype>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavrin::test {

struct ParsedPurl {
  std::string type;
  std::vector<std::string> namespace_;  // decoded segments
  std::string name;                     // decoded
  std::string version;                  // decoded, empty when absent
  std::vector<std::pair<std::string, std::string>> qualifiers;  // decoded values
  // Kept as written, with its escapes; purl_error decodes the segments only to check them.
  std::string subpath;
};

namespace purl_detail {

// Taking unsigned char keeps isalnum defined for bytes from 0x80 up, which a negative char would
// not.
inline bool unreserved(unsigned char c) {
  return std::isalnum(c) != 0 || c == '.' || c == '-' || c == '_' || c == '~';
}

inline int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // lower-case digits are not canonical
}

inline bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t follow = 0;
    // The lead byte fixes how many bytes follow. Stray continuation bytes (0x80 to 0xBF) and 0xC0
    // or 0xC1, which could only start overlong forms, end in the final else.
    if (c < 0x80)
      follow = 0;
    else if (c >= 0xC2 && c <= 0xDF)
      follow = 1;
    else if (c >= 0xE0 && c <= 0xEF)
      follow = 2;
    else if (c >= 0xF0 && c <= 0xF4)
      follow = 3;
    else
      return false;
    // i + follow is the index of the sequence's last byte, so it must lie inside s: a lone 0xC3
    // gives 0 + 1 >= 1 and is refused.
    if (i + follow >= s.size() && follow > 0) return false;
    for (std::size_t k = 1; k <= follow; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
    i += follow + 1;
  }
  return true;
}

// One component's text, decoded; an error text when it is not canonical.
inline std::string decode(std::string_view text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      // Both digits must exist before they are read: "%4" has size 2, and 0 + 2 >= 2 refuses it.
      if (i + 2 >= text.size()) return "truncated escape in '" + std::string(text) + "'";
      const int hi = hex(text[i + 1]);
      const int lo = hex(text[i + 2]);
      if (hi < 0 || lo < 0) return "bad escape in '" + std::string(text) + "'";
      const auto byte = static_cast<unsigned char>(hi * 16 + lo);
      // Characters that may stand raw must do so: "%41" is 4 * 16 + 1 = 65, an 'A', and is
      // refused, while "%2F" gives 47, a '/', and passes.
      if (unreserved(byte) || byte == ':') return "needless escape in '" + std::string(text) + "'";
      out += static_cast<char>(byte);
      i += 2;
    } else if (unreserved(c) || c == ':') {
      out += static_cast<char>(c);
    } else {
      return "raw character '" + std::string(1, static_cast<char>(c)) + "' in '" + std::string(text) + "'";
    }
  }
  // Checked on the whole result because one character can span several escapes, as in "%C3%A9".
  if (!valid_utf8(out)) return "not UTF-8 once decoded: '" + std::string(text) + "'";
  return {};
}

// Yields at least one part, even for empty text, and keeps empty parts: "a//b" gives "a", "" and
// "b". The parts are views into text, which must outlive them.
inline std::vector<std::string_view> split(std::string_view text, char at) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(at, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

inline bool lower_text(std::string_view s) {
  for (const char c : s)
    if (c >= 'A' && c <= 'Z') return false;
  return true;
}

}  // namespace purl_detail

// Empty when text is a canonical package URL; otherwise what is wrong.
inline std::string purl_error(std::string_view text, ParsedPurl* parsed = nullptr) {
  using namespace purl_detail;
  ParsedPurl p;
  if (text.substr(0, 4) != "pkg:") return "no pkg: scheme";
  std::string_view rest = text.substr(4);
  if (!rest.empty() && rest.front() == '/') return "slashes after the scheme";

  // Cut before looking for '?', so that a '?' behind the '#' counts as subpath text, where decode
  // refuses it.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    const std::string_view subpath = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
    for (const std::string_view segment : split(subpath, '/')) {
      std::string decoded;
      // Comparing the raw text is enough for the dots, since decode refuses "%2E" as needless. A
      // bare trailing '#' also fails here, as one empty segment.
      if (segment.empty() || segment == "." || segment == "..") return "bad subpath segment";
      if (std::string e = decode(segment, decoded); !e.empty()) return "subpath: " + e;
    }
    p.subpath = subpath;
  }
  if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    const std::string_view qualifiers = rest.substr(question + 1);
    rest = rest.substr(0, question);
    if (qualifiers.empty()) return "empty qualifiers";
    for (const std::string_view pair : split(qualifiers, '&')) {
      // The first '=' ends the key; another one in the value must be written "%3D", or decode
      // refuses it.
      const std::size_t eq = pair.find('=');
      if (eq == std::string_view::npos || eq == 0) return "qualifier without key or '='";
      const std::string_view key = pair.substr(0, eq);
      if (!(key.front() >= 'a' && key.front() <= 'z')) return "qualifier key must start with a lower-case letter";
      for (const char c : key)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_'))
          return "bad qualifier key '" + std::string(key) + "'";
      std::string value;
      if (pair.size() == eq + 1) return "empty qualifier value";
      if (std::string e = decode(pair.substr(eq + 1), value); !e.empty()) return "qualifier: " + e;
      // Comparing with the previous key alone is enough: keys must strictly rise, so a repeat
      // anywhere breaks the order.
      if (!p.qualifiers.empty() && p.qualifiers.back().first >= key) return "qualifiers not sorted or repeated";
      p.qualifiers.emplace_back(std::string(key), value);
    }
  }
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return "no type";
  p.type = rest.substr(0, slash);
  if (p.type.empty() || !(p.type.front() >= 'a' && p.type.front() <= 'z')) return "bad type";
  for (const char c : p.type)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-')) return "bad type";
  rest = rest.substr(slash + 1);
  // The last '@' starts the version. An '@' in a namespace or name must be "%40": in "npm/@x/y"
  // the version would be "x/y", and its raw '/' is refused.
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
    if (at + 1 == rest.size()) return "empty version";
    if (std::string e = decode(rest.substr(at + 1), p.version); !e.empty()) return "version: " + e;
    rest = rest.substr(0, at);
  }
  std::vector<std::string_view> segments = split(rest, '/');
  for (const std::string_view segment : segments)
    if (segment.empty()) return "empty namespace segment or name";
  if (std::string e = decode(segments.back(), p.name); !e.empty()) return "name: " + e;
  segments.pop_back();
  for (const std::string_view segment : segments) {
    std::string decoded;
    if (std::string e = decode(segment, decoded); !e.empty()) return "namespace: " + e;
    p.namespace_.push_back(std::move(decoded));
  }

  // The types this tool writes.
  if (p.type == "maven") {
    // A group is optional here, and its dots stay inside one segment, as in "org.apache.maven".
    if (p.namespace_.size() > 1) return "maven: the group is one segment";
    for (const std::string& group : p.namespace_)
      for (const char c : group)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_'))
          return "maven: '" + group + "' is no group id";
  } else if (p.type == "deb" || p.type == "rpm") {
    if (p.namespace_.size() != 1) return p.type + ": the vendor is required";
    if (!lower_text(p.namespace_.front())) return p.type + ": the vendor is lower case";
    if (p.type == "deb" && !lower_text(p.name)) return "deb: the name is lower case";
  }
  // Reached only on success, so the caller's object is untouched after an error.
  if (parsed) *parsed = std::move(p);
  return {};
}

}  // namespace kavrin::test
