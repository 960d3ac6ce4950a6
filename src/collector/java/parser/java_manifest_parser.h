#pragma once
// The JAR manifest: its sections, and the name, version and supplier it gives.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "collector/java/parser/metadata_file.h"

namespace kavrin {

// One section: key to value. The first section of a manifest is the main one.
using JavaManifestSection = std::map<std::string, std::string>;
using JavaManifest = std::vector<JavaManifestSection>;

// The sections of the manifest file at the path; none for a missing,
// unreadable or non-UTF-8 file (each logged to the log file).
JavaManifest parse_java_manifest(const std::string& manifest_path);
// The manifest member of an archive, read from memory or from its extracted file.
JavaManifest parse_java_manifest(const JavaMemberInfo& manifest);
// The sections of manifest text (UTF-8, any of LF, CR LF or CR as line ends).
JavaManifest parse_java_manifest_text(std::string_view text);

// Each gives empty text when the manifest names nothing. plugin_properties
// resolves "%key" references (see build_plugin_properties); file_name is the
// archive's file name with extension.
std::string parse_name_from_manifest(const JavaManifest& sections, const PropertiesMap& plugin_properties,
                                     std::string_view file_name);
std::string parse_version_from_manifest(const JavaManifest& sections);
// A Bundle-SymbolicName without its parameters (from the first ";"), trimmed.
std::string strip_bundle_parameters(std::string_view value);
std::string parse_supplier_from_manifest(const JavaManifest& sections, const PropertiesMap& plugin_properties);

}  // namespace kavrin
