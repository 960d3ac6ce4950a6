#pragma once
// Maven's pom.properties and the other ".properties" members of an archive.
#include <string>
#include <vector>

#include "collector/java/model/java_pom.h"
#include "collector/java/model/software_component.h"
#include "collector/java/parser/metadata_file.h"

namespace kavrin {

// One pom.properties record under the folder that holds its extracted file.
struct FolderPomProperties {
  std::string folder;
  JavaPomProperties properties;
};
// In member order, each folder once: the first match in member order decides
// which Maven module names the archive.
using PomPropertiesMap = std::vector<FolderPomProperties>;

class JavaPomPropertiesParser {
 public:
  JavaPomPropertiesParser() = delete;

  // "key=value" lines only: no "!" comments, ":" separators, continuations
  // or escapes. Empty for a missing or non-UTF-8 file (logged).
  static PropertiesMap parse_properties(const std::string& properties_path);

  // archive_path of each member is its extracted file, content_path the path
  // the record keeps. A member whose file is gone is logged and left out.
  static PomPropertiesMap parse(const std::vector<JavaMemberInfo>& pom_properties_members);
};

// The union of an archive's ".properties" members in member order, later
// files overriding earlier keys: what "%key" references in its manifest name.
PropertiesMap build_plugin_properties(const std::vector<JavaMemberInfo>& properties_members);

}  // namespace kavrin
