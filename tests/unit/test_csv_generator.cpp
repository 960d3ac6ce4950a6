/*
 * Runs CsvGenerator from template to finished statement: a row of labels and a row of ${name}
 * cells go in, and stmt.csv comes out in the report folder. A test writes the template, calls
 * generate, then checks the raw bytes or parses them with rows; cell_of does all of this for a
 * single variable. Host and artifact data sit in entity_, which is converted anew for each
 * generate call, so a change between two calls shows in the second. The later tests cover broken
 * templates, repeated runs and links at the place of the statement. CommandLine settings are
 * global and are reset around each test.
 */
#include "report/csv_generator.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/csv.h"
#include "collector/os/os_release.h"
#include "collector/util/file_util.h"
#include "error/kavrin_error.h"
#include "error/os_error.h"
#include "format/kavrin_json/kavrin_entity.h"
#include "log/logger_generator.h"
#include "options/command_line.h"
#include "test_support.h"

namespace kavrin {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::ScratchDir;
using test::write_file;

// The UTF-8 byte-order mark, three bytes long, which is why rows cuts the content at 3.
const std::string BOM = "\xEF\xBB\xBF";
// The label of the server count column. The label, not the cell below it, is what makes the column
// special.
const std::string SERVERS = "服务器（虚拟机）数量";

// Uses Middleware metadata for whatever type is passed, databases and the kernel included. The
// lists are therefore sorted by metadata_type alone, and the metadata just supplies the version.
Component installation(const std::string& name, const std::string& version, ComponentMetadataTypeEnum type) {
  Component component;
  component.name = name;
  component.metadata_type = type;
  Middleware metadata;
  metadata.version = version;
  component.metadata = metadata;
  return component;
}

class CsvGeneratorTest : public testing::Test {
 protected:
  // The report folder has to exist before a run, because the generator fails on a missing one
  // instead of making it.
  void SetUp() override {
    CommandLine::reset();
    LoggerGenerator::reset();
    folder_ = root_ / "kavrin_10.1.2.3_20240101120000";
    fs::create_directory(folder_);
    entity_.node_info.host_ip = "10.1.2.3";
    entity_.node_info.hostname = "web-01";
  }
  // One test sets CommandLine::multi_node, which would silence the success line in later tests if
  // it stayed set.
  void TearDown() override { CommandLine::reset(); }

  void write_template(const std::string& content) { write_file(root_ / "template.csv", content); }

  // Runs the writer; returns what it printed on the terminal.
  std::string generate(const std::string& code_line = "", const DatabaseTotals& database = {},
                       const fs::path& output = {}) {
    // An empty output stands for the usual report folder. The generator is built outside the
    // capture below, so the returned text is what generate_func printed.
    CsvGenerator generator(output.empty() ? folder_.string() : output.string(), (root_ / "template.csv").string(),
                           "20240101120000", get_cls_dict(entity_), code_line, database);
    return test::terminal_output_of([&] { generator.generate_func(); });
  }

  // The written rows, after checking the byte-order mark.
  std::vector<CsvRow> rows() {
    // The mark has to be cut off before parsing, or it would become part of the first label.
    const std::string content = read_file(folder_ / "stmt.csv");
    EXPECT_EQ(content.substr(0, 3), BOM);
    return read_csv(content.substr(3));
  }

  // The one data cell under a template "x\n${name}".
  std::string cell_of(const std::string& variable, const std::string& code_line = "",
                      const DatabaseTotals& database = {}) {
    // The name goes in unchanged, blanks included, which lets tests check how odd spellings are
    // looked up.
    write_template("x\n${" + variable + "}\n");
    // Without this, a run that wrote nothing would leave the statement of the call before to be
    // read as its result.
    fs::remove(folder_ / "stmt.csv");
    generate(code_line, database);
    const auto written = rows();
    // The size checks guard the indexing, and the marker text makes a wrong shape fail the
    // comparison. A lone empty cell still passes, because it is written as a pair of quotes and
    // reads back as one cell, not as a blank row.
    return written.size() == 2 && written[1].size() == 1 ? written[1][0] : "<bad rows>";
  }

  // Declared before root_, which is initialised from it.
  const ScratchDir scratch_{"kavrin_csv_report"};
  const fs::path root_ = scratch_.path();
  fs::path folder_;
  KavrinEntity entity_;
};

TEST_F(CsvGeneratorTest, EmptySecondRowGivesLabelsAndEmptyCellsButTheServerCount) {
  // The second row has four empty cells. The third stands under the server label and becomes 1, so
  // the row is written as ",,1,".
  write_template("单位名称,系统名称," + SERVERS + ",备注\n,,,\n");
  const std::string printed = generate();
  const fs::path file = folder_ / "stmt.csv";
  EXPECT_EQ(read_file(file), BOM + "单位名称,系统名称," + SERVERS + ",备注\r\n,,1,\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Readable by the owner and nobody else, with no write bit even for the owner.
  EXPECT_EQ(st.st_mode & 07777, 0400u);
  EXPECT_EQ(printed, "csv report is created successfully. the file is located in " + file.string() + "\n");
}

TEST_F(CsvGeneratorTest, ServerCountIsOneWhateverItsCell) {
  // The variable under the server label is ignored: the cell holds 1, not the number of cores.
  write_template(SERVERS + ",b\n${cpuCores},${ip}\n");
  generate();
  const auto written = rows();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[1], (CsvRow{"1", "10.1.2.3"}));
}

TEST_F(CsvGeneratorTest, NoServerCountColumnUnlessTheTemplateHasOne) {
  write_template("a,b\n,\n");
  generate();
  EXPECT_EQ(read_file(folder_ / "stmt.csv"), BOM + "a,b\r\n,\r\n");
}

TEST_F(CsvGeneratorTest, MiddlewareAndDatabaseTypes) {
  using T = ComponentMetadataTypeEnum;
  // The order here is the order of the output, and a repeated name and version keeps its first
  // place. So the second tomcat 9.0.1 disappears, while tomcat 8.5 is a separate entry after
  // redis.
  entity_.artifacts = {
      installation("tomcat", "9.0.1", T::MIDDLEWARE_WEB_TOMCAT),
      installation("mysql", "8.0.30", T::DATABASE_MYSQL),
      installation("redis", "6.2", T::DATABASE_REDIS),
      installation("tomcat", "9.0.1", T::MIDDLEWARE_WEB_TOMCAT),  // the same again: one entry
      installation("tomcat", "8.5", T::MIDDLEWARE_WEB_TOMCAT),
      installation("openjdk", "11", T::JAVA_RUNTIME_BINARY_OPENJDK),
      installation("mongodb", "5", T::DATABASE_MONGODB),
      installation("mysql", "8.0.30", T::DATABASE_MYSQL),
      installation("kernel", "5.10", T::OS_ENV_KERNEL),  // neither
      installation("app", "1.0", T::JAVA_JAR),
  };
  EXPECT_EQ(cell_of("middleware"), "tomcat-9.0.1,redis-6.2,tomcat-8.5,openjdk-11");
  EXPECT_EQ(cell_of("dbType"), "mysql-8.0.30,mongodb-5");
  // Comma-joined lists are quoted in the file.
  EXPECT_NE(read_file(folder_ / "stmt.csv").find("\"mysql-8.0.30,mongodb-5\""), std::string::npos);
}

// Walks through the whole enum, so a type that lands in a list without being named here, or drops
// out of one, fails the test.
TEST_F(CsvGeneratorTest, EveryMetadataTypeOfTheTwoLists) {
  using T = ComponentMetadataTypeEnum;
  // DATABASE_OTHER and DATABASE_REDIS belong to the middleware list in spite of their names.
  const std::vector<T> middleware = {
      T::MIDDLEWARE_MQ_OTHER,  T::MIDDLEWARE_MQ_TONGLINKQ, T::MIDDLEWARE_MQ_KAFKA,        T::MIDDLEWARE_WEB_OTHER,
      T::MIDDLEWARE_WEB_TOMCAT, T::MIDDLEWARE_WEB_NGINX,   T::MIDDLEWARE_WEB_WEBLOGIC,    T::MIDDLEWARE_WEB_TONGWEB,
      T::MIDDLEWARE_WEB_APUSIC_APPLICATION_SERVER,         T::MIDDLEWARE_WEB_WEBSPHERE,   T::JAVA_RUNTIME_BINARY,
      T::JAVA_RUNTIME_BINARY_ORACLE, T::JAVA_RUNTIME_BINARY_IBM, T::JAVA_RUNTIME_BINARY_OPENJDK, T::DATABASE_OTHER,
      T::DATABASE_REDIS};
  const std::vector<T> databases = {T::DATABASE_MYSQL,     T::DATABASE_ORACLE, T::DATABASE_GAUSSDB,
                                    T::DATABASE_OPENGAUSS, T::DATABASE_DM,     T::DATABASE_MONGODB,
                                    T::DATABASE_VASTBASE_G100, T::DATABASE_POSTGRESQL};
  std::string expected_middleware;
  std::string expected_databases;
  for (std::size_t i = 0; i < enum_count<T>(); ++i) {
    // Relies on the enum values running from 0 without gaps.
    const T type = static_cast<T>(i);
    // Each type gets its own name, so no two entries are merged as duplicates.
    const std::string name(enum_value(type));
    entity_.artifacts.push_back(installation(name, "1", type));
    bool in_middleware = false;
    bool in_databases = false;
    for (const T t : middleware) in_middleware = in_middleware || t == type;
    for (const T t : databases) in_databases = in_databases || t == type;
    std::string& list = in_middleware ? expected_middleware : expected_databases;
    // Has to come before the appends, because list refers to the database text even for a type
    // that is in neither list.
    if (!in_middleware && !in_databases) continue;
    if (!list.empty()) list += ",";
    list += name + "-1";
  }
  EXPECT_EQ(cell_of("middleware"), expected_middleware);
  EXPECT_EQ(cell_of("dbType"), expected_databases);
}

TEST_F(CsvGeneratorTest, HostVariables) {
  EXPECT_EQ(cell_of("ip"), "10.1.2.3");
  EXPECT_EQ(cell_of("hostName"), "web-01");
  EXPECT_EQ(cell_of("cpuCores"), std::to_string(::sysconf(_SC_NPROCESSORS_ONLN)));
  struct sysinfo info {};
  ASSERT_EQ(::sysinfo(&info), 0);
  const std::string memory = cell_of("memory");
  // The kernel reports totalram in units of mem_unit bytes, so the product is the size in bytes.
  EXPECT_EQ(memory, convert_size(static_cast<std::int64_t>(info.totalram) * info.mem_unit, false));
  EXPECT_EQ(memory.find(' '), std::string::npos);  // no unit
  EXPECT_EQ(cell_of("osSystem"), get_kernel_supplier_enum());
  EXPECT_NE(cell_of("osSystem"), "");  // this host has an os-release file

  // Both fields are optional. Without a value the cell is empty and the run does not fail.
  entity_.node_info.host_ip.reset();
  entity_.node_info.hostname.reset();
  EXPECT_EQ(cell_of("ip"), "");
  EXPECT_EQ(cell_of("hostName"), "");
}

TEST_F(CsvGeneratorTest, CodeLineAndVariableNames) {
  EXPECT_EQ(cell_of("codeLine", "Java: 1200,C: 35"), "Java: 1200,C: 35");
  // The line ends on both sides of the pattern show that the quoted cell is the whole row. The
  // quotes are needed because the text holds a comma.
  EXPECT_NE(read_file(folder_ / "stmt.csv").find("\r\n\"Java: 1200,C: 35\"\r\n"), std::string::npos);
  EXPECT_EQ(cell_of("codeLine"), "");
  // Blanks inside the braces are dropped before the lookup.
  EXPECT_EQ(cell_of(" ip "), "10.1.2.3");
  // A tab in the middle of the name is removed as well, so the lookup does more than trim the
  // ends.
  EXPECT_EQ(cell_of("host\tName"), "web-01");
  // A name that is none of the eleven gives an empty cell.
  EXPECT_EQ(cell_of("nothing"), "");
}

TEST_F(CsvGeneratorTest, DatabaseVariables) {
  // Nothing queried: empty cells.
  EXPECT_EQ(cell_of("dbSize"), "");
  // The default DatabaseTotals has neither totals nor details, and that counts as nothing queried.
  EXPECT_EQ(cell_of("dbObjs"), "");
  EXPECT_EQ(cell_of("db"), "");

  DatabaseTotals database;
  // Each entry is host, size in bytes and object count. 1536 / 1024 gives "1.50 KiB", and a size
  // of 0 is written as "0B".
  database.totals = {{"10.0.0.5", 1536, 42}, {"db.local", 0, 9}};
  // ordered_json keeps the keys in the order written here. The plain json type would sort them,
  // and the expected text below would no longer match.
  database.details = nlohmann::ordered_json::parse(R"({
    "10.0.0.5": {"Mysql 8.0.30": {"shop": {"数据量": "1.50 KiB", "用户": 2, "表": 3}, "sys": {"数据量": "", "表": 0}}},
    "db.local": {"Mysql 5.7.1": {"app": {"schema": 1}}}
  })");
  EXPECT_EQ(cell_of("dbSize", "", database), "10.0.0.5: 1.50 KiB,\ndb.local: 0B,\n");
  // One line per host, so the field is quoted.
  EXPECT_NE(read_file(folder_ / "stmt.csv").find("\"10.0.0.5: 1.50 KiB,\ndb.local: 0B,\n\""), std::string::npos);
  EXPECT_EQ(cell_of("dbObjs", "", database), "10.0.0.5: 42,\ndb.local: 9,\n");
  // Each level starts on a new line and is indented two blanks deeper than its parent, so the cell
  // begins with a line end. An empty value keeps its key and the blank after the colon.
  EXPECT_EQ(cell_of("db", "", database),
            "\n10.0.0.5"
            "\n  Mysql 8.0.30"
            "\n    shop"
            "\n      数据量: 1.50 KiB"
            "\n      用户: 2"
            "\n      表: 3"
            "\n    sys"
            "\n      数据量: "
            "\n      表: 0"
            "\ndb.local"
            "\n  Mysql 5.7.1"
            "\n    app"
            "\n      schema: 1");

  // Totals without details, and details without totals.
  DatabaseTotals totals_only;
  // Sizes come from totals and the tree comes from details. Filling one part must not make the
  // cell of the other appear.
  totals_only.totals = {{"h", 1024, 1}};
  EXPECT_EQ(cell_of("db", "", totals_only), "");
  DatabaseTotals details_only;
  details_only.details = nlohmann::ordered_json::parse(R"({"h": {"v": {"d": {"表": 1}}}})");
  EXPECT_EQ(cell_of("dbSize", "", details_only), "");
  EXPECT_EQ(cell_of("db", "", details_only), "\nh\n  v\n    d\n      表: 1");
}

TEST_F(CsvGeneratorTest, CellsWithCommasQuotesAndLineEndsAreQuoted) {
  // Variables are replaced in the second row only, so the label ${x} comes out as it stands. The
  // comma at the end of that row makes a fourth, empty cell.
  write_template("\"label, with comma\",\"say \"\"hi\"\"\",plain,${x}\n${codeLine},${hostName},${ip},\n");
  entity_.node_info.hostname = "host \"q\"";
  // A lone carriage return also ends a row for a CSV reader, so a value holding one must be
  // quoted.
  entity_.node_info.host_ip = "a\rb";
  generate("line1\nline2");
  EXPECT_EQ(read_file(folder_ / "stmt.csv"),
            BOM + "\"label, with comma\",\"say \"\"hi\"\"\",plain,${x}\r\n\"line1\nline2\",\"host \"\"q\"\"\",\"a\rb\",\r\n");
}

TEST_F(CsvGeneratorTest, TemplateIsReadAgain) {
  write_template("a\n${ip}\n");
  CsvGenerator generator(folder_.string(), (root_ / "template.csv").string(), "20240101120000",
                         get_cls_dict(entity_), "");
  // The template changes after the generator is built, and the output follows the new text. So the
  // file read by generate_func is the one that counts, not its state at construction.
  write_template("b, c\n${hostName}, ${ip}\n");  // blanks after a comma are skipped
  generator.generate_func();
  EXPECT_EQ(read_file(folder_ / "stmt.csv"), BOM + "b,c\r\nweb-01,10.1.2.3\r\n");
}

// The cases go from a missing template to a folder in its place, then bytes that are not UTF-8,
// then rows of the wrong shape.
TEST_F(CsvGeneratorTest, TemplateErrorsEndTheRun) {
  try {
    generate();
    ADD_FAILURE() << "no error";
  } catch (const OsError& error) {
    EXPECT_EQ(error.err(), ENOENT);
    EXPECT_EQ(error.filename(), (root_ / "template.csv").string());
  }
  fs::create_directory(root_ / "template.csv");
  try {
    generate();
    ADD_FAILURE() << "no error";
  } catch (const OsError& error) {
    EXPECT_EQ(error.err(), EISDIR);
  }
  // The folder has to go first, so that a regular file can be written under the same name.
  fs::remove(root_ / "template.csv");
  // The byte 0xFF cannot occur in valid UTF-8.
  write_template("a\n\xff\n");
  EXPECT_THROW(generate(), KavrinError);
  // One label stands against a row of two cells, with a blank row after it.
  write_template("a\n,\n\n");
  EXPECT_THROW(generate(), KavrinError);
  // None of the failed runs above may leave a statement behind.
  EXPECT_FALSE(fs::exists(folder_ / "stmt.csv"));
}

TEST_F(CsvGeneratorTest, NoSuccessLineInMultiNodeRuns) {
  write_template("a\n${ip}\n");
  // Any multi-node group silences the terminal line, but the statement is still written in full.
  CommandLine::multi_node = "group1";
  EXPECT_EQ(generate(), "");
  EXPECT_EQ(read_file(folder_ / "stmt.csv"), BOM + "a\r\n10.1.2.3\r\n");
}

TEST_F(CsvGeneratorTest, SecondRunReplacesTheReadOnlyStatement) {
  write_template("a\n${ip}\n");
  generate();
  const fs::path file = folder_ / "stmt.csv";
  struct stat first {};
  // The inode number is kept to tell a replaced file from one rewritten in place.
  ASSERT_EQ(::stat(file.c_str(), &first), 0);

  // The first statement has mode 0400, which stops an ordinary user from opening it for writing.
  // The second run succeeds by putting a new file in its place.
  entity_.node_info.host_ip = "10.9.9.9";
  const std::string printed = generate();
  EXPECT_EQ(read_file(file), BOM + "a\r\n10.9.9.9\r\n");
  struct stat second {};
  ASSERT_EQ(::stat(file.c_str(), &second), 0);
  EXPECT_EQ(second.st_mode & 07777, 0400u);
  EXPECT_NE(second.st_ino, first.st_ino);  // a new file, the old one never written
  EXPECT_EQ(printed, "csv report is created successfully. the file is located in " + file.string() + "\n");
  // Nothing else is left in the report folder.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"stmt.csv"});
}

TEST_F(CsvGeneratorTest, StatementLinkedOutsideTheReportFolderIsNotWritten) {
  write_template("a\n${ip}\n");
  const fs::path outside = root_ / "outside.csv";
  write_file(outside, "keep");
  // Set to a mode other than the statement's 0400, so that a chmod through the link would be
  // noticed.
  fs::permissions(outside, fs::perms(0644));
  fs::create_symlink(outside, folder_ / "stmt.csv");
  // The run ends without an exception and without the success line. The target's content and mode
  // and the link itself must all stay as they were.
  EXPECT_EQ(generate(), "");
  EXPECT_EQ(read_file(outside), "keep");
  struct stat st {};
  ASSERT_EQ(::stat(outside.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_TRUE(fs::is_symlink(folder_ / "stmt.csv"));

  // A dangling link leading outside counts as outside too.
  fs::remove(folder_ / "stmt.csv");
  // Opening this link for writing would create its target, so the check is that the target still
  // does not exist.
  fs::create_symlink(root_ / "not_there.csv", folder_ / "stmt.csv");
  generate();
  EXPECT_FALSE(fs::exists(root_ / "not_there.csv"));

  // A sibling folder whose name starts like the report folder's is outside.
  fs::remove(folder_ / "stmt.csv");
  // The sibling's path begins with the full text of the report folder's path. A bare string prefix
  // test would take it for inside, so the comparison has to respect the path separator.
  fs::create_directory(folder_.string() + "_x");
  const fs::path sibling = folder_.string() + "_x/stmt.csv";
  write_file(sibling, "keep");
  fs::create_symlink(sibling, folder_ / "stmt.csv");
  generate();
  EXPECT_EQ(read_file(sibling), "keep");
}

TEST_F(CsvGeneratorTest, LinksThatStayInsideAreFine) {
  write_template("a\n${ip}\n");
  // The report folder named through a link: real paths are compared.
  const fs::path alias = root_ / "alias";
  // The given folder and the real one differ as text but resolve to the same place, so the
  // statement must still be written.
  fs::create_directory_symlink(folder_, alias);
  generate("", {}, alias);
  EXPECT_EQ(read_file(folder_ / "stmt.csv"), BOM + "a\r\n10.1.2.3\r\n");

  // A link to a file inside the folder is replaced by the statement; the
  // file it pointed to is left as it was.
  fs::remove(folder_ / "stmt.csv");
  write_file(folder_ / "other.csv", "other");
  // A relative link that resolves inside the report folder, so the run is allowed to go on.
  fs::create_symlink("other.csv", folder_ / "stmt.csv");
  generate();
  // The name now holds a regular file. Had the run written through the link, the text would have
  // ended up in other.csv.
  EXPECT_FALSE(fs::is_symlink(folder_ / "stmt.csv"));
  EXPECT_EQ(read_file(folder_ / "stmt.csv"), BOM + "a\r\n10.1.2.3\r\n");
  EXPECT_EQ(read_file(folder_ / "other.csv"), "other");
}

TEST_F(CsvGeneratorTest, MissingReportFolderIsAnError) {
  write_template("a\n${ip}\n");
  // The generator does not create the folder. Here the failure is raised, unlike the silent skip
  // for a link that leads outside.
  EXPECT_THROW(generate("", {}, root_ / "missing"), OsError);
}

}  // namespace
}  // namespace kavrin
