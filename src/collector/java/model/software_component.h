#pragma once
// The Java analysis keeps its findings in these records and converts them to
// document records once, at its end.
#include <cstdint>
#include <memory>
#include <string>

#include "collector/java/model/java_pom.h"
#include "format/kavrin_json/enums.h"
#include "format/kavrin_json/records.h"

namespace kavrin {

struct SoftwareComponent {
  std::string name;  // a directory's path for directory records
  std::string version;
  std::int64_t number = 1;  // 1 for files; the file count below a directory
  ComponentMetadataElementArchitectureEnum architecture = ComponentMetadataElementArchitectureEnum::UNKNOWN;
  ComponentMetadataTypeEnum metadata_type = ComponentMetadataTypeEnum::JAVA_JAR;
  std::string supplier;
  ComponentMetadataElementTypeEnum artifact_metadata_type = ComponentMetadataElementTypeEnum::UNKNOWN;
  File file;
  ComponentMetadataElementCompatibilityEnum compatibility = ComponentMetadataElementCompatibilityEnum::FULLY_COMPATIBLE;
  CategoryEnum category = CategoryEnum::APP_JAVA;
  ComponentTypeEnum component_type = ComponentTypeEnum::JAVA_ARCHIVE;
  std::string found_by;  // "java-archive", "java-so", "java-soft-link" or "directory"
  std::string id;        // empty until set_id
  std::string purl;
  std::string native_method_path;
  std::string reason;  // why the verdict is what it is, when a rule beyond the plain judgement decided it

  SoftwareComponent() = default;
  SoftwareComponent(const SoftwareComponent&) = default;
  SoftwareComponent& operator=(const SoftwareComponent&) = default;
  SoftwareComponent(SoftwareComponent&&) = default;
  SoftwareComponent& operator=(SoftwareComponent&&) = default;
  virtual ~SoftwareComponent() = default;

  // SHA-256 of the location path joined with "/" and the checksum value, so
  // two findings of the same member of the same archive share one id.
  void set_id();
};

// A jar, war or ear, with the Maven descriptors its name and version came from.
// They sit behind pointers: records are held to the end of the scan, and a
// record without them, or after they are dropped, then costs two words.
struct JavaPackage : SoftwareComponent {
  std::shared_ptr<const JavaPomProject> pom_project;
  std::shared_ptr<const JavaPomProperties> pom_properties;

  JavaPackage() = default;
  JavaPackage(std::string purl_, std::string native_method_path_) {
    purl = std::move(purl_);
    native_method_path = std::move(native_method_path_);
  }
};

// Records are shared: links, directories and relationships refer to the same
// finding, and later steps settle verdicts in place.
using SoftwareComponentPtr = std::shared_ptr<SoftwareComponent>;

struct SoftwareRelationship {
  std::string parent;  // record id (or an installation's artifact id)
  std::string child;
  RelationshipTypeEnum relationship_type = RelationshipTypeEnum::CONTAINS;
  CategoryEnum category = CategoryEnum::APP_JAVA;
};

// One member extracted from an archive.
struct JavaMemberInfo {
  std::string archive_path;  // where the extracted file lies now
  std::string content_path;  // the enclosing archive's content path joined with the stored name
  std::int64_t check_sum = 0;  // zip: the entry's CRC-32; tar: the header checksum
  // A nested archive read into memory instead of being written to
  // archive_path, which then only names it.
  std::shared_ptr<const std::string> content{};
};

}  // namespace kavrin
