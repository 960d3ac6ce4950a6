#include "collector/java/parser/java_archive_parser_adapter.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "base/text_util.h"
#include "collector/compatibility/verdict_reason.h"
#include "collector/java/parser/directory_parser.h"
#include "collector/java/parser/java_archive_judge.h"
#include "collector/java/parser/java_relationship_processor.h"
#include "collector/java/parser/java_shared_object_parser.h"
#include "collector/java/parser/sbom_report.h"
#include "collector/java/parser/soft_link_parser.h"
#include "collector/util/category_util.h"
#include "error/os_error.h"
#include "format/kavrin_json/exception_infos.h"
#include "log/logger_generator.h"

namespace kavrin {

namespace fs = std::filesystem;

namespace {

// A link whose end is missing (or loops) was never readable: that is the
// installation's state, not something the scan failed to read, and a
// Debian JDK without its sources has such links. Only an end out of reach
// (no permission, an I/O error) is a failure.
bool missing_end(int err) { return err == ENOENT || err == ENOTDIR || err == ELOOP; }

bool is_link(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Findings directly in a scanned directory belong to the installation that
// encloses them, if any, else to the directory's record.
PackagesAndRelationships attach(SoftwareComponentPtr record, const SoftwareComponent& parent_package) {
  auto [category, installation_id] = CategoryUtil::allocate_category(record->file.location.path);
  record->category = category;
  // A library an OS package installed, or part of a Java runtime, is judged
  // with its owner; only what nobody owns is judged by its own bytes.
  JavaArchiveJudge::judge_by_owner(*record);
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
  struct stat st {};
  if (::stat(file_path.c_str(), &st) != 0) {
    const int err = errno;
    LoggerGenerator::warn("The so file does not exist. It may be a dynamic link library.FilePath:" + file_path,
                          LoggerGenerator::LOG_FILE);
    // In the index, gone (or out of reach) now: one record lost.
    if (!(missing_end(err) && is_link(file_path))) ExceptionInfos::note_failed_path(file_path, OsError(err, file_path));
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
    ExceptionInfos::note_failed_path(file_path, OsError(ec.value(), file_path));
    return {};
  }
  // One step, relative to the link's folder; a loop or a dangling end fails here too.
  const std::string next = (fs::path(file_path).parent_path() / target).string();
  struct stat st {};
  if (::stat(next.c_str(), &st) != 0) {
    const int err = errno;
    LoggerGenerator::warn("The file specified by the soft link does not exist.FilePath:" + file_path,
                          LoggerGenerator::LOG_FILE);
    // The link is in the index, what it names cannot be reached: one record lost.
    if (!missing_end(err)) ExceptionInfos::note_failed_path(file_path, OsError(err, next));
    return {};
  }
  LoggerGenerator::info("Start scanning soft link: " + fs::path(file_path).filename().string() + ".",
                        LoggerGenerator::BOTH);
  SoftwareComponentPtr record = SoftLinkParser::parse_soft_link(file_path, file_path, std::nullopt);
  if (!record) return {};
  // A target with a record of its own gives the same again later.
  take_target_machine(*record, get_soft_link_path(file_path, file_path).second);
  return attach(std::move(record), parent_package);
}

SoftwareComponentPtr JavaArchiveParserAdapter::create_dir_package(const std::string& dir_path) {
  return DirectoryParser(dir_path).parse();
}

std::vector<SoftwareComponentPtr> JavaArchiveParserAdapter::deal_java_packages(
    const std::vector<SoftwareComponentPtr>& packages, const std::vector<SoftwareRelationship>& relationships,
    const std::vector<std::string>& scanned_dirs) {
  // Ids of the records that contain something (views into relationships).
  std::unordered_set<std::string_view> parents;
  for (const SoftwareRelationship& r : relationships)
    if (r.relationship_type == RelationshipTypeEnum::CONTAINS) parents.insert(r.parent);
  const std::set<std::string> dirs(scanned_dirs.begin(), scanned_dirs.end());

  std::vector<SoftwareComponentPtr> kept;
  for (const SoftwareComponentPtr& record : packages) {
    if (!record) continue;
    if (dirs.count(record->name) != 0 && parents.count(record->id) == 0) continue;
    kept.push_back(record);
  }
  for (const SoftwareComponentPtr& record : kept)
    if (dirs.count(record->name) != 0 && parents.count(record->id) != 0)
      JavaArchiveJudge::update_compatibility_by_child(*record, kept, relationships);
  return kept;
}

namespace {

bool is_link_record(const SoftwareComponent& record) {
  return record.file.file_metadata && record.file.file_metadata->type == FileMetadataEntryTypeEnum::SYMBOLIC_LINK;
}

}  // namespace

std::vector<SoftwareComponentPtr> JavaArchiveParserAdapter::fill_soft_link_compatible(
    const std::vector<SoftwareComponentPtr>& packages) {
  std::vector<SoftwareComponentPtr> result;
  std::vector<SoftwareComponentPtr> links;
  for (const SoftwareComponentPtr& record : packages) {
    if (!record) continue;
    (is_link_record(*record) ? links : result).push_back(record);
  }
  // Each path's first record: a whole server has thousands of links.
  std::unordered_map<std::string_view, const SoftwareComponent*> at_path;
  for (const SoftwareComponentPtr& record : result) at_path.emplace(record->file.location.path, record.get());
  for (const SoftwareComponentPtr& link : links) {
    const std::string& chain = link->file.file_metadata->link_destination.value_or("");
    const auto last = chain.rfind('>');
    const std::string target = py_strip(last == std::string::npos ? chain : chain.substr(last + 1));
    const auto found = at_path.find(target);
    if (found != at_path.end()) {
      take_target_attributes(*link, *found->second);
    } else if (link->reason.empty() && link->compatibility != ComponentMetadataElementCompatibilityEnum::FULLY_COMPATIBLE) {
      link->reason = unresolved_link_reason(target);
    }
    result.push_back(link);
  }
  return result;
}

std::vector<SoftwareRelationship> JavaArchiveParserAdapter::build_relationship(
    const std::vector<SoftwareComponentPtr>& packages, std::vector<SoftwareRelationship> relationships) {
  return JavaRelationshipProcessor::merge(JavaRelationshipProcessor(packages).build_dependency_relationship(),
                                          std::move(relationships));
}

Findings JavaArchiveParserAdapter::java_archive_report_sbom(std::vector<SoftwareComponentPtr> packages,
                                                            std::vector<SoftwareRelationship> relationships) {
  return SbomReport::format(std::move(packages), std::move(relationships));
}

}  // namespace kavrin
