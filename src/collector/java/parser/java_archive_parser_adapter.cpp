#include "collector/java/parser/java_archive_parser_adapter.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "cmd/log/logger_generator.h"
#include "collector/java/parser/java_shared_object_parser.h"
#include "collector/java/parser/soft_link_parser.h"
#include "collector/util/category_util.h"

namespace kavrin {

namespace fs = std::filesystem;

namespace {

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Findings directly in a scanned directory belong to the installation that
// encloses them, if any, else to the directory's record.
PackagesAndRelationships attach(SoftwareComponentPtr record, const SoftwareComponent& parent_package) {
  auto [category, installation_id] = CategoryUtil::allocate_category(record->file.location.path);
  record->category = category;
  SoftwareRelationship relationship{installation_id.value_or(parent_package.id), record->id,
                                    RelationshipTypeEnum::CONTAINS, category};
  return {{std::move(record)}, {std::move(relationship)}};
}

}  // namespace

JavaArchiveParserAdapter::JavaArchiveParserAdapter(fs::path tmp_dir, fs::path output_dir,
                                                   const SoNativeDic& so_native_dic)
    : tmp_dir_(std::move(tmp_dir)), output_dir_(std::move(output_dir)), so_native_dic_(so_native_dic) {}

PackagesAndRelationships JavaArchiveParserAdapter::parse_java_shared_object(const std::string& file_path,
                                                                           const SoftwareComponent& parent_package) {
  if (!exists(file_path)) {
    LoggerGenerator::warn("The so file does not exist. It may be a dynamic link library.FilePath:" + file_path,
                          LoggerGenerator::LOG_FILE);
    return {};
  }
  SoftwareComponentPtr record = JavaSharedObjectParser::parse_java_shared_object(file_path, file_path, std::nullopt);
  if (!record) return {};
  return attach(std::move(record), parent_package);
}

PackagesAndRelationships JavaArchiveParserAdapter::parse_soft_link(const std::string& file_path,
                                                                  const SoftwareComponent& parent_package) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(file_path, ec);
  if (ec) {  // gone, or no longer a link
    LoggerGenerator::warn("The soft link does not exist.FilePath:" + file_path, LoggerGenerator::LOG_FILE);
    return {};
  }
  // One step, relative to the link's folder; a loop or a dangling end fails here too.
  if (!exists((fs::path(file_path).parent_path() / target).string())) {
    LoggerGenerator::warn("The file specified by the soft link does not exist.FilePath:" + file_path,
                          LoggerGenerator::LOG_FILE);
    return {};
  }
  LoggerGenerator::info("Start scanning soft link: " + fs::path(file_path).filename().string() + ".",
                        LoggerGenerator::BOTH);
  SoftwareComponentPtr record = SoftLinkParser::parse_soft_link(file_path, file_path, std::nullopt);
  if (!record) return {};
  return attach(std::move(record), parent_package);
}

}  // namespace kavrin
