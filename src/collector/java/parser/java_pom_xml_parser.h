#pragma once
// Maven's pom.xml: the project's coordinates, its parent and its dependencies.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "collector/java/model/java_pom.h"
#include "collector/java/model/software_component.h"

namespace kavrin {

// Folder holding the extracted pom.xml to its project; none for a descriptor
// that could not be parsed or whose file is gone.
using PomXmlMap = std::map<std::string, std::optional<JavaPomProject>>;

class JavaPomXmlParser {
 public:
  // Descriptors are a few KiB; anything this large is refused unread.
  static constexpr std::uintmax_t MAX_POM_XML_BYTES = 4u << 20;

  JavaPomXmlParser() = delete;

  static PomXmlMap parse(const std::vector<JavaMemberInfo>& pom_xml_members);

  // The project of one descriptor, or none. A descriptor that does not parse
  // is recorded in ExceptionInfos and tried once more with the xsi prefix
  // declared on a bare "<project" line; when that fails too it is logged and
  // recorded again. Entity declarations are refused: a descriptor has no use
  // for them, and they are how a small file expands into gigabytes or reads
  // local files.
  static std::optional<JavaPomProject> parse_pom_xml(const JavaMemberInfo& member);
};

}  // namespace kavrin
