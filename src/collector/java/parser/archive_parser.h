#pragma once
// Parsers of one archive file: Java archives (jar, war, ear) become package
// records; zip and tar wrappers are only opened to find what they hold.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

  // The rest of the members (file_path, content_path, level, parent_pkg,
  // tmp_dir, output_dir, filename, member_infos, tar_member_info,
  // so_native_dic, soft_link_list and the virtual steps) belong to the
  // archive parser implementation.
 protected:
  ArchiveProfiles profiles_;
};

class JavaArchiveParser : public ArchiveParser {
 public:
  // check_sum: the archive's CRC-32 or tar header checksum when it is a member
  // of another archive; none for a file found on disk.
  JavaArchiveParser(std::string file_path, std::string content_path, int level, SoftwareComponentPtr parent_pkg,
                    std::filesystem::path tmp_dir, std::filesystem::path output_dir, const SoNativeDic& so_native_dic,
                    std::optional<std::int64_t> check_sum = std::nullopt);
};

class ZipWrappedJavaArchiveParser : public ArchiveParser {
 public:
  using ArchiveParser::ArchiveParser;
};

class TarWrappedJavaArchiveParser : public ArchiveParser {
 public:
  using ArchiveParser::ArchiveParser;
};

}  // namespace kavrin
