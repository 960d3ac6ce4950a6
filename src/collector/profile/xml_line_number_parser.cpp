#include "collector/profile/xml_line_number_parser.h"

#include <expat.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <memory>

#include "collector/profile/profile_files.h"

namespace kavrin {

namespace {

constexpr char NAMESPACE_SEPARATOR = '}';

struct ParserDeleter {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};
using ParserPtr = std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserDeleter>;

struct Builder {
  XML_Parser parser = nullptr;
  std::string_view input;
  XmlDocument document;
  std::vector<std::size_t> open;
  bool entity_refused = false;
};

std::size_t current_line(XML_Parser parser) { return static_cast<std::size_t>(XML_GetCurrentLineNumber(parser)); }

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto* builder = static_cast<Builder*>(data);
  XmlElement element;
  const std::string_view qualified = name;
  const std::size_t cut = qualified.rfind(NAMESPACE_SEPARATOR);
  element.tag = std::string(cut == std::string_view::npos ? qualified : qualified.substr(cut + 1));
  for (std::size_t i = 0; attributes[i] != nullptr; i += 2) {
    std::string attribute = attributes[i];
    if (attribute.find(NAMESPACE_SEPARATOR) != std::string::npos) attribute.insert(0, 1, '{');
    element.attributes.emplace_back(std::move(attribute), attributes[i + 1]);
  }
  element.start_line_number = current_line(builder->parser);
  element.start_tag_end_line = element.start_line_number;
  // The start tag's own bytes tell on which line it ends.
  const XML_Index at = XML_GetCurrentByteIndex(builder->parser);
  const int count = XML_GetCurrentByteCount(builder->parser);
  if (at >= 0 && count > 0 && static_cast<std::size_t>(at) + static_cast<std::size_t>(count) <= builder->input.size()) {
    const std::string_view tag = builder->input.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(count));
    element.start_tag_end_line += static_cast<std::size_t>(std::count(tag.begin(), tag.end(), '\n'));
  }
  const std::size_t index = builder->document.elements.size();
  if (!builder->open.empty()) builder->document.elements[builder->open.back()].children.push_back(index);
  builder->document.elements.push_back(std::move(element));
  builder->open.push_back(index);
}

void XMLCALL on_end(void* data, const XML_Char* /*name*/) {
  auto* builder = static_cast<Builder*>(data);
  builder->document.elements[builder->open.back()].end_line_number = current_line(builder->parser);
  builder->open.pop_back();
}

void XMLCALL on_text(void* data, const XML_Char* text, int length) {
  auto* builder = static_cast<Builder*>(data);
  if (builder->open.empty()) return;
  XmlElement& element = builder->document.elements[builder->open.back()];
  if (element.children.empty()) element.text.append(text, static_cast<std::size_t>(length));
}

void XMLCALL on_entity_declaration(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                   const XML_Char*, const XML_Char*, const XML_Char*) {
  auto* builder = static_cast<Builder*>(data);
  builder->entity_refused = true;
  XML_StopParser(builder->parser, XML_FALSE);
}

}  // namespace

const std::string* XmlElement::attribute(std::string_view name) const {
  for (const auto& [key, value] : attributes)
    if (key == name) return &value;
  return nullptr;
}

std::optional<XmlDocument> XMLLineNumberParser::parse(std::string_view text, std::string& error) {
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    error = "file too large";
    return std::nullopt;
  }
  Builder builder;
  builder.input = text;
  ParserPtr parser(XML_ParserCreateNS(nullptr, NAMESPACE_SEPARATOR));
  if (!parser) {
    error = "out of memory";
    return std::nullopt;
  }
  builder.parser = parser.get();
  XML_SetUserData(parser.get(), &builder);
  XML_SetElementHandler(parser.get(), on_start, on_end);
  XML_SetCharacterDataHandler(parser.get(), on_text);
  XML_SetEntityDeclHandler(parser.get(), on_entity_declaration);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  if (XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_ERROR) {
    const std::string reason = builder.entity_refused ? "entity declarations are not allowed"
                                                      : XML_ErrorString(XML_GetErrorCode(parser.get()));
    error = reason + ": line " + std::to_string(XML_GetCurrentLineNumber(parser.get())) + ", column " +
            std::to_string(XML_GetCurrentColumnNumber(parser.get()));
    return std::nullopt;
  }
  if (builder.document.elements.empty()) {
    error = "no element found";
    return std::nullopt;
  }
  return std::move(builder.document);
}

std::optional<XmlDocument> XMLLineNumberParser::parse_file(const std::string& path, std::string& error) {
  const std::optional<std::string> text = read_text(path, error);
  if (!text) {
    error = path + ": " + error;
    return std::nullopt;
  }
  return parse(*text, error);
}

}  // namespace kavrin
