#pragma once
// XML reader of the profile scanners: the element tree with the lines on
// which each element's tags begin. Entity declarations are refused, so a
// hostile file can neither expand entities nor reach outside files.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavrin {

struct XmlElement {
  std::string tag;  // local name, without its namespace
  // In document order; a namespaced attribute is named {uri}local.
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string text;  // text before the first child (entities resolved)
  std::size_t start_line_number = 0;  // 1-based line where the start tag begins
  std::size_t start_tag_end_line = 0;  // line where the start tag ends
  std::size_t end_line_number = 0;     // line where the end tag begins (an empty tag: its own line)
  std::vector<std::size_t> children;   // indexes into XmlDocument::elements

  const std::string* attribute(std::string_view name) const;
};

struct XmlDocument {
  // Document order; the root is element 0.
  std::vector<XmlElement> elements;
  const XmlElement& root() const { return elements.front(); }
};

class XMLLineNumberParser {
 public:
  // The tree of the text, or nothing with the parser's message in error.
  static std::optional<XmlDocument> parse(std::string_view text, std::string& error);
  // The same for a file of UTF-8 text (at most MAX_PROFILE_FILE_SIZE bytes);
  // a file that cannot be read is an error too.
  static std::optional<XmlDocument> parse_file(const std::string& path, std::string& error);
};

}  // namespace kavrin
