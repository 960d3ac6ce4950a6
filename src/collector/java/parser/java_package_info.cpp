#include "collector/java/parser/java_package_info.h"

#include <string_view>
#include <utility>
#include <vector>

#include "base/purl.h"
#include "base/text_util.h"
#include "collector/java/parser/filename_parser.h"
#include "collector/java/parser/java_manifest_parser.h"
#include "collector/java/parser/java_pom_properties_parser.h"
#include "collector/java/parser/java_pom_xml_parser.h"
#include "log/logger_generator.h"

namespace kavrin {

namespace {

// "0" is what some builds write when they know no version.
bool lacks_version(const std::string& version) { return version.empty() || version == "0"; }

// Case, digits and the separators "_", "-" and "." set aside: "maven3-core"
// and "maven-core" both give "mavencore".
std::string name_key(std::string_view name) {
  std::string key;
  for (const char c : name) {
    if (c == '_' || c == '-' || c == '.' || (c >= '0' && c <= '9')) continue;
    key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return key;
}

// A descriptor value still holding a "${...}" placeholder names nothing.
bool unresolved(const std::string& value) { return value.empty() || value.find("${") != std::string::npos; }

// What Maven accepts as a group id; anything else (an unresolved
// "${groupId}", a display name) is no purl namespace.
bool is_group_id(const std::string& group) {
  if (group.empty()) return false;
  for (const char c : group)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
          c == '_'))
      return false;
  return true;
}

// "README.jar" names the package README.
std::string without_archive_suffix(const std::string& name) {
  for (const char* suffix : {".jar", ".war", ".ear", ".JAR", ".WAR", ".EAR"})
    if (name.size() > 4 && ends_with(name, suffix)) return name.substr(0, name.size() - 4);
  return name;
}

std::string filename_without_extension(const std::string& filename) {
  const std::size_t dot = filename.rfind('.');
  return dot == std::string::npos || dot == 0 ? filename : filename.substr(0, dot);
}

// The names a manifest gives its archive, Bundle-SymbolicName without its parameters.
std::vector<std::string> manifest_names(const JavaManifest& manifest) {
  std::vector<std::string> names;
  if (manifest.empty()) return names;
  for (const char* key : {"Bundle-Name", "Bundle-SymbolicName", "Implementation-Title", "Automatic-Module-Name"}) {
    const auto found = manifest.front().find(key);
    if (found == manifest.front().end()) continue;
    std::string name = strip_bundle_parameters(found->second);
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace

JavaPackageInfoParser::JavaPackageInfoParser(std::string file_path, std::string filename,
                                             std::vector<JavaMemberInfo> pom_properties,
                                             std::vector<JavaMemberInfo> pom_xml, std::vector<JavaMemberInfo> manifest,
                                             std::function<PropertiesMap()> plugin_properties)
    : file_path_(std::move(file_path)),
      filename_(std::move(filename)),
      pom_properties_(std::move(pom_properties)),
      pom_xml_(std::move(pom_xml)),
      manifest_(std::move(manifest)),
      make_plugin_properties_(std::move(plugin_properties)) {}

const JavaManifest& JavaPackageInfoParser::manifest() {
  if (!parsed_manifest_)
    parsed_manifest_ = manifest_.empty() ? JavaManifest{} : parse_java_manifest(manifest_.front());
  return *parsed_manifest_;
}

std::vector<std::string> JavaPackageInfoParser::own_names() {
  std::vector<std::string> names{filename_without_extension(filename_)};
  for (std::string& name : manifest_names(manifest())) names.push_back(std::move(name));
  return names;
}

std::optional<JavaPomProject> JavaPackageInfoParser::own_pom_xml() {
  if (pom_xml_.empty()) return std::nullopt;
  const std::vector<std::string> names = own_names();
  for (const auto& [folder, project] : JavaPomXmlParser::parse(pom_xml_)) {
    if (!project) continue;
    for (const std::string& own : names)
      if (name_matches(project->artifact_id, own)) return project;
  }
  return std::nullopt;
}

NameVersionSupplier JavaPackageInfoParser::get_package_info_from_pom_info() {
  pom_properties_info_.reset();
  pom_xml_info_.reset();
  const PomPropertiesMap properties = JavaPomPropertiesParser::parse(pom_properties_);
  if (properties.empty()) {
    LoggerGenerator::info("The file could not find properties. Exception file:" + file_path_ + ".",
                          LoggerGenerator::LOG_FILE);
    return {};
  }
  const PomXmlMap projects = JavaPomXmlParser::parse(pom_xml_);

  // A shaded or fat jar holds the pom files of every module it bundles; the
  // one whose artifact id matches the file name or a name the manifest gives
  // is this archive's own (see name_matches). The first such module with a
  // descriptor beside it wins, else the last one.
  const std::vector<std::string> names = own_names();
  for (const FolderPomProperties& entry : properties) {
    const std::string& artifact_id = entry.properties.artifact_id;
    bool matches = false;
    for (const std::string& own : names) matches = matches || name_matches(artifact_id, own);
    if (!matches) continue;
    pom_properties_info_ = entry.properties;
    const auto project = projects.find(entry.folder);
    if (project != projects.end()) {
      pom_xml_info_ = project->second;
      break;
    }
  }
  if (!pom_properties_info_) return {};

  const JavaPomProperties& chosen = *pom_properties_info_;
  NameVersionSupplier info{chosen.artifact_id, chosen.version, chosen.group_id};
  if (info.version.empty() && pom_xml_info_) info.version = pom_xml_info_->version;
  if (info.supplier.empty() && pom_xml_info_) info.supplier = pom_xml_info_->group_id;
  return info;
}

bool name_matches(std::string_view artifact_id, std::string_view name) {
  const std::string artifact = name_key(artifact_id);
  const std::string own = name_key(name);
  if (artifact.empty() || own.empty()) return false;
  if (artifact == own) return true;
  const std::string& shorter = artifact.size() < own.size() ? artifact : own;
  const std::string& longer = artifact.size() < own.size() ? own : artifact;
  // A very short text sits at the start or end of many names; three letters
  // still let "asm" name "asm-tree".
  if (shorter.size() < 3) return false;
  return starts_with(longer, shorter) || ends_with(longer, shorter);
}

JavaPackageInfo JavaPackageInfoParser::parse_package_info() {
  NameVersionSupplier info = get_package_info_from_pom_info();
  // The Maven group for the package URL: only what a Maven source says.
  std::string group = info.supplier;

  if (info.name.empty() && distribution_identity_) {
    info = {distribution_identity_->artifact_id, distribution_identity_->version, distribution_identity_->group_id};
    group = info.supplier;
  }
  if (!pom_properties_info_) {
    if (std::optional<JavaPomProject> own = own_pom_xml()) {
      if (info.name.empty()) {
        info.name = own->artifact_id;
        info.supplier = unresolved(own->group_id) ? std::string() : own->group_id;
        group = info.supplier;
      }
      if (lacks_version(info.version) && !unresolved(own->version) && name_matches(own->artifact_id, info.name))
        info.version = own->version;
      // Its dependency list ties the archive to what it uses.
      pom_xml_info_ = std::move(own);
    }
  }
  const bool named_by_maven = !info.name.empty();

  const JavaManifest& manifest = this->manifest();
  // Only a "%key" value is looked up among the plugin properties.
  bool refers = false;
  for (const JavaManifestSection& section : manifest)
    for (const auto& [key, value] : section) refers = refers || starts_with(value, "%");
  const PropertiesMap plugin_properties =
      refers && (info.name.empty() || info.supplier.empty()) ? make_plugin_properties_() : PropertiesMap{};
  if (info.name.empty()) info.name = parse_name_from_manifest(manifest, plugin_properties, filename_);
  if (lacks_version(info.version)) info.version = parse_version_from_manifest(manifest);
  if (info.supplier.empty()) info.supplier = parse_supplier_from_manifest(manifest, plugin_properties);

  FilenameParser from_filename(filename_);
  from_filename.parse_filename();
  // A file named <artifact>-<version> says what it is; a manifest title
  // ("Gradle" on every jar of a distribution) does not.
  const bool filename_names =
      !from_filename.version.empty() && from_filename.version.front() >= '0' && from_filename.version.front() <= '9';
  if (!named_by_maven && filename_names) info.name = from_filename.name;
  // A display name with blanks ("Core Tools") is no package name.
  if (info.name.empty() || py_split(info.name).size() > 1) info.name = from_filename.name;
  if (lacks_version(info.version)) info.version = from_filename.version;
  info.name = without_archive_suffix(info.name);

  info.supplier = refine_supplier(info.supplier);
  std::string purl = generate_package_url(info.name, info.version, is_group_id(group) ? group : std::string());
  return {std::move(info.name), std::move(info.version), std::move(info.supplier), std::move(purl)};
}

std::string JavaPackageInfoParser::refine_supplier(const std::string& supplier) {
  if (supplier.empty() || supplier.front() < '0' || supplier.front() > '9') return supplier;
  const std::size_t open = supplier.find('(');
  if (open == std::string::npos) return supplier;
  const std::size_t close = supplier.find(')', open + 1);
  if (close == std::string::npos) return supplier;
  return supplier.substr(open + 1, close - open - 1);
}

std::string JavaPackageInfoParser::generate_package_url(const std::string& name, const std::string& version,
                                                        const std::string& group) {
  return make_purl("maven", group, name, version);
}

}  // namespace kavrin
