#pragma once
// The Java analysis' handling of one indexed file.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "collector/java/model/so_native_dic.h"
#include "collector/java/model/software_component.h"
#include "collector/java/parser/archive_parser.h"
#include "format/kavrin_json/findings.h"

namespace kavrin {

// The records a parser found and the relationships that hang them in place.
using PackagesAndRelationships = std::pair<std::vector<SoftwareComponentPtr>, std::vector<SoftwareRelationship>>;

class JavaArchiveParserAdapter {
 public:
  // tmp_dir: where archives are extracted; output_dir: where native function
  // info files go; so_native_dic must outlive the adapter.
  JavaArchiveParserAdapter(std::filesystem::path tmp_dir, std::filesystem::path output_dir,
                           const SoNativeDic& so_native_dic);

  // A .so file found by the index that is not itself a link: at most one
  // record, hung from its installation or else from parent_package.
  PackagesAndRelationships parse_java_shared_object(const std::string& file_path,
                                                    const SoftwareComponent& parent_package);

  // Any indexed file that is a link: at most one record, hung like a library.
  PackagesAndRelationships parse_soft_link(const std::string& file_path, const SoftwareComponent& parent_package);

  // The record of one scanned directory, id set.
  static SoftwareComponentPtr create_dir_package(const std::string& dir_path);

  // One file of the index under its key. The parent is the first directory
  // record whose path is a text prefix of the file's path. Profiles the
  // parsers found are gathered in profiles(). A file that cannot be read is
  // one entry of the failure list and gives nothing.
  PackagesAndRelationships parse(const std::string& key, const std::string& file_path,
                                 const std::vector<SoftwareComponentPtr>& dir_packages);

  // Drops the scanned directories' records that hang nothing and gives the
  // others the verdict of their children.
  static std::vector<SoftwareComponentPtr> deal_java_packages(const std::vector<SoftwareComponentPtr>& packages,
                                                              const std::vector<SoftwareRelationship>& relationships,
                                                              const std::vector<std::string>& scanned_dirs);

  // Links go last, each taking the name, version, supplier, purl,
  // architecture and verdict of the first other record found at the end of
  // its chain, if any.
  static std::vector<SoftwareComponentPtr> fill_soft_link_compatible(const std::vector<SoftwareComponentPtr>& packages);

  // Dependencies from the pom descriptors, then the CONTAINS relationships
  // not already there.
  static std::vector<SoftwareRelationship> build_relationship(const std::vector<SoftwareComponentPtr>& packages,
                                                              std::vector<SoftwareRelationship> relationships);

  // Uses both lists up (see SbomReport::format).
  static Findings java_archive_report_sbom(std::vector<SoftwareComponentPtr> packages,
                                           std::vector<SoftwareRelationship> relationships);

  ArchiveProfiles& profiles() { return profiles_; }

 private:
  PackagesAndRelationships parse_indexed(const std::string& key, const std::string& file_path,
                                         const std::vector<SoftwareComponentPtr>& dir_packages);

  std::filesystem::path tmp_dir_;
  std::filesystem::path output_dir_;
  const SoNativeDic& so_native_dic_;
  ArchiveProfiles profiles_;
};

}  // namespace kavrin
