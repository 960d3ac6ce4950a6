#include "collector/java/parser/java_pom_xml_parser.h"

#include <expat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "base/text_util.h"
#include "collector/java/parser/metadata_file.h"
#include "collector/util/common_util.h"
#include "format/kavrin_json/exception_infos.h"
#include "log/logger_generator.h"

namespace kavrin {

namespace {

// Expat joins namespace and local name with this; "{" is put in front so
// that names read "{namespace}local", as ElementTree writes them.
constexpr char NAMESPACE_SEPARATOR = '}';

constexpr std::string_view XSI_PROJECT_OPENING = R"(<project xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance")";

struct ParserDeleter {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};
using ParserPtr = std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserDeleter>;

// The element tree, flat and in document order, so that neither building,
// searching nor freeing it recurses however deep a hostile file nests.
class XmlTree {
 public:
  static constexpr std::size_t ROOT = 0;

  // The parsed tree, or nothing with the parser's error text. encoding null:
  // as the document declares it.
  static std::optional<XmlTree> parse(std::string_view bytes, const char* encoding, std::string* error);

  const std::string& tag(std::size_t index) const { return tags_[elements_[index].tag]; }
  // Every element of that name, in document order.
  const std::vector<std::size_t>& elements_named(std::uint32_t tag) const { return positions_[tag]; }
  std::uint32_t tag_id(std::size_t index) const { return elements_[index].tag; }
  std::size_t end(std::size_t index) const { return elements_[index].end; }

  // The first child whose qualified name contains key.
  std::optional<std::size_t> find_child(std::size_t parent, std::string_view key) const {
    for (std::size_t child = parent + 1; child <= elements_[parent].end; child = elements_[child].end + 1)
      if (tag(child).find(key) != std::string::npos) return child;
    return std::nullopt;
  }
  // That child's text; empty when there is none.
  std::string find_text(std::size_t parent, std::string_view key) const {
    const std::optional<std::size_t> child = find_child(parent, key);
    return child ? elements_[*child].text : "";
  }

 private:
  struct Element {
    std::uint32_t tag;          // index into tags_
    std::size_t end;            // index of its last descendant (itself when it has none)
    bool has_children = false;  // text stops at the first child, as ElementTree's .text does
    std::string text;
  };

  struct Builder;
  static void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attributes);
  static void XMLCALL on_end(void* data, const XML_Char* name);
  static void XMLCALL on_text(void* data, const XML_Char* text, int length);
  static void XMLCALL on_entity_declaration(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                            const XML_Char*, const XML_Char*, const XML_Char*);

  std::vector<Element> elements_;
  std::vector<std::string> tags_;
  std::vector<std::vector<std::size_t>> positions_;  // by tag
};

struct XmlTree::Builder {
  XML_Parser parser = nullptr;
  XmlTree tree;
  std::unordered_map<std::string, std::uint32_t> tag_ids;
  std::vector<std::size_t> open;
  bool entity_refused = false;
};

void XMLCALL XmlTree::on_start(void* data, const XML_Char* name, const XML_Char** /*attributes*/) {
  auto* builder = static_cast<Builder*>(data);
  std::string qualified = name;
  if (qualified.find(NAMESPACE_SEPARATOR) != std::string::npos) qualified.insert(0, 1, '{');
  const auto [slot, added] =
      builder->tag_ids.try_emplace(std::move(qualified), static_cast<std::uint32_t>(builder->tree.tags_.size()));
  if (added) {
    builder->tree.tags_.push_back(slot->first);
    builder->tree.positions_.emplace_back();
  }
  if (!builder->open.empty()) builder->tree.elements_[builder->open.back()].has_children = true;
  const std::size_t index = builder->tree.elements_.size();
  builder->tree.elements_.push_back({slot->second, index, false, {}});
  builder->tree.positions_[slot->second].push_back(index);
  builder->open.push_back(index);
}

void XMLCALL XmlTree::on_end(void* data, const XML_Char* /*name*/) {
  auto* builder = static_cast<Builder*>(data);
  builder->tree.elements_[builder->open.back()].end = builder->tree.elements_.size() - 1;
  builder->open.pop_back();
}

void XMLCALL XmlTree::on_text(void* data, const XML_Char* text, int length) {
  auto* builder = static_cast<Builder*>(data);
  if (builder->open.empty()) return;
  Element& element = builder->tree.elements_[builder->open.back()];
  if (!element.has_children) element.text.append(text, static_cast<std::size_t>(length));
}

void XMLCALL XmlTree::on_entity_declaration(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                            const XML_Char*, const XML_Char*, const XML_Char*) {
  auto* builder = static_cast<Builder*>(data);
  builder->entity_refused = true;
  XML_StopParser(builder->parser, XML_FALSE);
}

std::optional<XmlTree> XmlTree::parse(std::string_view bytes, const char* encoding, std::string* error) {
  Builder builder;
  ParserPtr parser(XML_ParserCreateNS(encoding, NAMESPACE_SEPARATOR));
  if (!parser) {
    *error = "out of memory";
    return std::nullopt;
  }
  builder.parser = parser.get();
  XML_SetUserData(parser.get(), &builder);
  XML_SetElementHandler(parser.get(), on_start, on_end);
  XML_SetCharacterDataHandler(parser.get(), on_text);
  XML_SetEntityDeclHandler(parser.get(), on_entity_declaration);
  // Never read an external DTD or parameter entity (this is expat's default; say it).
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  // The files are capped far below INT_MAX, so one call takes them whole.
  if (XML_Parse(parser.get(), bytes.data(), static_cast<int>(bytes.size()), XML_TRUE) == XML_STATUS_ERROR) {
    const std::string reason = builder.entity_refused ? "entity declarations are not allowed"
                                                      : XML_ErrorString(XML_GetErrorCode(parser.get()));
    // ElementTree's wording, with its 0-based column.
    *error = reason + ": line " + std::to_string(XML_GetCurrentLineNumber(parser.get())) + ", column " +
             std::to_string(XML_GetCurrentColumnNumber(parser.get()));
    return std::nullopt;
  }
  return std::move(builder.tree);
}

// Many descriptors in the wild use the xsi prefix on attribute lines below a
// bare "<project" without declaring it.
std::string declare_xsi_on_project(const std::string& text) {
  std::vector<std::string> lines = split_universal_lines(text);
  for (std::string& line : lines)
    if (py_strip(line) == "<project") line = XSI_PROJECT_OPENING;
  return join(lines, "\n");
}

JavaPomParent read_coordinates(const XmlTree& tree, std::size_t element) {
  return {tree.find_text(element, "groupId"), tree.find_text(element, "artifactId"),
          tree.find_text(element, "version")};
}

JavaPomProject read_project(const XmlTree& tree, const std::string& content_path) {
  JavaPomProject project;
  project.path = content_path;
  project.name = tree.find_text(XmlTree::ROOT, "name");
  project.group_id = tree.find_text(XmlTree::ROOT, "groupId");
  project.artifact_id = tree.find_text(XmlTree::ROOT, "artifactId");
  project.version = tree.find_text(XmlTree::ROOT, "version");

  if (const std::optional<std::size_t> parent = tree.find_child(XmlTree::ROOT, "parent")) {
    // Of several elements of that name anywhere in the file, the last is the parent.
    project.parent = read_coordinates(tree, tree.elements_named(tree.tag_id(*parent)).back());
  }

  if (const std::optional<std::size_t> dependencies = tree.find_child(XmlTree::ROOT, "dependencies")) {
    std::set<std::tuple<std::string, std::string, std::string>> seen;  // repeats are dropped, the first kept
    std::unordered_map<std::uint32_t, std::size_t> read_until;         // by dependency name: end of the last list read
    // Lists under dependency management, profiles and plugins count too.
    for (const std::size_t list : tree.elements_named(tree.tag_id(*dependencies))) {
      const std::optional<std::size_t> first = tree.find_child(list, "dependency");
      if (!first) continue;
      const std::uint32_t dependency_tag = tree.tag_id(*first);
      // A list inside one already read for the same name could only repeat
      // what that one gave; skipping it keeps nested hostile lists linear.
      const auto covered = read_until.find(dependency_tag);
      if (covered != read_until.end() && list <= covered->second) continue;
      read_until[dependency_tag] = tree.end(list);
      const std::vector<std::size_t>& named = tree.elements_named(dependency_tag);
      for (auto element = std::lower_bound(named.begin(), named.end(), list);
           element != named.end() && *element <= tree.end(list); ++element) {
        JavaPomParent coordinates = read_coordinates(tree, *element);
        if (seen.emplace(coordinates.group_id, coordinates.artifact_id, coordinates.version).second)
          project.dependencies.push_back(
              {std::move(coordinates.group_id), std::move(coordinates.artifact_id), std::move(coordinates.version)});
      }
    }
  }

  if (project.parent) {
    if (project.version.empty()) project.version = project.parent->version;
    if (project.group_id.empty()) project.group_id = project.parent->group_id;
  }

  for (JavaPomDependency& dependency : project.dependencies) {
    if (dependency.group_id == "${project.groupId}") dependency.group_id = project.group_id;
    if (dependency.version == "${project.version}") dependency.version = project.version;
  }

  if (project.name == "${project.artifactId}") project.name = project.artifact_id;
  return project;
}

}  // namespace

std::optional<JavaPomProject> JavaPomXmlParser::parse_pom_xml(const JavaMemberInfo& member) {
  std::string error;
  std::optional<std::string> bytes = read_metadata_file(member.archive_path, &error, MAX_POM_XML_BYTES);
  std::optional<XmlTree> tree;
  if (bytes) tree = XmlTree::parse(*bytes, nullptr, &error);
  if (!tree) {
    // The first failure is only recorded when the retry rescues the file;
    // otherwise the retry's failure is recorded instead.
    const std::string first_error = error;
    std::optional<std::string> text;
    if (bytes) text = CommonUtil::decode_default_encoding(*bytes, false, error);
    // The text is UTF-8 now, whatever its declaration says.
    if (text) tree = XmlTree::parse(declare_xsi_on_project(*text), "UTF-8", &error);
    if (!tree) {
      LoggerGenerator::error("Failed to parse the XML file. Failed file:" + member.content_path,
                             LoggerGenerator::LOG_FILE);
      ExceptionInfos::set_exception_infos(member.content_path, error);
      return std::nullopt;
    }
    ExceptionInfos::set_exception_infos(member.archive_path, first_error);
  }
  return read_project(*tree, member.content_path);
}

PomXmlMap JavaPomXmlParser::parse(const std::vector<JavaMemberInfo>& pom_xml_members) {
  PomXmlMap projects;
  for (const JavaMemberInfo& member : pom_xml_members) {
    std::string folder = member_folder(member.archive_path);
    projects.insert_or_assign(std::move(folder),
                              metadata_file_exists(member.archive_path) ? parse_pom_xml(member) : std::nullopt);
  }
  return projects;
}

}  // namespace kavrin
