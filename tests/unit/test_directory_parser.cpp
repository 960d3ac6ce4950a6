#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "collector/java/parser/directory_parser.h"
#include "format/kavrin_json/identifiers.h"
#include "java_metadata_fixtures.h"

namespace kavrin {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;

TEST(DirectoryParser, RecordOfAScannedDirectory) {
  ScratchDir dir;
  const fs::path root = dir.path() / "scan";
  dir.write("scan/a.jar", "abc");
  dir.write("scan/lib/deep/b.so", "hello");
  fs::create_symlink(root / "a.jar", root / "lib" / "a-link.jar");  // counted, never with its target's size
  fs::create_symlink(root / "missing", root / "broken");            // not counted
  fs::create_directories(dir.path() / "empty");

  struct Case {
    fs::path path;
    std::int64_t files;
    std::int64_t size;
  };
  for (const Case& c : {Case{root, 3, 8}, Case{dir.path() / "empty", 0, 0}}) {
    SCOPED_TRACE(c.path);
    const std::string path = c.path.string();
    const SoftwareComponentPtr record = DirectoryParser(path).parse();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->name, path);
    EXPECT_EQ(record->version, "");
    EXPECT_EQ(record->number, c.files);
    EXPECT_EQ(record->architecture, ComponentMetadataElementArchitectureEnum::UNKNOWN);
    EXPECT_EQ(record->metadata_type, ComponentMetadataTypeEnum::JAVA_JAR);
    EXPECT_EQ(record->supplier, "");
    EXPECT_EQ(record->artifact_metadata_type, ComponentMetadataElementTypeEnum::UNKNOWN);
    EXPECT_EQ(record->compatibility, ComponentMetadataElementCompatibilityEnum::FULLY_COMPATIBLE);
    EXPECT_EQ(record->category, CategoryEnum::APP_JAVA);
    EXPECT_EQ(record->component_type, ComponentTypeEnum::JAVA_ARCHIVE);
    EXPECT_EQ(record->found_by, "directory");
    EXPECT_EQ(record->purl, "");
    EXPECT_EQ(record->native_method_path, "");

    EXPECT_EQ(record->file.type, FileTypeEnum::DIRECTORY);
    EXPECT_EQ(record->file.location.id, gen_path_sha1(path));
    EXPECT_EQ(record->file.location.path, path);
    ASSERT_TRUE(record->file.file_metadata.has_value());
    EXPECT_EQ(record->file.file_metadata->check_sum.alg, CheckSumAlgorithmEnum::SHA256);
    EXPECT_EQ(record->file.file_metadata->check_sum.value, "");
    EXPECT_EQ(record->file.file_metadata->size, c.size);
    EXPECT_EQ(record->file.file_metadata->type, FileMetadataEntryTypeEnum::DIRECTORY);

    // The checksum is empty, so the id is the digest of the path and a "/".
    EXPECT_EQ(record->id, gen_text_sha256(path + "/"));
  }
}

}  // namespace
}  // namespace kavrin
