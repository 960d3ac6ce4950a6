/*
 * Checks the report data and the page written from it by running invented scan results through the
 * real generator. A Scan collects artifacts, files and relations in one entity; report() turns
 * that entity into the page's JSON, and rows() takes the flattened table out of it, which the
 * tests compare by name, level id, count and size. The fixture resets the process-wide settings
 * around its tests and puts a small template in place, which has to exist before generate() writes
 * a page. The tests at the end hand rows and parent-child pairs straight to TreeGenerator, without
 * an entity or a page.
 */
#include "report/html_generator.h"
#include "error/os_error.h"

#include <sys/stat.h>
#include <time.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "format/kavrin_json/exception_infos.h"
#include "format/kavrin_json/kavrin_entity.h"
#include "log/logger_generator.h"
#include "options/command_line.h"
#include "report/generator_factory.h"
#include "report/tree_generator.h"
#include "test_support.h"

namespace kavrin {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using test::EnvGuard;
using test::LogCapture;
using test::read_file;
using test::ScratchDir;
using test::write_file;

// Returns the keys in the order in which they were inserted, since ordered_json does not sort
// them. Comparing the result with a list therefore checks the key order as well as the set of
// keys.
std::vector<std::string> keys_of(const ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// A scan result put together record by record, as the collectors hand them over.
struct Scan {
  // Open to the tests, which set verdicts, host and timestamp directly. report() reads it as it
  // stands at the time of the call.
  KavrinEntity entity;

  // The returned reference points into entity.artifacts, so the next added artifact may invalidate
  // it. Use it at once, as native() does, and do not keep it across calls.
  Component& artifact(const std::string& id, const std::string& category, const std::string& name,
                      ComponentMetadata metadata, const std::string& metadata_type = "JAVA_JAR",
                      const std::string& found_by = "java-archive") {
    Component component;
    component.id = id;
    component.category = category;
    component.name = name;
    component.metadata = std::move(metadata);
    component.metadata_type = metadata_type;
    component.found_by = found_by;
    entity.artifacts.push_back(std::move(component));
    return entity.artifacts.back();
  }
  // The row's name is the id with ".jar" added, so "p1" is looked up as "p1.jar". No file is
  // attached here: without a call to evidence() a Java package has no row. A found_by of
  // "directory" makes the package a scanned folder, whose count is worked out differently.
  Component& java(const std::string& id, const std::string& category = "APP_JAVA", std::int64_t number = 1,
                  const std::string& found_by = "java-archive") {
    JavaApp metadata;
    metadata.number = number;
    metadata.version = "1.0";
    metadata.native_method_path = "/report/" + id + ".txt";
    return artifact(id, category, id + ".jar", metadata, "JAVA_JAR", found_by);
  }
  // Attaches a file to an artifact by an EVIDENT_BY relation. The file's id is made from its path,
  // so two artifacts given the same path refer to the same file id. A link left out stays absent
  // and shows as null in the row, while an empty link stays an empty string.
  void evidence(const std::string& artifact_id, const std::string& category, const std::string& path,
                const std::string& file_type, std::int64_t size, std::optional<std::string> link = std::nullopt) {
    File file;
    file.location.id = "file-" + path;
    file.location.path = path;
    file.type = file_type;
    FileMetadataEntry metadata;
    metadata.size = size;
    metadata.link_destination = std::move(link);
    file.file_metadata = metadata;
    entity.files.push_back(file);
    relate(artifact_id, file.location.id, category, "EVIDENT_BY");
  }
  // Java archives p1 … pN under /opt, each containing the next.
  void java_chain(int length, std::int64_t size) {
    // The first package gets no parent and becomes the root. With length 3 the relations are p1 to
    // p2 and p2 to p3, so p3 stands at layer 3 below the category row at layer 0.
    for (int i = 1; i <= length; ++i) {
      const std::string id = "p" + std::to_string(i);
      java(id);
      evidence(id, "APP_JAVA", "/opt/" + id + ".jar", "ARCHIVE", size);
      if (i > 1) relate("p" + std::to_string(i - 1), id, "APP_JAVA");
    }
  }
  // The ids are taken as given, without a look at whether such records exist. Both CONTAINS and
  // DEPENDENCY_OF relations put the child below the parent in the tree.
  void relate(const std::string& parent, const std::string& child, const std::string& category,
              const std::string& type = "CONTAINS") {
    Relationship relationship;
    relationship.parent_id = parent;
    relationship.child_id = child;
    relationship.category = category;
    relationship.type = type;
    entity.artifact_relationships.push_back(relationship);
  }

  // Builds a new generator for each call, so changes to the entity, to LANG or to ExceptionInfos
  // between two calls show in the second result. It asks for the data alone and does not run
  // generate_func, so no page is written.
  ordered_json report() const {
    HtmlGenerator generator("/nowhere", "-c sbom -f html", HtmlPathInfo{{"/opt", "/srv"}, "conf/x.conf"},
                            "20240101120000", get_cls_dict(entity));
    return generator.build_report_data()["html_report"];
  }
  // Copies the table into a vector of its own, so that pointers to rows stay valid as long as the
  // caller keeps that vector.
  std::vector<ordered_json> rows() const {
    return report()["system_components"].get<std::vector<ordered_json>>();
  }
};

// Gives the first row of that name, or null. The pointer leads into the caller's vector, which
// must outlive it. Where a name occurs twice, as with two releases of one package, the later row
// cannot be reached this way.
const ordered_json* row_named(const std::vector<ordered_json>& rows, const std::string& name) {
  for (const auto& row : rows)
    if (row["name"] == name) return &row;
  return nullptr;
}

// Command line, recorded exceptions, logger and template folder are shared by the whole process,
// so they are cleared before and after a test; otherwise one test's settings would show up in the
// next one's report.
class HtmlGeneratorTest : public testing::Test {
 protected:
  void SetUp() override {
    CommandLine::reset();
    ExceptionInfos::reset();
    LoggerGenerator::reset();
    fs::create_directories(folder_ / "report");
    // The placeholder stands once inside the script and once in the body, so that a test can see
    // both places filled.
    write_file(folder_ / "resources" / "kavrinReportTemplate.html",
               "<html><script>var d = %kavrinData%;</script><p>%kavrinData%</p></html>");
    HtmlGenerator::set_template_folder(folder_ / "resources");
  }
  void TearDown() override {
    // Drops the setting that points into this test's scratch folder, so that it does not outlast
    // the test.
    HtmlGenerator::set_template_folder(std::nullopt);
    CommandLine::reset();
    ExceptionInfos::reset();
    log_.reset();
    LoggerGenerator::reset();
  }

  // Logging into a file of this test, read back with log_text().
  void start_log() { log_.emplace(folder_ / "logs", LoggerGenerator::DEBUG, "20240101120000"); }
  // Call start_log() first: log_ is empty until then, and reading through an empty optional is
  // undefined.
  std::string log_text() const { return log_->text(); }

  // Runs the writer into `output` and returns what it printed on the terminal.
  std::string generate(const Scan& scan, const fs::path& output) {
    // Takes the path that report() leaves out: template, file and terminal line. An error thrown
    // by generate_func passes through to the caller, which the failure tests rely on.
    HtmlGenerator generator(output.string(), "-c sbom", HtmlPathInfo{{"/opt"}, ""}, "20240101120000",
                            get_cls_dict(scan.entity));
    return test::terminal_output_of([&] { generator.generate_func(); });
  }

  // Has to stay above folder_, because members are initialised in the order of declaration and
  // folder_ is taken from scratch_.path().
  const ScratchDir scratch_{"kavrin_html_report"};
  const fs::path folder_ = scratch_.path();
  // Empty unless the test calls start_log(). Being the last member, it is destroyed before the
  // scratch folder that holds its log file.
  std::optional<LogCapture> log_;
};

// One deep package marks its whole chain: layers 1 to 4 carry the mark here too, although a chain
// that ends at layer 4 has none. The category row above them stays unmarked.
TEST_F(HtmlGeneratorTest, ChainSevenDeepIsShownWholeAndMarkedFromLayerFiveUp) {
  Scan scan;
  scan.java_chain(7, 1024);
  const auto rows = scan.rows();
  struct Expected {
    const char* name;
    int layer;
    const char* level_id;
    // A JSON value and not a string, because the top row's parent is null.
    ordered_json parent_id;
    bool over_layer;
  };
  // A level id is the parent's id plus the position among its siblings. With one child per layer
  // each step adds "-1", and parent_id is the level id without its last part.
  const std::vector<Expected> expected{
      {"Java 应用", 0, "0", nullptr, false},
      {"p1.jar", 1, "0-1", "0", true},
      {"p2.jar", 2, "0-1-1", "0-1", true},
      {"p3.jar", 3, "0-1-1-1", "0-1-1", true},
      {"p4.jar", 4, "0-1-1-1-1", "0-1-1-1", true},
      {"p5.jar", 5, "0-1-1-1-1-1", "0-1-1-1-1", true},
      // Deeper than five: still shown below its parent, marked.
      {"p6.jar", 6, "0-1-1-1-1-1-1", "0-1-1-1-1-1", true},
      {"p7.jar", 7, "0-1-1-1-1-1-1-1", "0-1-1-1-1-1-1", true},
  };
  // Stops the test on a mismatch, because the loop below uses one index for both lists.
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(rows[i]["name"], expected[i].name);
    EXPECT_EQ(rows[i]["layers"], expected[i].layer);
    EXPECT_EQ(rows[i]["level_id"], expected[i].level_id);
    EXPECT_EQ(rows[i]["parent_id"], expected[i].parent_id);
    EXPECT_EQ(rows[i]["is_over_layer"], expected[i].over_layer);
  }
  // Row 5 is p5.jar, which holds p6.jar; row 7 is p7.jar, the end of the chain.
  EXPECT_EQ(rows[5]["has_child"], true);
  EXPECT_EQ(rows[7]["has_child"], false);
  // Every row's size; no directory, so the application total is 0.
  EXPECT_EQ(rows[0]["size"], "7.00 KiB");
  EXPECT_EQ(rows[0]["count"], 0);
  // An empty id tells a category or group row from a component's row; the count of rows by verdict
  // below depends on this.
  EXPECT_EQ(rows[0]["id"], "");
  EXPECT_EQ(rows[0]["category"], nullptr);
}

TEST_F(HtmlGeneratorTest, EveryComponentTheStatisticsCountIsARow) {
  // A chain of eight packages of every verdict, and a package that p1 holds
  // but that the walk reaches first through p7, which depends on it.
  Scan scan;
  // The relations of the chain are added before those of "x", so the walk follows p1 down to p7
  // first. There it puts x at layer 8, and when it returns to p1's own relation to x, that package
  // has already been shown.
  scan.java_chain(8, 10);
  scan.java("x");
  scan.evidence("x", "APP_JAVA", "/opt/x.jar", "ARCHIVE", 10);
  scan.relate("p1", "x", "APP_JAVA");
  scan.relate("p7", "x", "APP_JAVA", "DEPENDENCY_OF");
  // Dealt out in turn over nine artifacts: the first verdict goes to indices 0, 4 and 8, so it has
  // three components, and the other three verdicts have two each.
  const std::vector<std::string> verdicts{"已兼容", "可兼容", "不兼容", "待确认"};
  for (std::size_t i = 0; i < scan.entity.artifacts.size(); ++i)
    std::get<JavaApp>(scan.entity.artifacts[i].metadata).compatibility = verdicts[i % verdicts.size()];
  const ordered_json report = scan.report();
  // Counts the component rows by verdict, to be set against the statistics. Rows with an empty id
  // are passed over: their compatibility is null, and get<std::string>() would throw on it.
  std::map<std::string, int> rows_by_verdict;
  for (const ordered_json& row : report["system_components"])
    if (row["id"] != "") ++rows_by_verdict[row["compatibility"].get<std::string>()];
  const ordered_json& fields = report["message"]["scan_result_fields"];
  // Eight packages of the chain and x, which counts once in spite of its two parents.
  EXPECT_EQ(fields["file_counts"]["value"], 9);
  for (const auto& [key, verdict] : std::vector<std::pair<std::string, std::string>>{
           {"fully_compatible", "已兼容"}, {"compatible_replace", "可兼容"},
           {"not_compatible", "不兼容"}, {"not_compatible_review", "待确认"}}) {
    SCOPED_TRACE(key);
    // Without this, a verdict missing from both the statistics and the rows would compare as 0
    // with 0 and pass.
    EXPECT_GT(fields[key]["value"], 0);
    EXPECT_EQ(fields[key]["value"], rows_by_verdict[verdict]);
  }
  const ordered_json* x = nullptr;
  for (const ordered_json& row : report["system_components"])
    if (row["name"] == "x.jar") x = &row;
  ASSERT_NE(x, nullptr);
  // One layer below p7.jar, not at layer 2 below p1.jar, so the over-layer mark applies to it as
  // well.
  EXPECT_EQ((*x)["layers"], 8);
  EXPECT_EQ((*x)["is_over_layer"], true);
}

// The other side of the limit: layers 1 to 4 are filled and nothing below them, so no row is
// marked.
TEST_F(HtmlGeneratorTest, ChainOfFourIsNotOverLayer) {
  Scan scan;
  scan.java_chain(4, 1);
  for (const auto& row : scan.rows()) EXPECT_EQ(row["is_over_layer"], false) << row["name"];
}

TEST_F(HtmlGeneratorTest, PackageUnderTwoParentsIsShownOnceUnderTheFirst) {
  // root -> a -> shared and root -> b -> shared, plus one more relation.
  const auto diamond = [](const std::string& parent, const std::string& child) {
    // A lambda and not one fixed scan, because the extra relation decides which cycle arises: from
    // shared back to a, or from shared back to root.
    Scan scan;
    for (const char* id : {"root", "a", "b", "shared"}) {
      scan.java(id);
      scan.evidence(id, "APP_JAVA", std::string("/opt/") + id + ".jar", "ARCHIVE", 10);
    }
    scan.relate("root", "a", "APP_JAVA");
    // The second branch uses DEPENDENCY_OF, so the diamond also shows that both kinds of relation
    // are followed alike.
    scan.relate("root", "b", "APP_JAVA", "DEPENDENCY_OF");
    scan.relate("a", "shared", "APP_JAVA");
    scan.relate("b", "shared", "APP_JAVA", "DEPENDENCY_OF");
    scan.relate(parent, child, "APP_JAVA");
    return scan.rows();
  };
  // Joins level id and name to one line per row, so a single comparison covers order, nesting and
  // the absence of further rows.
  const auto shown = [](const std::vector<ordered_json>& rows) {
    std::vector<std::string> lines;
    for (const auto& row : rows)
      lines.push_back(row["level_id"].get<std::string>() + " " + row["name"].get<std::string>());
    return lines;
  };
  // A cycle below the root is not followed.
  const auto rows = diamond("shared", "a");
  // The walk goes depth first: root, then a, then shared below a. From shared the relation leads
  // back to a, which is already shown, so the branch ends there and b follows as root's second
  // child.
  EXPECT_EQ(shown(rows), (std::vector<std::string>{"0 Java 应用", "0-1 root.jar", "0-1-1 a.jar", "0-1-1-1 shared.jar",
                                                   "0-1-2 b.jar"}));
  // b still counts as having a child, although its child is shown under a and b has no row below
  // it.
  EXPECT_EQ(row_named(rows, "b.jar")->at("has_child"), true);
  // Four packages of 10 bytes. Shared goes in once, or the total would be 50.
  EXPECT_EQ(rows[0]["size"], "40.00 B");
  // A cycle through the top leaves no root: every package is somebody's child.
  EXPECT_EQ(shown(diamond("shared", "root")), (std::vector<std::string>{"0 Java 应用"}));
}

TEST_F(HtmlGeneratorTest, HardwareRowsShowSizesReadablyWithNoPathAndNoCount) {
  Scan scan;
  // Hardware sizes arrive as text holding a number of bytes. An empty text is allowed and stays
  // empty in the row.
  const std::vector<std::pair<std::string, std::string>> units{
      {"CPU", ""}, {"MEMORY", "17179869184"}, {"DISK", "1536"}};
  for (const auto& [name, size] : units) {
    HardwareEnv metadata;
    metadata.size = size;
    metadata.number = 2;
    // No file is attached, yet the row appears: a hardware row takes its size from the metadata.
    scan.artifact(name, "HARDWARE", name, metadata, "HARDWARE_" + name, "get_hardware_info");
  }
  const auto rows = scan.rows();
  ASSERT_EQ(rows.size(), 4U);
  EXPECT_EQ(rows[0]["name"], "硬件");
  // Hardware is not totalled. The category's count is null, not the 6 that three units of 2 would
  // add up to.
  EXPECT_EQ(rows[0]["count"], nullptr);
  EXPECT_EQ(rows[0]["level_id"], "0");
  // 17179869184 is 16 times 1024 to the third power, and 1536 is 1.5 times 1024. Sizes are divided
  // by 1024 and shown with two decimals.
  const std::vector<std::string> sizes{"", "16.00 GiB", "1.50 KiB"};
  for (std::size_t i = 0; i < units.size(); ++i) {
    SCOPED_TRACE(units[i].first);
    // One further on than the unit's index, since row 0 is the category.
    const ordered_json& row = rows[i + 1];
    EXPECT_EQ(row["name"], units[i].first);
    EXPECT_EQ(row["size"], sizes[i]);
    EXPECT_EQ(row["checkout_path"], "");
    EXPECT_EQ(row["soft_link"], "");
    EXPECT_EQ(row["count"], 2);
    EXPECT_EQ(row["category"], "HARDWARE");
    EXPECT_EQ(row["level_id"], "0-" + std::to_string(i + 1));
  }
}

// The bad size stands second of three on purpose: the unit before it keeps its row, while the bad
// one and the valid one after it are both dropped. The error is logged and does not reach the
// caller.
TEST_F(HtmlGeneratorTest, SizeThatIsNoNumberIsLoggedAndEndsItsSiblings) {
  // Has to come before rows(), because the messages are written while the tree is flattened.
  start_log();
  Scan scan;
  for (const auto& [name, size] : std::vector<std::pair<std::string, std::string>>{
           {"MEMORY", "1024"}, {"CPU", "2.4GHz"}, {"DISK", "2048"}}) {
    HardwareEnv metadata;
    metadata.size = size;
    scan.artifact(name, "HARDWARE", name, metadata, "HARDWARE_" + name, "get_hardware_info");
  }
  const auto rows = scan.rows();
  // The category row and MEMORY. DISK has a proper size but comes after the failure.
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[1]["name"], "MEMORY");
  // The message and the reason, one log line each.
  EXPECT_NE(log_text().find("Flatten_json_tree meet error \n["), std::string::npos);
  EXPECT_NE(log_text().find("] [ERROR] invalid literal for int() with base 10: '2.4GHz'\n"), std::string::npos);
}

// A small system with one artifact per way an OS row is filled: the kernel, a module with a file,
// a module without one, and a package. The supplier text is the caller's, since the OS version and
// the kernel's factory come from it.
Scan os_scan(const std::string& kernel_supplier) {
  Scan scan;
  OsEnv kernel;
  kernel.supplier = kernel_supplier;
  kernel.version = "5.14";
  scan.artifact("kernel", "OS", "kernel", kernel, "OS_ENV_KERNEL", "get_kernel_entity");
  scan.evidence("kernel", "OS", "/boot/vmlinuz-5.14", "BINARY", 100);
  OsEnv module;
  scan.artifact("mod", "OS", "ext4", module, "OS_ENV_KERNEL_MODULE", "get_kernel_module_entities");
  // The link is given as an empty string, not left out, so this row shows "" where the kernel's
  // shows null.
  scan.evidence("mod", "OS", "/lib/modules/ext4.ko", "BINARY", 4096, "");
  OsEnv builtin;  // a built-in module: no file, no relation
  scan.artifact("builtin", "OS", "builtin_mod", builtin, "OS_ENV_KERNEL_MODULE", "get_kernel_module_entities");
  OsPkg rpm;
  // Differs from the 8 bytes of the evidence file below, so the row's size tells which of the two
  // was used.
  rpm.size = 2048;
  scan.artifact("rpm1", "OS", "bash", rpm, "OS_ENV_PKG_RPM", "get_rpm_entities");
  scan.evidence("rpm1", "OS", "/var/lib/rpm/Packages", "BINARY", 8);
  return scan;
}

TEST_F(HtmlGeneratorTest, OsRowsTakePackageSizeFromMetadataAndModuleSizeFromItsFile) {
  const auto rows = os_scan("Linux version 5.14 (mockbuild@centos.org)").rows();
  std::vector<std::string> shown;
  for (const auto& row : rows) shown.push_back(row["level_id"].get<std::string>() + " " + row["name"].get<std::string>());
  // The rows kernel_module and rpm have no artifact behind them; they are put in to group modules
  // and packages. The kernel stands directly below the category.
  EXPECT_EQ(shown, (std::vector<std::string>{"0 OS", "0-1 kernel", "0-2 kernel_module", "0-2-1 ext4",
                                             "0-2-2 builtin_mod", "0-3 rpm", "0-3-1 bash"}));
  // Path, link and count are JSON values so that null and an empty string can be told apart: a
  // group row has no path at all, while a built-in module has an empty one.
  struct Case {
    const char* name;
    const char* size;
    ordered_json path;  // group rows have none
    ordered_json link;
    ordered_json count;
  };
  // The module's 4096 bytes come from its file and give 4.00 KiB. The package's 2048 come from its
  // metadata and give 2.00 KiB, although its path is that of the evidence file. A group's count is
  // the number of entries below it.
  const std::vector<Case> cases{
      {"kernel", "100.00 B", "/boot/vmlinuz-5.14", nullptr, 1},
      {"kernel_module", "", nullptr, nullptr, 2},
      {"ext4", "4.00 KiB", "/lib/modules/ext4.ko", "", 1},
      {"builtin_mod", "", "", "", 1},
      {"rpm", "", nullptr, nullptr, 1},
      {"bash", "2.00 KiB", "/var/lib/rpm/Packages", nullptr, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ordered_json* row = row_named(rows, c.name);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ((*row)["size"], c.size);
    EXPECT_EQ((*row)["checkout_path"], c.path);
    EXPECT_EQ((*row)["soft_link"], c.link);
    EXPECT_EQ((*row)["count"], c.count);
    EXPECT_EQ((*row)["category"], "OS");
  }
  EXPECT_EQ(row_named(rows, "kernel_module")->at("id"), "");
  EXPECT_EQ(rows[0]["count"], 4);  // kernel 1 + modules 2 + packages 1
  EXPECT_EQ(rows[0]["category"], nullptr);
}

// The factory is a known name found within the supplier text and keeps the spelling used there, so
// "centos" and "KYLIN" come out as written. Text without a known name gives an empty factory.
TEST_F(HtmlGeneratorTest, KernelSupplierNamesTheOsAsWrittenThere) {
  struct Case {
    const char* supplier;
    const char* factory;
  };
  // The fourth text holds two known names and yields one of them, Ubuntu. The second gives the
  // name without the "Server 7" that follows it.
  const std::vector<Case> cases{
      {"Linux version 5.14 (mockbuild@centos.org)", "centos"},
      {"Red Hat Enterprise Linux Server 7", "Red Hat Enterprise Linux"},
      {"UnionTech OS Server 20", "UnionTech OS"},
      {"gcc (Ubuntu 11.4) kylin", "Ubuntu"},
      {"KYLIN V10", "KYLIN"},
      {"Debian 12", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.supplier);
    const auto rows = os_scan(c.supplier).rows();
    EXPECT_EQ(row_named(rows, "kernel")->at("factory"), c.factory);
    // The category row's version is the full supplier text, even where no factory was found in it.
    EXPECT_EQ(row_named(rows, "OS")->at("version"), c.supplier);
  }
}

// A file of a type not admitted does not remove the component here: its row stays, with empty path
// and size.
TEST_F(HtmlGeneratorTest, EvidenceFileTypesAdmittedPerCategory) {
  struct Case {
    const char* category;
    const char* metadata_type;
    const char* file_type;
    bool admitted;
  };
  const std::vector<Case> cases{
      {"APP_JAVA", "JAVA_JAR", "ARCHIVE", true},          {"APP_JAVA", "JAVA_JAR", "DIRECTORY", true},
      {"APP_JAVA", "JAVA_SO_FILE", "BINARY", false},      {"MIDDLEWARE", "MIDDLEWARE_WEB_TOMCAT", "BINARY", true},
      {"MIDDLEWARE", "MIDDLEWARE_WEB_TOMCAT", "ARCHIVE", true},
      {"MIDDLEWARE", "MIDDLEWARE_WEB_TOMCAT", "DIRECTORY", false},
      {"RUNTIME_JAVA", "JAVA_RUNTIME_BINARY", "BINARY", true},
      {"DATABASE", "DATABASE_MYSQL", "ARCHIVE", true},    {"DATABASE", "DATABASE_MYSQL", "OTHER", false},
      {"OS", "OS_ENV_KERNEL", "BINARY", true},            {"OS", "OS_ENV_PKG_DEB", "ARCHIVE", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.category) + " " + c.file_type);
    Scan scan;
    // The metadata is Middleware throughout, even for Java and OS entries. Category and metadata
    // type are the inputs that vary with the file type.
    scan.artifact("x", c.category, "thing", Middleware{}, c.metadata_type);
    scan.evidence("x", c.category, "/opt/thing", c.file_type, 3000);
    const auto rows = scan.rows();
    const ordered_json* row = row_named(rows, "thing");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ((*row)["checkout_path"], c.admitted ? "/opt/thing" : "");
    // 3000 / 1024 is 2.9297, shown as 2.93 KiB.
    EXPECT_EQ((*row)["size"], c.admitted ? "2.93 KiB" : "");
  }
}

// A native binary owned as the model records it, shown by its file.
void native(Scan& scan, const std::string& id, const std::string& path, const std::string& owner_kind,
            const std::string& owner, const std::string& owner_version, const std::string& verdict,
            std::int64_t size = 100) {
  NativeBinary metadata;
  metadata.compatibility = verdict;
  // The architecture follows from the verdict: the compatible one gives aarch64, the other
  // verdicts x86_64 and a reason text as well.
  metadata.architecture = verdict == "已兼容" ? "aarch64" : "x86_64";
  metadata.owner_kind = owner_kind;
  metadata.owner = owner;
  metadata.owner_version = owner_version;
  metadata.version = owner_version;
  if (verdict != "已兼容") metadata.reason = "x86-64 machine code; no aarch64 build found on this server";
  // The artifact is named after the last part of the path. The type is set through the returned
  // reference in the same statement, before another artifact can move the vector's contents.
  scan.artifact(id, "NATIVE_BINARY", fs::path(path).filename().string(), metadata, "NATIVE_BINARY",
                "native-binary-cataloger")
      .type = ComponentTypeEnum::BINARY;
  scan.evidence(id, "NATIVE_BINARY", path, "BINARY", size);
}

// Three things are checked on one scan: the nesting of category, kind, owner and binary; the
// sorting, which puts the blockers first at each of the lower levels; and the dropping of a binary
// that already has a row as a Java library.
TEST_F(HtmlGeneratorTest, NativeBinariesAreGroupedByOwnerKindAndOwnerBlockersFirst) {
  Scan scan;
  scan.java("app");
  scan.evidence("app", "APP_JAVA", "/opt/app/app.jar", "ARCHIVE", 10);
  // The same file as a Java native library and as a native binary: shown once.
  JavaApp library;
  // Sets the verdict to the one its twin gets, so if the file were counted twice the incompatible
  // total would be 4 and not 3.
  library.compatibility = "不兼容";
  scan.artifact("jni", "APP_JAVA", "libx.so", library, "JAVA_SO_FILE", "java-so");
  scan.evidence("jni", "APP_JAVA", "/opt/app/lib/libx.so", "BINARY", 10);
  scan.relate("app", "jni", "APP_JAVA");
  // Shares its path with the Java library above. The ids differ, so the two can be matched by the
  // file.
  native(scan, "twin", "/opt/app/lib/libx.so", "application", "/opt/app", "", "不兼容");
  // In the document's order, which is not the page's.
  native(scan, "libz", "/opt/vendor/lib/libz.so.1", "application", "/opt/vendor", "", "已兼容");
  // The one binary with a size other than 100 bytes, which makes the category's total tell.
  native(scan, "ssl", "/usr/lib/x86_64-linux-gnu/libssl.so.3", "package", "libssl3", "3.0.11-1", "可兼容", 1024);
  native(scan, "jli", "/usr/lib/jvm/java-17/lib/libjli.so", "runtime", "openjdk-17", "17.0.9", "已兼容");
  native(scan, "helper", "/opt/vendor/bin/helper", "application", "/opt/vendor", "", "待确认");
  native(scan, "vendord", "/opt/vendor/bin/vendord", "application", "/opt/vendor", "", "不兼容");
  native(scan, "addon", "/srv/web/node_modules/bcrypt/lib/bcrypt_lib.node", "node", "bcrypt", "5.1.0", "待确认");
  native(scan, "speedups", "/srv/py/markupsafe/_speedups.cpython-311-x86_64-linux-gnu.so", "python", "markupsafe",
         "2.1.3", "不兼容");
  // Same name and kind as the owner before, but version 1.1.0 and not 2.1.3. Grouping by name
  // alone would put both files under one owner.
  native(scan, "old", "/srv/py2/markupsafe/_speedups.so", "python", "markupsafe", "1.1.0", "已兼容");
  // No kind, owner or version. It falls into the last group, under an owner row with an empty
  // name, which is why that expected line has two spaces in a row.
  native(scan, "odd", "/srv/x/thing", "", "", "", "已兼容");
  OsEnv kernel;
  scan.artifact("kernel", "OS", "kernel", kernel, "OS_ENV_KERNEL", "get_kernel_entity");

  const ordered_json report = scan.report();
  std::vector<std::string> shown;
  // dump() keeps the verdict as JSON, so a group row's null differs from a quoted text.
  for (const ordered_json& row : report["system_components"])
    shown.push_back(row["level_id"].get<std::string>() + " " + row["name"].get<std::string>() + " " +
                    row["compatibility"].dump());
  // Python and Node packages share one kind. It and the application folders each hold an
  // incompatible binary, so they come before system packages, runtimes and the rest. Among the
  // owners, markupsafe 2.1.3 leads with its incompatible file, bcrypt follows with an undecided
  // one, and markupsafe 1.1.0 comes last. In /opt/vendor the files go from incompatible to
  // undecided to compatible, against the order in which they were added.
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "0 Java 应用 null",
                       "0-1 app.jar \"待确认\"",
                       "0-1-1 libx.so \"不兼容\"",
                       // After the databases, before the OS.
                       "1 原生二进制 null",
                       // Kinds holding an incompatible binary first, in the kinds' order among themselves.
                       "1-1 语言生态包 null",
                       "1-1-1 markupsafe null",
                       "1-1-1-1 _speedups.cpython-311-x86_64-linux-gnu.so \"不兼容\"",
                       "1-1-2 bcrypt null",
                       "1-1-2-1 bcrypt_lib.node \"待确认\"",
                       // Another release of the same name is another owner.
                       "1-1-3 markupsafe null",
                       "1-1-3-1 _speedups.so \"已兼容\"",
                       "1-2 应用目录 null",
                       "1-2-1 /opt/vendor null",
                       "1-2-1-1 vendord \"不兼容\"",
                       "1-2-1-2 helper \"待确认\"",
                       "1-2-1-3 libz.so.1 \"已兼容\"",
                       "1-3 操作系统软件包 null",
                       "1-3-1 libssl3 null",
                       "1-3-1-1 libssl.so.3 \"可兼容\"",
                       "1-4 Java 运行环境 null",
                       "1-4-1 openjdk-17 null",
                       "1-4-1-1 libjli.so \"已兼容\"",
                       "1-5 其他 null",
                       "1-5-1  null",
                       "1-5-1-1 thing \"已兼容\"",
                       "2 OS null",
                       "2-1 kernel \"待确认\"",
                   }));
  const auto rows = report["system_components"].get<std::vector<ordered_json>>();
  ASSERT_NE(row_named(rows, "原生二进制"), nullptr);
  const ordered_json& category = *row_named(rows, "原生二进制");
  // Ten native binaries were added and the twin is left out. The size is 1824 bytes: 1824 / 1024
  // gives 1.78 KiB.
  EXPECT_EQ(category["count"], 9);
  EXPECT_EQ(category["size"], "1.78 KiB");  // eight binaries of 100 bytes and one of 1024
  EXPECT_EQ(category["id"], "");
  const ordered_json* kind = row_named(rows, "应用目录");
  ASSERT_NE(kind, nullptr);
  EXPECT_EQ((*kind)["count"], 3);
  EXPECT_EQ((*kind)["id"], "");
  EXPECT_EQ((*kind)["category"], "NATIVE_BINARY");
  // Kind rows give a count but no size; the category row above them has both.
  EXPECT_EQ((*kind)["size"], "");
  const ordered_json* owner = row_named(rows, "libssl3");
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ((*owner)["version"], "3.0.11-1");
  // An owner's type is the recorded owner kind. It still tells node from python, although both
  // stand under the same kind row.
  EXPECT_EQ((*owner)["type"], "package");
  EXPECT_EQ((*owner)["count"], 1);
  EXPECT_EQ(row_named(rows, "bcrypt")->at("type"), "node");
  const ordered_json* binary = row_named(rows, "vendord");
  ASSERT_NE(binary, nullptr);
  EXPECT_EQ((*binary)["checkout_path"], "/opt/vendor/bin/vendord");
  EXPECT_EQ((*binary)["architecture"], "x86_64");
  EXPECT_EQ((*binary)["category"], "NATIVE_BINARY");
  EXPECT_EQ((*binary)["compatibility_reason"], "x86-64 machine code; no aarch64 build found on this server");
  EXPECT_EQ((*binary)["size"], "100.00 B");
  EXPECT_EQ((*binary)["has_child"], false);

  // The twin of the Java native library is neither shown nor counted.
  const ordered_json& fields = report["message"]["scan_result_fields"];
  // Nine native binaries, the application, its library and the kernel.
  EXPECT_EQ(fields["file_counts"]["value"], 12);
  EXPECT_EQ(fields["not_compatible"]["value"], 3);  // the Java library, vendord, _speedups
  EXPECT_EQ(fields["not_compatible_review"]["value"], 4);  // app.jar, helper, the addon, the kernel
  // Counted by hand because row_named() stops at the first match and would not show a second row.
  int libx = 0;
  for (const ordered_json& row : rows) libx += row["name"] == "libx.so" ? 1 : 0;
  EXPECT_EQ(libx, 1);
}

// The second archive replaces the first in path, link and size alike. The binary comes later still
// but is not an admitted type for Java packages, so it changes nothing.
TEST_F(HtmlGeneratorTest, LastAdmittedEvidenceFileGivesPathAndLink) {
  Scan scan;
  scan.java("app");
  scan.evidence("app", "APP_JAVA", "/opt/first.jar", "ARCHIVE", 1, "/real/first.jar");
  scan.evidence("app", "APP_JAVA", "/opt/second.jar", "ARCHIVE", 2, "/real/second.jar");
  scan.evidence("app", "APP_JAVA", "/opt/lib.so", "BINARY", 3);
  scan.java("lost");  // no evidence: not shown
  const auto rows = scan.rows();
  // The category row and app.jar.
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[1]["checkout_path"], "/opt/second.jar");
  EXPECT_EQ(rows[1]["soft_link"], "/real/second.jar");
  EXPECT_EQ(rows[1]["size"], "2.00 B");
  EXPECT_EQ(rows[1]["native_function_storage_path"], "/report/app.txt");
  EXPECT_EQ(rows[1]["version"], "1.0");
}

// Sets own numbers against totals. The folders carry 50 and 70 themselves, values that must not
// turn up in the report: a folder's count is the sum of what lies below it.
TEST_F(HtmlGeneratorTest, DirectoryAndCategoryTotals) {
  Scan scan;
  // Two scanned folders with packages below them.
  scan.java("dir1", "APP_JAVA", 50, "directory");
  scan.evidence("dir1", "APP_JAVA", "/opt", "DIRECTORY", 1000);
  scan.java("dir2", "APP_JAVA", 70, "directory");
  scan.evidence("dir2", "APP_JAVA", "/srv", "DIRECTORY", 24);
  for (const auto& [id, number] : std::vector<std::pair<std::string, int>>{{"a", 2}, {"b", 3}, {"c", 4}}) {
    scan.java(id, "APP_JAVA", number);
    scan.evidence(id, "APP_JAVA", "/opt/" + id + ".jar", "ARCHIVE", 1024);
  }
  // b lies inside a, so the total of dir1 has to reach through more than one layer.
  scan.relate("dir1", "a", "APP_JAVA");
  scan.relate("a", "b", "APP_JAVA");
  scan.relate("dir2", "c", "APP_JAVA");
  // A middleware installation holding a Java application: shown below it.
  scan.artifact("tomcat", "MIDDLEWARE", "tomcat", Middleware{}, "MIDDLEWARE_WEB_TOMCAT", "binary_parser");
  scan.evidence("tomcat", "MIDDLEWARE", "/opt/tomcat/bin/catalina.sh", "BINARY", 2048);
  scan.java("war", "APP_JAVA", 5);
  scan.evidence("war", "APP_JAVA", "/opt/tomcat/webapps/app.war", "ARCHIVE", 1024);
  // The relation's category is MIDDLEWARE although the child is a Java package. The package is
  // therefore shown and totalled below tomcat, not among the Java applications.
  scan.relate("tomcat", "war", "MIDDLEWARE");
  // Two database installations.
  for (const char* id : {"mysql", "redis"}) {
    scan.artifact(id, "DATABASE", id, Database{}, "DATABASE_MYSQL", "binary_parser");
    scan.evidence(id, "DATABASE", std::string("/usr/sbin/") + id, "BINARY", 1024);
  }
  const auto rows = scan.rows();
  std::vector<std::string> shown;
  for (const auto& row : rows) shown.push_back(row["level_id"].get<std::string>() + " " + row["name"].get<std::string>());
  EXPECT_EQ(shown, (std::vector<std::string>{"0 Java 应用", "0-1 dir1.jar", "0-1-1 a.jar", "0-1-1-1 b.jar",
                                             "0-2 dir2.jar", "0-2-1 c.jar", "1 中间件", "1-1 tomcat",
                                             "1-1-1 war.jar", "2 数据库", "2-1 mysql", "2-2 redis"}));
  // a has 2 and b has 3, which replaces the folder's own 50. For dir2 it is the 4 of c.
  EXPECT_EQ(row_named(rows, "dir1.jar")->at("count"), 5);
  EXPECT_EQ(row_named(rows, "dir2.jar")->at("count"), 4);
  EXPECT_EQ(rows[0]["count"], 9);              // the two folders' totals
  EXPECT_EQ(rows[0]["size"], "4.00 KiB");      // 1000 + 24 + 3 * 1024
  // Middleware adds up the numbers of installation and contents, whereas the Java category takes
  // the folders' totals alone.
  EXPECT_EQ(row_named(rows, "中间件")->at("count"), 6);  // tomcat 1 + war 5
  // 2048 bytes for tomcat and 1024 for the application below it.
  EXPECT_EQ(row_named(rows, "中间件")->at("size"), "3.00 KiB");
  EXPECT_EQ(row_named(rows, "数据库")->at("count"), 2);  // its trees
  EXPECT_EQ(row_named(rows, "数据库")->at("size"), "2.00 KiB");
}

// None of the seven artifacts has a file, which separates the statistics, taken from the
// artifacts, from the table, which needs evidence for them. The key lists fix the order in which
// the page gets its data.
TEST_F(HtmlGeneratorTest, StatisticsTaskInformationAndKeyOrder) {
  Scan scan;
  scan.entity.node_info.host_ip = "10.0.0.7";
  scan.entity.annotations.timestamp = "1700000000";
  // Two, one, one and three of the four verdicts, seven in total; these are the values expected
  // below.
  const std::vector<std::string> verdicts{"已兼容", "已兼容", "可兼容", "不兼容", "待确认", "待确认", "待确认"};
  for (std::size_t i = 0; i < verdicts.size(); ++i) {
    Middleware metadata;
    metadata.compatibility = verdicts[i];
    scan.artifact("m" + std::to_string(i), "MIDDLEWARE", "m", metadata);
  }
  // Run at once as a lambda, so that the time zone guard ends with it. tzset() makes the C library
  // read TZ: inside, to take up UTC before the time is formatted, and afterwards, to take up the
  // setting that holds once the guard is gone.
  const ordered_json report = [&] {
    const EnvGuard tz("TZ", "UTC");
    ::tzset();
    return scan.report();
  }();
  ::tzset();

  EXPECT_EQ(keys_of(report), (std::vector<std::string>{"report_name", "report_desc", "system_components", "message",
                                                        "task_info", "exception_info", "language"}));
  EXPECT_EQ(report["report_name"], "10.0.0.7");
  EXPECT_EQ(report["report_desc"], "系统成分扫描");
  const ordered_json& message = report["message"];
  EXPECT_EQ(keys_of(message),
            (std::vector<std::string>{"title", "component_title", "component_desc", "no_data", "component_field",
                                      "scan_result_statistics", "unit_pcs", "scan_result_fields", "count_desc"}));
  EXPECT_EQ(message["component_desc"], "（*）代表超过5层的Java依赖搜索完整链路");
  EXPECT_EQ(message["count_desc"], "统计计入全部成分，表中逐一列出；超过5层的成分显示在其上层成分之下，带（*）标记");
  EXPECT_EQ(keys_of(message["component_field"]),
            (std::vector<std::string>{"file_name", "version", "count", "size", "architecture", "factory", "type",
                                      "checkout_path", "native_function_storage_path", "compatibility", "soft_link"}));
  const ordered_json& fields = message["scan_result_fields"];
  EXPECT_EQ(keys_of(fields), (std::vector<std::string>{"file_counts", "fully_compatible", "compatible_replace",
                                                       "not_compatible", "not_compatible_review"}));
  EXPECT_EQ(fields["file_counts"], (ordered_json{{"label", "成分总数"}, {"value", 7}}));
  EXPECT_EQ(fields["fully_compatible"], (ordered_json{{"label", "已兼容"}, {"value", 2}, {"tip", "已兼容目标硬件平台"}}));
  EXPECT_EQ(keys_of(fields["fully_compatible"]), (std::vector<std::string>{"label", "value", "tip"}));
  EXPECT_EQ(fields["compatible_replace"]["value"], 1);
  EXPECT_EQ(fields["not_compatible"]["value"], 1);
  EXPECT_EQ(fields["not_compatible_review"]["value"], 3);
  EXPECT_EQ(fields["not_compatible_review"]["tip"], "需要用户自行判断是否兼容目标硬件平台");

  const ordered_json& task = report["task_info"];
  EXPECT_EQ(keys_of(task),
            (std::vector<std::string>{"title", "time", "file_path", "config_path", "soft_version", "command"}));
  // The timestamp is a text of seconds since the epoch and is formatted in local time, so the
  // expected hour holds for UTC.
  EXPECT_EQ(task["time"], (ordered_json{{"label", "报告生成时间"}, {"value", "2023-11-14 22:13:20"}}));
  // The scanned paths are joined with a comma and a space.
  EXPECT_EQ(task["file_path"]["value"], "/opt, /srv");
  EXPECT_EQ(task["config_path"]["value"], "conf/x.conf");
  EXPECT_EQ(task["soft_version"]["value"], KAVRIN_VERSION);
  EXPECT_EQ(task["command"], (ordered_json{{"label", "命令行参数"}, {"value", "-c sbom -f html"}}));

  // Artifacts without evidence are left out of the rows, not of the counts.
  ASSERT_EQ(report["system_components"].size(), 1U);
  // The list has no compatibility_reason: that key is added to rows that have a reason and does
  // not belong to the fixed set.
  EXPECT_EQ(keys_of(report["system_components"][0]),
            (std::vector<std::string>{"id", "name", "version", "count", "size", "architecture", "factory", "type",
                                      "checkout_path", "native_function_storage_path", "compatibility", "layers",
                                      "level_id", "parent_id", "has_child", "is_over_layer", "category",
                                      "soft_link"}));
  EXPECT_EQ(report["system_components"][0]["count"], 0);
  // A zero total is written "0B", without the decimals and the space that other sizes have.
  EXPECT_EQ(report["system_components"][0]["size"], "0B");
}

// The reason's key is missing altogether when there is no reason; it is not present with null or
// an empty text. Readers of the row have to test for the key.
TEST_F(HtmlGeneratorTest, AVerdictsReasonTravelsWithItsRowOnlyWhenThereIsOne) {
  Scan scan;
  JavaApp owned;
  owned.compatibility = "可兼容";
  owned.reason = "compatible after replacement: install the arm64 build of libjna-jni";
  scan.artifact("lib", "APP_JAVA", "libjnidispatch.so", owned, "JAVA_SO_FILE", "java-so");
  scan.evidence("lib", "APP_JAVA", "/usr/lib/jni/libjnidispatch.so", "ARCHIVE", 10);
  scan.java("plain");
  scan.evidence("plain", "APP_JAVA", "/opt/plain.jar", "ARCHIVE", 10);
  const std::vector<ordered_json> rows = scan.rows();
  const ordered_json* lib = row_named(rows, "libjnidispatch.so");
  const ordered_json* plain = row_named(rows, "plain.jar");
  ASSERT_NE(lib, nullptr);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(lib->at("compatibility_reason"), owned.reason.value());
  EXPECT_FALSE(plain->contains("compatibility_reason"));
}

// Values that begin with "zh" give Chinese, whatever region or encoding follows. The others
// listed, among them an empty value, the single letter "z" and an unset variable, give English.
TEST_F(HtmlGeneratorTest, ThePageStartsInTheLanguageOfTheRun) {
  const struct {
    std::optional<std::string> lang;
    std::string_view language;
  } cases[] = {
      {"zh_CN.UTF-8", "zh"}, {"zh_TW.Big5", "zh"}, {"zh", "zh"},  {"en_US.UTF-8", "en"}, {"C.UTF-8", "en"},
      {"de_DE.UTF-8", "en"}, {"", "en"},          {"z", "en"},   {std::nullopt, "en"},
  };
  for (const auto& c : cases) {
    // Sets LANG for one pass of the loop; the case without a value stands for the variable being
    // unset.
    const EnvGuard lang("LANG", c.lang);
    // Asked twice: first the function with the value handed in, null for unset, then the report,
    // which has to find the value in the environment by itself.
    EXPECT_EQ(HtmlGenerator::page_language(c.lang ? c.lang->c_str() : nullptr), c.language) << c.lang.value_or("unset");
    const Scan scan;
    const ordered_json report = scan.report();
    EXPECT_EQ(report["language"], c.language) << c.lang.value_or("unset");
    // The texts of the data stay as they are in either language.
    EXPECT_EQ(report["message"]["title"], "系统成分扫描报告");
  }
}

// The same empty scan is reported twice. What changes in between is the process-wide list of
// exceptions, which turns the result from Success to Exception.
TEST_F(HtmlGeneratorTest, ExceptionBlockTexts) {
  const Scan scan;
  ordered_json block = scan.report()["exception_info"];
  EXPECT_EQ(keys_of(block), (std::vector<std::string>{"scan_result", "scan_desc1", "scan_desc2", "scan_desc3",
                                                      "exception_desc", "exception_fields", "exception_infos"}));
  EXPECT_EQ(block["scan_result"], "Success");
  EXPECT_EQ(block["scan_desc1"], "系统成分扫描分析成功");
  EXPECT_EQ(block["scan_desc2"], "");
  EXPECT_EQ(block["scan_desc3"], "");
  EXPECT_EQ(block["exception_desc"], (ordered_json{{"label", "部分异常情况"}, {"value", "无"}}));
  EXPECT_EQ(block["exception_fields"],
            (ordered_json{{"serial_number", "序号"}, {"file_name", "文件"}, {"exception_reason", "异常原因"}}));
  // An empty array and not null, so the page can loop over it in both states.
  EXPECT_EQ(block["exception_infos"], ordered_json::array());
  // A scan without artifacts has no rows at all, not even a category row.
  EXPECT_TRUE(scan.report()["system_components"].empty());

  ExceptionInfos::set_exception_infos("/opt/bad.jar", "zip is broken");
  ExceptionInfos::set_exception_infos("/opt/worse.war", "no space");
  block = scan.report()["exception_info"];
  EXPECT_EQ(block["scan_result"], "Exception");
  // The three texts read as one sentence: the first ends with an opening quotation mark, the
  // second is the quoted name, and the third begins with the closing mark.
  EXPECT_EQ(block["scan_desc1"], "系统成分扫描分析成功，其中存在部分异常情况，请前往“");
  EXPECT_EQ(block["scan_desc2"], "任务信息");
  EXPECT_EQ(block["scan_desc3"], "”页签查看详情");
  // The number in the text is that of the recorded files, here 2.
  EXPECT_EQ(block["exception_desc"]["value"], "如下2个文件存在异常：");
  EXPECT_EQ(block["exception_infos"],
            (ordered_json{{{"name", "/opt/bad.jar"}, {"description", "zip is broken"}},
                          {{"name", "/opt/worse.war"}, {"description", "no space"}}}));
  EXPECT_EQ(keys_of(block["exception_infos"][0]), (std::vector<std::string>{"name", "description"}));
}

// An HTML parser ends a script at the first closing tag, even inside a JavaScript string, so the
// angle brackets of the data must not reach the page as they are.
TEST_F(HtmlGeneratorTest, InjectedDataIsOneAsciiLineThatCannotCloseTheScript) {
  ordered_json data = {{"html_report", {{"name", "</script><script>alert(1)</script>"}, {"v", "ü😀 a&b"}}}};
  const std::string html = HtmlGenerator::render("<script>var d = %kavrinData%;</script>|%kavrinData%", data);
  const std::string expected =
      R"({"html_report": {"name": "\u003c/script\u003e\u003cscript\u003ealert(1)\u003c/script\u003e", )"
      R"("v": "\u00fc\ud83d\ude00 a\u0026b"}})";
  EXPECT_EQ(html, "<script>var d = " + expected + ";</script>|" + expected);
  // The escapes change the spelling, not the content: parsed again, the text gives the same data.
  EXPECT_EQ(ordered_json::parse(expected), data);
  EXPECT_EQ(HtmlGenerator::render("no placeholder", data), "no placeholder");
}

TEST_F(HtmlGeneratorTest, WritesTheReportOwnerOnlyAndPrintsWhereItIs) {
  Scan scan;
  scan.java("app");
  scan.evidence("app", "APP_JAVA", "/opt/</script>.jar", "ARCHIVE", 1);
  const fs::path output = folder_ / "report";
  // Longer than the new page and filled with one letter, so that a remainder of the old file would
  // be found.
  write_file(output / "sbom.html", std::string(10000, 'x'));  // an earlier report is replaced
  // Opened to everybody beforehand, to show that the new report does not take over the old file's
  // permissions.
  fs::permissions(output / "sbom.html", fs::perms::all);
  const std::string printed = generate(scan, output);
  const fs::path html = output / "sbom.html";
  EXPECT_EQ(printed, "Html report is created successfully. The file is located in " + html.string() + ".\n");
  struct stat st {};
  ASSERT_EQ(::stat(html.c_str(), &st), 0);
  // The mask removes the file type from the mode and keeps the permission and special bits, so
  // 0600 means read and write for the owner and nothing else.
  EXPECT_EQ(st.st_mode & 07777, 0600U);
  const std::string text = read_file(html);
  // rfind with position 0 can match at the start alone, so this tests how the page begins. On
  // failure the first 80 characters are printed.
  ASSERT_EQ(text.rfind("<html><script>var d = {\"html_report\": {\"report_name\": ", 0), 0U) << text.substr(0, 80);
  EXPECT_EQ(text.find("</script>.jar"), std::string::npos);
  EXPECT_NE(text.find("/opt/\\u003c/script\\u003e.jar"), std::string::npos);
  EXPECT_EQ(text.find("xxxx"), std::string::npos);
  EXPECT_EQ(text.find("%kavrinData%"), std::string::npos);
  // The ending of the template has 11 characters. Finding it at the end shows that the page was
  // written out in full.
  EXPECT_EQ(text.substr(text.size() - 11), "</p></html>");

  // In a multi-node run the local report is written without the line.
  CommandLine::multi_node = "group1";
  // Removed first, so that the file found afterwards must come from the second run.
  fs::remove(html);
  EXPECT_EQ(generate(scan, output), "");
  EXPECT_TRUE(fs::exists(html));
}

// The output folder is not created on demand: opening the file fails and the error reaches the
// caller with the full path in its text.
TEST_F(HtmlGeneratorTest, WriteFailureEndsTheRunWithThePathAndNoSuccessLine) {
  start_log();
  const fs::path missing = folder_ / "no_such_folder";
  std::string printed;
  try {
    printed = generate(Scan{}, missing);
    FAIL() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_EQ(os_error_text(e), "[Errno 2] No such file or directory: '" + (missing / "sbom.html").string() + "'");
  }
  EXPECT_EQ(printed, "");
  EXPECT_EQ(log_text().find("created successfully"), std::string::npos) << log_text();
  // This line is logged before the file is opened, so the data was complete when the writing
  // failed.
  EXPECT_NE(log_text().find("Intermediate JSON parsed successfully, start write html file"), std::string::npos);
}

TEST_F(HtmlGeneratorTest, MissingTemplateEndsTheRun) {
  // SetUp has just written the template; without it the writer has nothing to fill in.
  fs::remove(folder_ / "resources" / "kavrinReportTemplate.html");
  const fs::path output = folder_ / "report";
  try {
    generate(Scan{}, output);
    FAIL() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENOENT);
  }
  // The template is read before the report file is created, so the failure leaves no empty page
  // behind.
  EXPECT_FALSE(fs::exists(output / "sbom.html"));
}

TEST_F(HtmlGeneratorTest, FactoryMakesTheHtmlWriterFromTheArguments) {
  GeneratorArgs args;
  args.output_path = (folder_ / "report").string();
  args.report_time = "20240101120000";
  args.format_type = "html";
  args.command_line = "-c sbom -f html";
  args.scan_path = {"/opt"};
  args.config_path = "my.conf";
  KavrinEntity entity;
  // The entity is passed by reference, so it is declared before the writer and outlives it.
  auto writer = GeneratorFactory::create_generator("sbom", args, ReportData{std::cref(entity)});
  // The factory returns a pointer to a general writer type. The cast both proves which class was
  // made and gives access to its fields.
  auto* html = dynamic_cast<HtmlGenerator*>(writer.get());
  ASSERT_NE(html, nullptr);
  EXPECT_EQ(html->command_line, "-c sbom -f html");
  EXPECT_EQ(html->path_info.scan_path, std::vector<std::string>{"/opt"});
  EXPECT_EQ(html->path_info.config_path, "my.conf");
  EXPECT_EQ(html->output_path, args.output_path);
  EXPECT_EQ(html->report_data, get_cls_dict(entity));
}

// The tree work on its own.
ordered_json row(const std::string& id, const std::string& category = "APP_JAVA") {
  // The smallest row used for the tree tests. Its name repeats the id, and the category is Java
  // unless given.
  return ordered_json{{"id", id}, {"name", id}, {"count", 1}, {"category", category}};
}

// Rows that are nobody's child become roots, in the order of the rows: r, m and alone. A pair
// whose child has no row, as with ghost, is skipped without harm to the others.
TEST(TreeGeneratorTest, DictionaryFormAndFilter) {
  LoggerGenerator::reset();
  const TreeGenerator generator({{"r", "a"}, {"r", "ghost"}, {"m", "x"}},
                                {row("r"), row("a"), row("m", "MIDDLEWARE"), row("x"), row("alone")});
  const auto trees = generator.build_tree();
  ASSERT_EQ(trees.size(), 3U);
  // The tree adds children and hasChild behind the row's own keys. A leaf gets an empty list and
  // false.
  EXPECT_EQ(trees[0].dump(),
            R"({"id":"r","name":"r","count":1,"category":"APP_JAVA","children":[{"id":"a","name":"a","count":1,)"
            R"("category":"APP_JAVA","children":[],"hasChild":false}],"hasChild":true})");
  EXPECT_EQ(trees[1]["id"], "m");
  EXPECT_EQ(trees[2]["id"], "alone");
  // The filter looks at the root alone: x is a Java row and still stays below its middleware
  // parent.
  const auto filtered = generator.build_tree("MIDDLEWARE");
  ASSERT_EQ(filtered.size(), 1U);
  EXPECT_EQ(filtered[0]["children"][0]["id"], "x");
  EXPECT_TRUE(TreeGenerator({}, {}).build_tree().empty());
}

TEST(TreeGeneratorTest, ParentWithoutRowIsLoggedAndEndsTheLinking) {
  const ScratchDir dir("kavrin_tree_log");
  const LogCapture log(dir.path(), LoggerGenerator::DEBUG, "20240101120000");
  // The first pair is linked. The second has a parent without a row, which ends the linking, so d
  // is not hung below c either.
  const TreeGenerator generator({{"a", "b"}, {"ghost", "c"}, {"c", "d"}}, {row("a"), row("b"), row("c"), row("d")});
  const auto trees = generator.build_tree();
  // Being named as a child in a pair is enough to lose the place as a root, even if the link was
  // not made. So b, c and d are no roots, and c and d appear in no tree.
  ASSERT_EQ(trees.size(), 1U);  // "ghost" has no row; "c" is a child
  EXPECT_EQ(trees[0]["children"][0]["id"], "b");
  EXPECT_NE(log.text().find("Key children not exist. Except: 'ghost'"), std::string::npos);
}

// Builds a tree by hand and follows it through flattening and marking, to show what the two steps
// share: the level ids stored in the flat rows.
TEST(TreeGeneratorTest, FlattenAndOverLayerThroughLevelIds) {
  FlatRows flat;
  // flatten_json_tree() adds to this object and to the row list while it descends, so both start
  // out empty.
  FlatTotals totals;
  ordered_json node = {{"id", ""}, {"name", "top"}, {"count", 0}, {"children", ordered_json::array()},
                       {"hasChild", true}};
  // Points at the node that gets the next child. It stays valid because a children array receives
  // a single element and grows no further once the pointer has moved into it.
  ordered_json* level = &node;
  for (int i = 1; i <= 7; ++i) {
    // The first node is a folder and the other six are archives, all with count 2 and size 10.
    ordered_json child = {{"id", "n" + std::to_string(i)}, {"name", "n"}, {"count", 2}, {"size", 10},
                          {"file_type", i == 1 ? "directory" : "java-archive"}, {"children", ordered_json::array()},
                          {"hasChild", i < 7}};
    (*level)["children"].push_back(child);
    level = &(*level)["children"][0];
  }
  // Starts at layer 0 with level id "3" and no parent, as for the fourth category of a page.
  TreeGenerator::flatten_json_tree(node, 0, "3", std::nullopt, flat, totals);
  ASSERT_EQ(flat.rows.size(), 8U);
  EXPECT_EQ(totals.count, 12);  // layers 2 to 7; the folder is not counted
  // Unlike the count, the size includes the folder: seven nodes of 10.
  EXPECT_EQ(totals.size, 70);
  // Works on the finished rows, so it has to run after the flattening.
  TreeGenerator::set_over_layer(flat);
  ASSERT_NE(TreeGenerator::find_node_by_level_id(flat, "3-1-1-1-1-1-1-1"), nullptr);
  // The marked rows reach from layer 1 to layer 7. The start row "3" is checked separately, since
  // the marking stops below it.
  for (const char* level_id : {"3-1", "3-1-1-1-1-1", "3-1-1-1-1-1-1-1"})
    EXPECT_EQ((*TreeGenerator::find_node_by_level_id(flat, level_id))["is_over_layer"], true) << level_id;
  EXPECT_EQ((*TreeGenerator::find_node_by_level_id(flat, "3"))["is_over_layer"], false);
  // Adds up the seven nodes of 2 below the start, the folder among them, which is why it is 14
  // here and 12 in the totals.
  EXPECT_EQ(sum_descendant_counts(node), 14);
}

}  // namespace
}  // namespace kavrin
