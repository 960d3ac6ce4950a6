#pragma once
// Name, version, supplier and package URL of one Java archive, from its
// metadata members in a fixed order of precedence.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collector/java/model/java_pom.h"
#include "collector/java/model/software_component.h"
#include "collector/java/parser/java_manifest_parser.h"
#include "collector/java/parser/maven_repo_index.h"
#include "collector/java/parser/metadata_file.h"

namespace kavrin {

struct NameVersionSupplier {
  std::string name;
  std::string version;
  std::string supplier;

  bool operator==(const NameVersionSupplier&) const = default;
};

struct JavaPackageInfo {
  std::string name;
  std::string version;
  std::string supplier;
  std::string purl;

  bool operator==(const JavaPackageInfo&) const = default;
};

// Whether a pom.properties artifact id names an archive known by name (its
// file name without extension, or a name its manifest gives): with case,
// digits and the separators "_", "-" and "." set aside, the two are equal or
// one starts or ends the other (maven3-core and maven-core, sisu-inject and
// org.eclipse.sisu.inject, error-prone-annotations and error_prone_annotations).
bool name_matches(std::string_view artifact_id, std::string_view name);

// Held by the Java archive parser for one archive, after its extraction.
class JavaPackageInfoParser {
 public:
  // file_path: the archive on disk (named in log lines); filename: its file
  // name with extension. The member lists are in member order, each member's
  // archive_path being its extracted file: pom_properties ("pom.properties"),
  // pom_xml ("pom.xml"), manifest ("META-INF/MANIFEST.MF", at most one is
  // expected; the first is read). plugin_properties makes
  // build_plugin_properties of the archive's ".properties" members; it is
  // called only when the manifest refers to one ("%key"), so those members
  // are not all read for every archive.
  JavaPackageInfoParser(std::string file_path, std::string filename, std::vector<JavaMemberInfo> pom_properties,
                        std::vector<JavaMemberInfo> pom_xml, std::vector<JavaMemberInfo> manifest,
                        std::function<PropertiesMap()> plugin_properties);

  // From the pom files alone; three empty texts when no pom.properties
  // belongs to this archive. Keeps the chosen records (below).
  NameVersionSupplier get_package_info_from_pom_info();

  // What the distribution says the archive is (MavenRepoIndex): taken when
  // no pom.properties names the archive, before its own pom.xml.
  void set_distribution_identity(std::optional<MavenCoordinates> identity) {
    distribution_identity_ = std::move(identity);
  }

  // The full precedence: pom.properties, the distribution's identity, the
  // archive's own pom.xml, manifest, file name; then the supplier refined
  // and the package URL derived.
  JavaPackageInfo parse_package_info();

  // "1.8.0_292 (Oracle Corporation)" gives "Oracle Corporation".
  static std::string refine_supplier(const std::string& supplier);
  // pkg:maven/{group}/{name}@{version}, each part percent-encoded, the group
  // and version left out when empty; empty text without a name. The group
  // is a Maven group id, never a vendor's display name.
  static std::string generate_package_url(const std::string& name, const std::string& version,
                                          const std::string& group);

  // The pom records chosen by the last get_package_info_from_pom_info, for
  // the package record.
  const std::optional<JavaPomProperties>& pom_properties_info() const { return pom_properties_info_; }
  const std::optional<JavaPomProject>& pom_xml_info() const { return pom_xml_info_; }

 private:
  // The archive's manifest, read once (empty when it has none).
  const JavaManifest& manifest();
  // The file name without extension and the names the manifest gives.
  std::vector<std::string> own_names();
  // The archive's own pom.xml: the first (by folder) whose artifact id
  // names the archive.
  std::optional<JavaPomProject> own_pom_xml();

  std::string file_path_;
  std::string filename_;
  std::vector<JavaMemberInfo> pom_properties_;
  std::vector<JavaMemberInfo> pom_xml_;
  std::vector<JavaMemberInfo> manifest_;
  std::function<PropertiesMap()> make_plugin_properties_;
  std::optional<JavaPomProperties> pom_properties_info_;
  std::optional<JavaPomProject> pom_xml_info_;
  std::optional<JavaManifest> parsed_manifest_;
  std::optional<MavenCoordinates> distribution_identity_;
};

}  // namespace kavrin
