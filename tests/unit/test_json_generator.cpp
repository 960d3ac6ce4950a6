/*
 * Checks the report writers against a real scratch folder, chiefly the one that writes a
 * KavrinEntity to sbom.json as a byte order mark followed by get_json_str's text. Most tests build
 * an entity, pass it through the fixture's generate(), then compare the file's bytes, its mode and
 * the captured terminal output. Others drive the error paths and check which writer
 * GeneratorFactory returns for a report type, a format and a form of data. CommandLine and
 * LoggerGenerator hold process-wide state, so the fixture resets both before each of its tests.
 */
#include "report/json_generator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "error/os_error.h"
#include "log/logger_generator.h"
#include "options/command_line.h"
#include "report/csv_generator.h"
#include "report/generator_factory.h"
#include "report/html_generator.h"
#include "test_support.h"

namespace kavrin {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using test::mode_of;
using test::read_file;
using test::ScratchDir;
using test::write_file;

// The index goes into each id and name, so the document grows with the count and tests can pick a
// size. The host name holds a non-ASCII letter, which takes multi-byte text through the
// byte-for-byte comparisons.
KavrinEntity sample_entity(int artifacts = 2) {
  KavrinEntity entity;
  entity.node_info.host_ip = "10.1.2.3";
  entity.node_info.hostname = "node-ü";
  for (int i = 0; i < artifacts; ++i) {
    Component component;
    component.name = "artifact-" + std::to_string(i);
    component.id = std::to_string(i);
    component.metadata = Middleware{};
    entity.artifacts.push_back(component);
  }
  return entity;
}

class JsonGeneratorTest : public testing::Test {
 protected:
  void SetUp() override {
    CommandLine::reset();
    LoggerGenerator::reset();
  }
  void TearDown() override { CommandLine::reset(); }

  // Runs the writer and returns what it printed on the terminal.
  std::string generate(const KavrinEntity& entity) {
    // The writer keeps a reference to the entity, so the entity must outlive it. If generate_func
    // throws, the error reaches the caller and no text is returned.
    JsonGenerator generator(folder_.string(), "10.1.2.3", "20240101120000", entity);
    return test::terminal_output_of([&] { generator.generate_func(); });
  }

  // Must stay declared before folder_: members are initialised in declaration order, and folder_
  // takes its value from scratch_.path().
  const ScratchDir scratch_{"kavrin_json_report"};
  const fs::path folder_ = scratch_.path();
};

TEST_F(JsonGeneratorTest, WritesByteOrderMarkAndTheFormattedText) {
  const KavrinEntity entity = sample_entity();
  const std::string printed = generate(entity);

  const fs::path file = folder_ / "sbom.json";
  const std::string content = read_file(file);
  // Three mark bytes plus the brace and the newline make 5. A fatal check is used because back()
  // below must not be called on an empty string.
  ASSERT_GE(content.size(), 5u);
  EXPECT_EQ(content.substr(0, 5), "\xEF\xBB\xBF{\n");
  EXPECT_EQ(content, "\xEF\xBB\xBF" + get_json_str(entity));
  EXPECT_EQ(content.back(), '}');  // no line end after the closing brace
  EXPECT_NE(content.find("\"hostIp\": \"10.1.2.3\""), std::string::npos);
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(printed, "Json file is created successfully. The file is located in " + file.string() + ".\n");
}

TEST_F(JsonGeneratorTest, LargeDocumentIsWrittenWhole) {
  // Far more than the writer's pieces of about a megabyte.
  const KavrinEntity entity = sample_entity(20000);
  generate(entity);
  const std::string text = get_json_str(entity);
  // 3 << 20 is 3,145,728 bytes, so 20,000 artifacts must average over 157 bytes each. Without this
  // check a smaller document would pass and no longer cover several pieces.
  ASSERT_GT(text.size(), std::size_t{3} << 20);
  EXPECT_EQ(read_file(folder_ / "sbom.json"), "\xEF\xBB\xBF" + text);
}

TEST_F(JsonGeneratorTest, ANativeBinaryIsItsOwnCategoryWithEveryKeyOfItsRecord) {
  KavrinEntity entity;
  Component component;
  component.id = "n1";
  component.name = "vendord";
  component.category = CategoryEnum::NATIVE_BINARY;
  component.metadata_type = ComponentMetadataTypeEnum::NATIVE_BINARY;
  component.type = ComponentTypeEnum::BINARY;
  component.found_by = "native-binary-cataloger";
  NativeBinary native;
  native.architecture = ComponentMetadataElementArchitectureEnum::X86_64;
  native.compatibility = ComponentMetadataElementCompatibilityEnum::INCOMPATIBLE;
  native.reason = "x86-64 machine code; no aarch64 build found on this server";
  native.elf_type = "position-independent executable";
  native.interpreter = "/lib64/ld-linux-x86-64.so.2";
  native.owner_kind = "application";
  native.owner = "/opt/vendor";
  GoBuildInfo go;
  go.version = "go1.19.8";
  go.main_module = "example.com/x";
  go.goarch = "amd64";
  native.go = go;
  component.metadata = native;
  entity.artifacts.push_back(component);
  // A binary that is no Go program has no "go" key; a Rust one lists its crates.
  component.id = "n2";
  // push_back stored a copy, so changing component and native now leaves the first artifact alone.
  // Fields not set again, such as the architecture and owner, carry over to the second one.
  native.go.reset();
  native.rust_crates = {"serde@1.0.188"};
  native.statically_linked = true;
  native.purl = "pkg:pypi/markupsafe@2.1.3";
  component.metadata = native;
  entity.artifacts.push_back(component);
  generate(entity);

  const std::string content = read_file(folder_ / "sbom.json");
  // Skips the three bytes of the mark so that parsing starts at the opening brace.
  const auto document = nlohmann::json::parse(content.substr(3));
  const auto& first = document["artifacts"][0];
  EXPECT_EQ(first["category"], "NATIVE_BINARY");
  EXPECT_EQ(first["metadataType"], "NATIVE_BINARY");
  EXPECT_EQ(first["type"], "BINARY");
  EXPECT_EQ(first["foundBy"], "native-binary-cataloger");
  // Comparing the whole object makes a missing or an extra key fail, and covers the values written
  // for fields the test never set, such as number 1. Parsed objects compare without regard to key
  // order, so order and indentation are checked on the raw text at the end: the keys inside "go"
  // sit five levels deep, hence 10 blanks.
  EXPECT_EQ(first["metadata"], nlohmann::json::parse(R"({
    "architecture": "x86_64", "compatibility": "不兼容", "number": 1, "supplier": "", "type": "--", "version": "",
    "reason": "x86-64 machine code; no aarch64 build found on this server",
    "elfType": "position-independent executable", "staticallyLinked": false,
    "interpreter": "/lib64/ld-linux-x86-64.so.2", "ownerKind": "application", "owner": "/opt/vendor",
    "ownerVersion": "", "go": {"version": "go1.19.8", "mainModule": "example.com/x", "goarch": "amd64"},
    "rustCrates": [], "purl": ""})"));
  const auto& second = document["artifacts"][1]["metadata"];
  EXPECT_FALSE(second.contains("go"));
  EXPECT_EQ(second["rustCrates"], nlohmann::json::parse(R"(["serde@1.0.188"])"));
  EXPECT_EQ(second["staticallyLinked"], true);
  EXPECT_EQ(second["purl"], "pkg:pypi/markupsafe@2.1.3");
  // Written as every record is: keys sorted, two blanks a level.
  EXPECT_NE(content.find("\n          \"goarch\": \"amd64\",\n          \"mainModule\": \"example.com/x\",\n"),
            std::string::npos);
}

TEST_F(JsonGeneratorTest, ExistingFileIsTruncatedAndMadePrivate) {
  const fs::path file = folder_ / "sbom.json";
  // At 1,048,576 bytes the filler is far longer than the two-artifact document, so any lack of
  // truncation would leave x's after the closing brace.
  write_file(file, std::string(1 << 20, 'x'));
  // Set explicitly so that the final 0600 shows the writer does not simply keep the mode it finds.
  fs::permissions(file, fs::perms(0644));
  const KavrinEntity entity = sample_entity();
  generate(entity);
  EXPECT_EQ(read_file(file), "\xEF\xBB\xBF" + get_json_str(entity));
  EXPECT_EQ(mode_of(file), 0600u);
}

TEST_F(JsonGeneratorTest, NoSuccessLineInMultiNodeRuns) {
  CommandLine::multi_node = "group1";
  const KavrinEntity entity = sample_entity();
  EXPECT_EQ(generate(entity), "");
  EXPECT_TRUE(fs::exists(folder_ / "sbom.json"));

  // The line also goes to the log file, formatted, when logging is set up.
  CommandLine::multi_node.reset();
  // The lambda limits the capture's lifetime to this one run; the text has to be read before the
  // capture is destroyed.
  const std::string log = [&] {
    const LogCapture capture(folder_ / "logs", LoggerGenerator::INFO, "20240101120000");
    generate(entity);
    return capture.text();
  }();
  EXPECT_NE(log.find("] [INFO] Json file is created successfully. The file is located in "), std::string::npos);
}

TEST_F(JsonGeneratorTest, OperatingSystemErrorsAreRaised) {
  const KavrinEntity entity = sample_entity();
  {
    // The writer does not create a missing folder: the error carries ENOENT and the full path of
    // the file, not just the folder.
    JsonGenerator generator((folder_ / "missing").string(), "", "20240101120000", entity);
    try {
      generator.generate_func();
      ADD_FAILURE() << "no error";
    } catch (const OsError& error) {
      EXPECT_EQ(error.err(), ENOENT);
      EXPECT_EQ(error.filename(), (folder_ / "missing" / "sbom.json").string());
    }
  }
  // A link in the report folder is not written through.
  const fs::path outside = folder_ / "outside.txt";
  write_file(outside, "keep");
  fs::create_symlink(outside, folder_ / "sbom.json");
  // The target's text is compared as well, since an error raised after opening through the link
  // could still have emptied it.
  EXPECT_THROW(generate(entity), OsError);
  EXPECT_EQ(read_file(outside), "keep");
}

TEST_F(JsonGeneratorTest, AFileCutShortIsRemovedAndNotSaidToBeCreated) {
  const KavrinEntity entity = sample_entity(500);
  std::string printed = "not run";
  {
    // The limit lasts only for this block, so the later run can write the full document.
    test::FileSizeLimit limit(4096);
    try {
      printed = generate(entity);
      ADD_FAILURE() << "no error";
    } catch (const OsError& error) {
      EXPECT_EQ(error.err(), EFBIG);
      EXPECT_EQ(error.filename(), (folder_ / "sbom.json").string());
    }
  }
  // The assignment never happens when generate throws, so the initial text must survive.
  EXPECT_EQ(printed, "not run");
  EXPECT_FALSE(fs::exists(folder_ / "sbom.json"));
  // The same document with room enough is written and said.
  EXPECT_NE(generate(entity).find("Json file is created successfully."), std::string::npos);
  // Proves the document really exceeds 4096 bytes, and so that the limit was what stopped the
  // first run.
  EXPECT_GT(fs::file_size(folder_ / "sbom.json"), 4096u);
}

TEST_F(JsonGeneratorTest, FactoryPicksTheWriter) {
  const KavrinEntity entity = sample_entity();
  GeneratorArgs args;
  args.output_path = folder_.string();
  args.report_time = "20240101120000";
  args.ip_address = "10.9.8.7";
  args.code_line = "Java: 3";
  args.user_template = "/tmp/template.csv";

  // Unknown report types get no writer.
  for (const char* type : {"", "html", "json", "SBOM", "stmt ", "other"}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(GeneratorFactory::create_generator(type, args, std::cref(entity)), nullptr);
  }

  args.format_type = "json";
  auto json = GeneratorFactory::create_generator("sbom", args, std::cref(entity));
  auto* json_writer = dynamic_cast<JsonGenerator*>(json.get());
  ASSERT_NE(json_writer, nullptr);
  EXPECT_EQ(json_writer->output_path, folder_.string());
  EXPECT_EQ(json_writer->report_time, "20240101120000");
  EXPECT_EQ(json_writer->ip_address, "10.9.8.7");
  // Comparing addresses shows that the writer refers to the caller's record and holds no copy.
  EXPECT_EQ(&json_writer->report_data, &entity);
  // The document text comes from the record, never from a dictionary.
  EXPECT_THROW(GeneratorFactory::create_generator("sbom", args, get_cls_dict(entity)), std::invalid_argument);

  args.format_type = "html";
  auto html = GeneratorFactory::create_generator("sbom", args, get_cls_dict(entity));
  EXPECT_NE(dynamic_cast<HtmlGenerator*>(html.get()), nullptr);

  args.database.totals.push_back({"db1", 2048, 7});
  // Both forms of data must give the same writer contents: a record is turned into the dictionary
  // that get_cls_dict returns. format_type still holds "html" here, yet "stmt" yields the CSV
  // writer.
  for (const bool from_record : {false, true}) {
    SCOPED_TRACE(from_record);
    auto csv = from_record ? GeneratorFactory::create_generator("stmt", args, std::cref(entity))
                           : GeneratorFactory::create_generator("stmt", args, get_cls_dict(entity));
    auto* csv_writer = dynamic_cast<CsvGenerator*>(csv.get());
    ASSERT_NE(csv_writer, nullptr);
    EXPECT_EQ(csv_writer->output_path, folder_.string());
    EXPECT_EQ(csv_writer->report_time, "20240101120000");
    EXPECT_EQ(csv_writer->user_template, "/tmp/template.csv");
    EXPECT_EQ(csv_writer->code_line, "Java: 3");
    EXPECT_EQ(csv_writer->report_data, get_cls_dict(entity));
    ASSERT_EQ(csv_writer->database.totals.size(), 1u);
    EXPECT_EQ(csv_writer->database.totals[0].host, "db1");
  }
}

// The base class can be instantiated; its generate_func leaves the folder empty, so output comes
// only from derived writers.
TEST(ReportGeneratorTest, BaseWritesNothing) {
  const ScratchDir dir("kavrin_report_base");
  ReportGenerator base(dir.path().string(), "20240101120000");
  base.generate_func();
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_EQ(base.output_path, dir.path().string());
  EXPECT_EQ(base.report_time, "20240101120000");
}

}  // namespace
}  // namespace kavrin
