#pragma once
// Native libraries compiled at test time, and what their records must hold,
// for the native-library and link tests.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/process_runner.h"
#include "collector/java/model/software_component.h"
#include "format/kavrin_json/identifiers.h"
#include "test_support.h"

namespace kavrin::testing_native {

namespace fs = std::filesystem;
using test::ScratchDir;

// JNI exports in the text section, one local function, one data symbol and
// one undefined reference: every kind of line nm prints for a library.
inline constexpr const char* JNI_SOURCE = R"(
extern int Java_undefined_Ext(void);
int Java_data_Symbol = 1;
static int native_helper(int x) { return x * 3; }
int Java_com_example_Native_sum__II(void* env, void* cls, int a, int b) {
  (void)env; (void)cls; return native_helper(a + b) + Java_undefined_Ext();
}
int Java_pkg_Cls_get_1value(void) { return 7; }
int plain_function(void) { return 1; }
)";

// A library that registers natives itself: it exports JNI_OnLoad and no
// Java_ name, and holds the JNI name of the class it registers (and a
// descriptor naming another class, which registers nothing).
inline std::string registering_source(const std::string& class_name) {
  return "static const char* const REGISTERED = \"" + class_name +
         "\";\n"
         "static const char* const SIGNATURE = \"(Lcom/example/Described;)I\";\n"
         "int JNI_OnLoad(void* vm, void* reserved) {\n"
         "  (void)vm; (void)reserved; return REGISTERED[0] && SIGNATURE[0] ? 0x10008 : 0;\n}\n";
}

enum class Target { X86_64, AARCH64, ARM32 };

inline const char* compiler_of(Target target) {
  switch (target) {
    case Target::AARCH64: return "aarch64-linux-gnu-gcc";
    case Target::ARM32: return "arm-linux-gnueabihf-gcc";
    case Target::X86_64: break;
  }
  return "gcc";
}

inline const char* strip_of(Target target) {
  switch (target) {
    case Target::AARCH64: return "aarch64-linux-gnu-strip";
    case Target::ARM32: return "arm-linux-gnueabihf-strip";
    case Target::X86_64: break;
  }
  return "strip";
}

// Compiles a shared library from C source into folder/name, stripped on
// request; fails the test when the toolchain does.
inline fs::path build_library(const fs::path& folder, const std::string& name, const std::string& source,
                              Target target, bool stripped = false) {
  const fs::path c_file = test::write_file(folder / (name + ".c"), source);
  const fs::path out = folder / name;
  const ProcessResult cc = run_process({compiler_of(target), "-shared", "-fPIC", "-O0", "-o",
                                        out.string(), c_file.string()},
                                       {std::chrono::minutes(2), std::nullopt});
  EXPECT_TRUE(cc.ok()) << cc.err;
  if (stripped) {
    const ProcessResult strip = run_process({strip_of(target), out.string()},
                                            {std::chrono::minutes(2), std::nullopt});
    EXPECT_TRUE(strip.ok()) << strip.err;
  }
  fs::remove(c_file);
  return out;
}

// A copy of a built library at target, its folders made: the same build in
// several trees.
inline fs::path copy_library(const fs::path& built, const fs::path& target) {
  fs::create_directories(target.parent_path());
  fs::copy_file(built, target);
  return target;
}

// Libraries compiled once for a whole suite, in a folder of its own.
class SuiteLibraries : public testing::Test {
 protected:
  static void TearDownTestSuite() { suite_dir_.reset(); }
  static fs::path suite_dir() {
    if (!suite_dir_) suite_dir_ = std::make_unique<ScratchDir>("kavrin_native");
    return suite_dir_->path();
  }

 private:
  static inline std::unique_ptr<ScratchDir> suite_dir_;
};

// What a library or link record holds besides its verdict and architecture.
struct FindingExpectation {
  std::string name;
  std::string found_by;
  std::string content_path;
  std::string location_id_of;  // the text whose SHA-1 is the location id
  std::string sha256;          // of the bytes reached
  std::int64_t size = 0;
  FileMetadataEntryTypeEnum entry_type = FileMetadataEntryTypeEnum::REGULAR_FILE;
};

inline void expect_file_finding(const SoftwareComponent& record, const FindingExpectation& e) {
  EXPECT_EQ(record.name, e.name);
  EXPECT_EQ(record.version, "");
  EXPECT_EQ(record.supplier, "");
  EXPECT_EQ(record.number, 1);
  EXPECT_EQ(record.artifact_metadata_type, ComponentMetadataElementTypeEnum::UNKNOWN);
  EXPECT_EQ(record.category, CategoryEnum::APP_JAVA);
  EXPECT_EQ(record.component_type, ComponentTypeEnum::JAVA_ARCHIVE);
  EXPECT_EQ(record.found_by, e.found_by);
  EXPECT_EQ(record.purl, "");
  EXPECT_EQ(record.native_method_path, "");
  EXPECT_EQ(record.file.location.path, e.content_path);
  EXPECT_EQ(record.file.location.id, gen_path_sha1(e.location_id_of));
  EXPECT_EQ(record.file.type, FileTypeEnum::ARCHIVE);
  ASSERT_TRUE(record.file.file_metadata);
  const FileMetadataEntry& metadata = *record.file.file_metadata;
  EXPECT_EQ(metadata.check_sum.alg, CheckSumAlgorithmEnum::SHA256);
  EXPECT_EQ(metadata.check_sum.value, e.sha256);
  EXPECT_EQ(metadata.size, e.size);
  EXPECT_EQ(metadata.type, e.entry_type);
  EXPECT_EQ(record.id, gen_text_sha256(e.content_path + "/" + e.sha256));
}

}  // namespace kavrin::testing_native
