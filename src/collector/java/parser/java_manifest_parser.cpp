#include "collector/java/parser/java_manifest_parser.h"

#include <algorithm>
#include <array>
#include <optional>

#include "base/text_util.h"

namespace kavrin {

namespace {

const std::string* find_value(const JavaManifestSection& section, const std::string& key) {
  const auto it = section.find(key);
  return it == section.end() ? nullptr : &it->second;
}

// The value of the first of the keys the section has, even when it is empty.
template <std::size_t N>
const std::string* first_present(const JavaManifestSection& section, const std::array<const char*, N>& keys) {
  for (const char* key : keys)
    if (const std::string* value = find_value(section, key)) return value;
  return nullptr;
}

// "%key" (any number of "%") naming a plugin property: that property's value.
std::optional<std::string> resolve_reference(const std::string& value, const PropertiesMap& plugin_properties) {
  if (!starts_with(value, "%")) return std::nullopt;
  const std::size_t rest = value.find_first_not_of('%');
  const auto it = plugin_properties.find(rest == std::string::npos ? "" : value.substr(rest));
  if (it == plugin_properties.end()) return std::nullopt;
  return it->second;
}

}  // namespace

std::string strip_bundle_parameters(std::string_view value) {
  return py_strip(value.substr(0, value.find(';')));
}

JavaManifest parse_java_manifest(const std::string& manifest_path) {
  const std::optional<std::string> text = read_utf8_metadata_file(manifest_path, "Manifest");
  return text ? parse_java_manifest_text(*text) : JavaManifest{};
}

JavaManifest parse_java_manifest(const JavaMemberInfo& manifest) {
  const std::optional<std::string> text = read_utf8_metadata_member(manifest, "Manifest");
  return text ? parse_java_manifest_text(*text) : JavaManifest{};
}

JavaManifest parse_java_manifest_text(std::string_view text) {
  JavaManifest sections;
  bool section_open = false;
  std::string current_key;  // empty: nothing for a continuation line to extend
  for (const std::string& line : split_universal_lines(text)) {
    if (line.empty()) {
      section_open = false;
      current_key.clear();
      continue;
    }
    if (line.front() == ' ') {
      if (!current_key.empty()) sections.back()[current_key] += py_strip(line);
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = py_strip(std::string_view(line).substr(0, colon));
    if (key.empty()) continue;
    if (!section_open) {
      sections.emplace_back();
      section_open = true;
    }
    sections.back()[key] = py_strip(std::string_view(line).substr(colon + 1));
    current_key = std::move(key);
  }
  return sections;
}

std::string parse_name_from_manifest(const JavaManifest& sections, const PropertiesMap& plugin_properties,
                                     std::string_view file_name) {
  if (sections.empty()) return "";
  const JavaManifestSection& main = sections.front();

  if (const std::string* bundle_name = find_value(main, "Bundle-Name")) {
    if (std::optional<std::string> resolved = resolve_reference(*bundle_name, plugin_properties)) return *resolved;
  }

  const std::string* created_by = find_value(main, "Created-By");
  const std::string* symbolic_value = find_value(main, "Bundle-SymbolicName");
  // "org.foo.bar;singleton:=true": the parameters are no part of the name.
  const std::string symbolic_name = symbolic_value ? strip_bundle_parameters(*symbolic_value) : "";
  if (created_by != nullptr && created_by->find("Apache Maven Bundle Plugin") != std::string::npos &&
      !symbolic_name.empty()) {
    const std::size_t dot = symbolic_name.rfind('.');
    return dot == std::string::npos ? symbolic_name : symbolic_name.substr(dot + 1);
  }

  // Eclipse and JDK bundles are named "{symbolic name}_{version}.jar".
  static constexpr std::array<std::string_view, 3> BUNDLE_PREFIXES = {"org.eclipse.", "javax.", "com.sun."};
  if (file_name.find('.') != std::string_view::npos &&
      std::any_of(BUNDLE_PREFIXES.begin(), BUNDLE_PREFIXES.end(),
                  [&](std::string_view prefix) { return file_name.find(prefix) != std::string_view::npos; })) {
    return std::string(file_name.substr(0, file_name.find('_')));
  }

  static constexpr std::array<const char*, 5> NAME_KEYS = {"Name", "Bundle-Name", "Short-Name", "Extension-Name",
                                                           "Implementation-Title"};
  const std::string* value = first_present(main, NAME_KEYS);
  // "Name" also heads per-entry attributes (a class, a resource, a package path).
  if (value == nullptr || ends_with(*value, ".class") || ends_with(*value, ".xml") ||
      value->find('/') != std::string::npos)
    return "";
  return *value;
}

std::string parse_version_from_manifest(const JavaManifest& sections) {
  static constexpr std::array<const char*, 4> VERSION_KEYS = {"Bundle-Version", "Implementation-Version",
                                                              "Specification-Version", "Plugin-Version"};
  for (const JavaManifestSection& section : sections) {
    const std::string* value = first_present(section, VERSION_KEYS);
    if (value == nullptr || value->empty()) continue;
    std::string version = *value;
    std::erase(version, '\'');
    return version;
  }
  return "";
}

std::string parse_supplier_from_manifest(const JavaManifest& sections, const PropertiesMap& plugin_properties) {
  // Built-By, Created-By and Build-Jdk name a build machine's user, a build
  // tool or a JDK vendor, never who supplies the archive.
  static constexpr std::array<const char*, 3> SUPPLIER_KEYS = {"Implementation-Vendor-Id", "Bundle-Vendor",
                                                               "Specification-Vendor"};
  for (const JavaManifestSection& section : sections) {
    const std::string* value = first_present(section, SUPPLIER_KEYS);
    if (value == nullptr || value->empty()) continue;
    if (std::optional<std::string> resolved = resolve_reference(*value, plugin_properties)) return *resolved;
    return *value;
  }
  return "";
}

}  // namespace kavrin
