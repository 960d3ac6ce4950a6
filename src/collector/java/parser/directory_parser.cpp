#include "collector/java/parser/directory_parser.h"

#include <memory>

#include "collector/util/file_util.h"
#include "format/kavrin_json/identifiers.h"

namespace kavrin {

SoftwareComponentPtr DirectoryParser::parse() const {
  const DirInfo info = get_info_by_dir_path(dir_path_);

  auto record = std::make_shared<SoftwareComponent>();
  record->name = dir_path_;
  record->version = "";
  record->number = info.file_count;
  record->architecture = ComponentMetadataElementArchitectureEnum::UNKNOWN;
  record->metadata_type = ComponentMetadataTypeEnum::JAVA_JAR;
  record->supplier = "";
  record->artifact_metadata_type = ComponentMetadataElementTypeEnum::UNKNOWN;
  record->compatibility = ComponentMetadataElementCompatibilityEnum::FULLY_COMPATIBLE;
  record->category = CategoryEnum::APP_JAVA;
  record->component_type = ComponentTypeEnum::JAVA_ARCHIVE;
  record->found_by = "directory";

  record->file.type = FileTypeEnum::DIRECTORY;
  record->file.location.id = gen_path_sha1(dir_path_);
  record->file.location.path = dir_path_;
  FileMetadataEntry metadata;
  metadata.check_sum.alg = CheckSumAlgorithmEnum::SHA256;
  metadata.check_sum.value = "";
  metadata.size = info.total_size;
  metadata.type = FileMetadataEntryTypeEnum::DIRECTORY;
  record->file.file_metadata = std::move(metadata);

  record->set_id();
  return record;
}

}  // namespace kavrin
