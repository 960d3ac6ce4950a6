#pragma once
// Parsers of one archive file: Java archives (jar, war, ear) become package
// records; zip and tar wrappers are only opened to find what they hold.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "collector/archive/archive_writer.h"
#include "collector/java/classfile/java_class_parser.h"
#include "collector/java/model/so_native_dic.h"
#include "collector/java/model/software_component.h"
#include "format/kavrin_json/findings.h"

namespace kavrin {

struct ArchiveParseResult {
  std::vector<SoftwareComponentPtr> packages;
  std::vector<SoftwareRelationship> relationships;
};

// Profile records found in an archive and below, and for each profile record
// id the id of the package it was found in (in the order they were found).
struct ArchiveProfiles {
  Findings archive_profiles_entities_dict;
  std::vector<std::pair<std::string, std::string>> package_profiles_relationship;

  // Appends what a nested parser (or a top-level one) found.
  void update_profiles_dict(ArchiveProfiles&& other);
};

class ArchiveParser {
 public:
  ArchiveParser(std::string file_path, std::string content_path, int level, SoftwareComponentPtr parent_pkg,
                std::filesystem::path tmp_dir, std::filesystem::path output_dir, const SoNativeDic& so_native_dic);
  ArchiveParser(const ArchiveParser&) = delete;
  ArchiveParser& operator=(const ArchiveParser&) = delete;
  virtual ~ArchiveParser();

  // For a Java archive: everything found inside first, its own record last;
  // the relationship to its parent first. A wrapper has no record of its own.
  virtual ArchiveParseResult parse();

  // What this parser and the parsers below it collected for the profile map.
  ArchiveProfiles& profiles() { return profiles_; }

  // Wrappers hold wrappers without adding a level, so their chain is cut here.
  static constexpr int MAX_WRAPPER_DEPTH = 16;
  // Nested archives and manifests held in memory at one time by every
  // parser together; one that does not fit beside the others is written.
  static constexpr std::uint64_t MAX_NESTED_IN_MEMORY = 4u << 20;

 protected:
  // A native library member, hung from parent (a Java archive's record, or
  // the wrapper's own parent).
  virtual ArchiveParseResult discover_so_package(const JavaMemberInfo& member, const SoftwareComponentPtr& parent);
  virtual void extract_file_to_temp() = 0;
  virtual bool check_file_decompress() = 0;
  // bytes: the member's data when it was read into memory instead of being
  // written to member.archive_path.
  virtual void assign_file_list(const JavaMemberInfo& member, const std::string* bytes);
  virtual ArchiveParseResult discover_sub_package(const SoftwareComponentPtr& parent);

  // What a zip member needs: to be on disk (it is opened by path later), to
  // be in memory (a class file), or only to be checked. Every member is
  // still read whole, so a damaged one is reported as before.
  // OVERSIZED: a configuration member larger than any scanner reads, only
  // checked like CHECK and recorded, never written out.
  // HOLD: a nested archive or the manifest, read into memory and parsed
  // from there when it fits the memory set aside for such members, written
  // otherwise.
  enum class MemberUse { WRITE, READ, CHECK, OVERSIZED, HOLD };
  virtual MemberUse member_use(const std::string& member_content_path, std::uint64_t size) const;

  // The level a Java archive directly inside this one gets.
  virtual int nested_java_level() const { return level; }
  // Wrappers are counted on the way down; see MAX_WRAPPER_DEPTH.
  virtual bool is_wrapper() const { return true; }

  // Names this archive's extraction folder, unique below tmp_dir; it is
  // created when a member is first written to it.
  void make_temp_folder();
  // The safety pre-check of a zip (tar false) or tar archive; a refused
  // archive is named in the failure list with the reason.
  bool passes_pre_check(bool tar);
  void remove_temp_folder();
  // Walks the members in stored order into the extraction folder.
  // The texts differ between Java archives and wrappers: disk_full_text heads
  // the disk-full line, not_found_head the log line of another failure.
  void extract_members(ArchiveKind kind, const std::string& disk_full_text, const std::string& not_found_head,
                       bool permission_is_warning);
  // Extraction with the handling of its errors: false when the archive could
  // not be read (it is then in the failure list); a full, over-quota or
  // read-only extraction folder ends the run.
  bool extract_or_fail();
  SoftwareRelationship establish_relationship_with_parent(SoftwareComponent& record,
                                                          const SoftwareComponent& parent) const;
  ArchiveParseResult discover_soft_links(const ArchiveParseResult& found);
  // Parses one nested archive (member: the one it was extracted from, whose
  // bytes it takes when they were held in memory) and merges its profiles.
  void parse_nested(ArchiveParser& nested, ArchiveParseResult& into, JavaMemberInfo* member = nullptr);
  // The archive's size and SHA-256, from memory or from disk.
  std::int64_t archive_size() const;
  std::string archive_sha256() const;

  std::string file_path;
  std::string content_path;
  int level;
  SoftwareComponentPtr parent_pkg;
  std::filesystem::path tmp_dir;
  std::filesystem::path output_dir;
  std::string filename;
  std::vector<JavaMemberInfo> member_infos;
  std::vector<JavaMemberInfo> tar_member_info;
  const SoNativeDic& so_native_dic;
  std::vector<JavaMemberInfo> soft_link_list;
  ArchiveProfiles profiles_;
  int wrapper_depth_ = 0;  // wrappers above this archive
  std::filesystem::path unique_dir_;  // the folder removed when this archive is done
  std::filesystem::path temp_folder_;  // where members are extracted
  std::shared_ptr<const std::string> content_;  // the archive itself when held in memory
  ZipHandle checked_zip_;  // the zip as the pre-check opened it, for the extraction
};

class JavaArchiveParser : public ArchiveParser {
 public:
  // check_sum: the archive's CRC-32 or tar header checksum when it is a member
  // of another archive; none for a file found on disk.
  JavaArchiveParser(std::string file_path, std::string content_path, int level, SoftwareComponentPtr parent_pkg,
                    std::filesystem::path tmp_dir, std::filesystem::path output_dir, const SoNativeDic& so_native_dic,
                    std::optional<std::int64_t> check_sum = std::nullopt);

  ArchiveParseResult parse() override;

 protected:
  void extract_file_to_temp() override;
  bool check_file_decompress() override;
  void assign_file_list(const JavaMemberInfo& member, const std::string* bytes) override;
  MemberUse member_use(const std::string& member_content_path, std::uint64_t size) const override;
  int nested_java_level() const override { return level + 1; }
  bool is_wrapper() const override { return false; }

  std::shared_ptr<JavaPackage> discover_current_package();
  void get_profiles_entities(const SoftwareComponent& record);
  std::vector<JavaClassFile> parse_classes();
  // The file is native_function/<file name>_<file id>/native_function_info_in_class.
  std::string write_native_function_info(const std::vector<JavaClassFile>& classes, const std::string& file_id) const;
  // The JNI functions of the libraries this archive holds itself.
  SoNativeDic read_own_natives() const;

  std::optional<std::int64_t> check_sum;
  std::vector<JavaMemberInfo> manifest;
  std::vector<JavaMemberInfo> pom_xml;
  std::vector<JavaMemberInfo> pom_properties;
  std::vector<JavaMemberInfo> properties_files;
  std::vector<JavaMemberInfo> class_member_info;
  // Beside class_member_info: a class read from memory is parsed as it is
  // read, and only what parse_classes needs is kept.
  struct ClassRead {
    enum class State { ON_DISK, NOTHING_FOUND, FOUND, UNREADABLE } state = State::ON_DISK;
    std::unique_ptr<JavaClassFile> found;
  };
  std::vector<ClassRead> class_reads_;
  std::vector<JavaMemberInfo> profile_files;
  std::optional<JavaPomProject> pom_xml_info;
  std::optional<JavaPomProperties> pom_properties_info;
  std::set<std::string> loaded_libraries_;  // names the classes may pass to loadLibrary
  std::vector<std::string> bundled_libraries_;  // content paths of the native libraries it holds, any platform
};

class ZipWrappedJavaArchiveParser : public ArchiveParser {
 public:
  using ArchiveParser::ArchiveParser;

 protected:
  void extract_file_to_temp() override;
  bool check_file_decompress() override;
};

class TarWrappedJavaArchiveParser : public ArchiveParser {
 public:
  using ArchiveParser::ArchiveParser;

 protected:
  void extract_file_to_temp() override;
  bool check_file_decompress() override;
};

}  // namespace kavrin
