// The scan steps with stand-in collectors: their order, the field hiding,
// the profiles added after it, the root record and the exception file.
#include "scan/scan_kavrin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "collector/util/category_util.h"
#include "format/kavrin_json/exception_infos.h"
#include "format/kavrin_json/identifiers.h"
#include "log/logger_generator.h"
#include "options/command_line.h"
#include "report/html_generator.h"
#include "test_support.h"

namespace kavrin {
namespace {

namespace fs = std::filesystem;

Component artifact(const std::string& name, const std::string& version) {
  Middleware m;
  m.version = version;
  Component c;
  c.name = name;
  c.metadata = m;
  c.id = name + "-id";
  return c;
}

File file(const std::string& path) {
  File f;
  f.location.path = path;
  f.location.id = gen_path_sha1(path);
  return f;
}

class ScanSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root / "report");
    set_report_path((root / "report").string());
    CommandLine::reset();
    ExceptionInfos::reset();
    CategoryUtil::reset();
    scan_collectors() = ScanCollectors{};
    CommandLine::command = "sbom";
    CommandLine::directories = std::vector<std::string>{"/opt", "/srv"};
    CommandLine::output = "out";
    CommandLine::format = std::vector<std::string>{"json"};
  }
  void TearDown() override {
    scan_collectors() = ScanCollectors{};
    CommandLine::reset();
    ExceptionInfos::reset();
    CategoryUtil::reset();
  }
  const test::ScratchDir scratch_{"kavrin_scan"};
  const fs::path root = scratch_.path();
  const test::LogCapture log_{root / "logs", LoggerGenerator::ERROR, "20240101000000"};
};

TEST_F(ScanSteps, SbomRunsCollectorsInOrderHidesFieldsThenAddsProfiles) {
  std::vector<std::string> calls;
  ScanCollectors& c = scan_collectors();
  c.binary_parser = [&](const FileIndex&) {
    calls.push_back("binary");
    Findings f;
    f.artifacts.push_back(artifact("tomcat", "9.0"));
    f.files.push_back(file("/opt/tomcat/bin/catalina.sh"));
    return f;
  };
  c.get_middleware_and_java_runtime_dir = [&] {
    calls.push_back("dirs");
    return std::map<CategoryEnum, std::vector<InstallDir>>{{CategoryEnum::MIDDLEWARE, {{"/opt/tomcat", "tomcat-id"}}}};
  };
  c.java_archive_parser = [&](const FileIndex&, const std::string& time_str, const std::string& report) {
    calls.push_back("java");
    EXPECT_EQ(time_str.size(), 14u);
    EXPECT_EQ(report, (root / "report").string());
    // The installations are known by now.
    EXPECT_EQ(CategoryUtil::allocate_category("/opt/tomcat/webapps/app.war").first, CategoryEnum::MIDDLEWARE);
    Findings f;
    f.artifacts.push_back(artifact("app", "1.0"));
    return f;
  };
  c.get_hardware_info = [&] {
    calls.push_back("hardware");
    return std::vector<Component>{artifact("CPU", "x")};
  };
  c.get_os_info = [&] {
    calls.push_back("os");
    return Findings{};
  };
  c.get_profiles_entities_dict = [&] {
    calls.push_back("profiles");
    Findings f;
    f.artifacts.push_back(artifact("server.xml", "kept"));
    f.files.push_back(file("/opt/tomcat/conf/server.xml"));
    return f;
  };
  c.get_java_archive_profiles_entities_dict = [&] {
    calls.push_back("java profiles");
    return Findings{};
  };
  c.artifacts_and_profiles_relationship = [&] {
    calls.push_back("links");
    Relationship r;
    r.type = RelationshipTypeEnum::CONTAINED_BY;
    return std::vector<Relationship>{r};
  };
  CommandLine::exclude_fields = std::vector<std::string>{"version", "checkOutPath"};
  sbom_scan(1700000000, FileIndex{});
  EXPECT_EQ(calls, (std::vector<std::string>{"binary", "dirs", "java", "hardware", "os", "profiles", "java profiles",
                                             "links"}));
  std::string text = test::read_file(root / "report" / "sbom.json");
  ASSERT_EQ(text.rfind("\xef\xbb\xbf{", 0), 0u);
  auto doc = nlohmann::json::parse(text.substr(3));
  ASSERT_EQ(doc["artifacts"].size(), 4u);
  // Hidden before the profiles came in: the profile's own fields stay.
  EXPECT_EQ(doc["artifacts"][0]["metadata"]["version"], "");
  EXPECT_EQ(doc["artifacts"][1]["metadata"]["version"], "");
  EXPECT_EQ(doc["artifacts"][3]["metadata"]["version"], "kept");
  EXPECT_EQ(doc["files"][0]["location"]["path"], "");
  EXPECT_EQ(doc["files"][1]["location"]["path"], "/opt/tomcat/conf/server.xml");
  EXPECT_EQ(doc["artifactRelationships"].size(), 1u);
  EXPECT_EQ(doc["annotations"]["timestamp"], "1700000000");
  EXPECT_EQ(doc["annotations"]["outputPath"], "out");
  EXPECT_EQ(doc["annotations"]["exceptionInfo"], "");
  EXPECT_EQ(doc["roots"][1]["id"], gen_path_sha1("/srv"));
}

TEST_F(ScanSteps, HtmlOnlyAddsNoProfiles) {
  bool profiles_asked = false;
  scan_collectors().get_profiles_entities_dict = [&] {
    profiles_asked = true;
    return Findings{};
  };
  CommandLine::format = std::vector<std::string>{"html"};
  test::write_file(root / "kavrinReportTemplate.html", "<script>var d = %kavrinData%;</script>");
  HtmlGenerator::set_template_folder(root);
  sbom_scan(1700000000, FileIndex{});
  HtmlGenerator::set_template_folder(std::nullopt);
  EXPECT_FALSE(profiles_asked);
  EXPECT_FALSE(fs::exists(root / "report" / "sbom.json"));
  EXPECT_TRUE(fs::exists(root / "report" / "sbom.html"));
}

TEST_F(ScanSteps, ExceptionFileIsOneAsciiLineReadableByItsOwnerOnly) {
  ExceptionInfos::set_exception_infos("/opt/数据/a.jar", "bad \"zip\" 😀");
  ExceptionInfos::set_exception_infos("/opt/b.war", "truncated");
  KavrinEntity entity = get_common_info(1700000000, Findings{});
  fs::path path = root / "report" / "exception_info.json";
  EXPECT_EQ(entity.annotations.exception_info, path.string());
  EXPECT_EQ(test::read_file(path),
            "{\"exception_infos\": [{\"name\": \"/opt/\\u6570\\u636e/a.jar\", \"description\": \"bad \\\"zip\\\" "
            "\\ud83d\\ude00\"}, {\"name\": \"/opt/b.war\", \"description\": \"truncated\"}]}");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ScanSteps, StmtQueriesDatabasesOnlyWithOpenConnections) {
  CommandLine::command = "stmt";
  CommandLine::template_file = (root / "t.csv").string();
  test::write_file(root / "t.csv", "a,b\n${ip},\n");
  int queried = 0;
  bool connected = false;
  scan_collectors().has_db_connections = [&] { return connected; };
  scan_collectors().query_database_objects = [&] { ++queried; };
  stmt_scan(1700000000, FileIndex{});
  EXPECT_EQ(queried, 0);
  fs::remove(root / "report" / "stmt.csv");
  connected = true;
  stmt_scan(1700000000, FileIndex{});
  EXPECT_EQ(queried, 1);
  EXPECT_TRUE(fs::exists(root / "report" / "stmt.csv"));
}

TEST_F(ScanSteps, ZipHoldsEveryFileUnderTheFolderName) {
  fs::path report = root / "report";
  test::write_file(report / "a.txt", "a");
  fs::create_directories(report / "source" / "profiles");
  test::write_file(report / "source" / "profiles" / "server.xml", "<x/>");
  fs::create_directories(report / "empty");
  zip_report();
  fs::path zip = report.string() + ".zip";
  struct stat st {};
  ASSERT_EQ(::stat(zip.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string listing;
  {
    std::string cmd = "unzip -Z -v " + zip.string();
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) listing.append(buf, n);
    pclose(p);
  }
  EXPECT_NE(listing.find("report/a.txt"), std::string::npos) << listing;
  EXPECT_NE(listing.find("report/source/profiles/server.xml"), std::string::npos);
  EXPECT_EQ(listing.find("report/empty"), std::string::npos);
  EXPECT_EQ(listing.find("deflated"), std::string::npos);
  EXPECT_NE(listing.find("none (stored)"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(report));  // the folder stays
}

}  // namespace
}  // namespace kavrin
