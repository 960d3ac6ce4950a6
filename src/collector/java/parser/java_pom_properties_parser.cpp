#include "collector/java/parser/java_pom_properties_parser.h"

#include <algorithm>
#include <optional>

#include "base/text_util.h"
#include "collector/profile/profile_files.h"
#include "log/logger_generator.h"

namespace kavrin {

namespace {

std::string value_of(const PropertiesMap& properties, const std::string& key) {
  const auto it = properties.find(key);
  return it == properties.end() ? "" : it->second;
}

}  // namespace

PropertiesMap JavaPomPropertiesParser::parse_properties(const std::string& properties_path) {
  // A properties member is configuration: held to the bound of every configuration reader.
  const std::optional<std::string> text =
      read_utf8_metadata_file(properties_path, "Properties", MAX_PROFILE_FILE_SIZE);
  if (!text) return {};
  PropertiesMap properties;
  for (const std::string& raw : split_universal_lines(*text)) {
    const std::string line = py_strip(raw);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    properties[py_strip(std::string_view(line).substr(0, equals))] =
        py_strip(std::string_view(line).substr(equals + 1));
  }
  return properties;
}

PomPropertiesMap JavaPomPropertiesParser::parse(const std::vector<JavaMemberInfo>& pom_properties_members) {
  PomPropertiesMap records;
  for (const JavaMemberInfo& member : pom_properties_members) {
    if (!metadata_file_exists(member.archive_path)) {
      LoggerGenerator::warn("File not found. Real_path:" + member.archive_path + ".", LoggerGenerator::LOG_FILE);
      continue;
    }
    const PropertiesMap properties = parse_properties(member.archive_path);
    JavaPomProperties record{member.content_path, value_of(properties, "groupId"), value_of(properties, "artifactId"),
                             value_of(properties, "version")};
    std::string folder = member_folder(member.archive_path);
    // A folder seen before keeps its place and takes the newer record.
    const auto same = std::find_if(records.begin(), records.end(),
                                   [&](const FolderPomProperties& entry) { return entry.folder == folder; });
    if (same != records.end())
      same->properties = std::move(record);
    else
      records.push_back({std::move(folder), std::move(record)});
  }
  return records;
}

PropertiesMap build_plugin_properties(const std::vector<JavaMemberInfo>& properties_members) {
  PropertiesMap plugin_properties;
  for (const JavaMemberInfo& member : properties_members) {
    for (auto& [key, value] : JavaPomPropertiesParser::parse_properties(member.archive_path))
      plugin_properties.insert_or_assign(key, value);
  }
  return plugin_properties;
}

}  // namespace kavrin
