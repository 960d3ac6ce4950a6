// The end of a run as a user and a pipeline see it: the summary on standard
// output, the log on standard error, the status of --fail-on, and ids that
// stay the same over two scans of the same folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "fixture_tools.h"
#include "package_runner.h"

namespace kavrin::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A jar with one member, packed by the zip tool.
void make_zip(const fs::path& target, const std::string& member, const std::string& data) {
  TempDir staging;
  staging.write(member, data);
  pack_zip(staging.path(), target);
}

// An old Tomcat (incompatible by the built-in list) and an application whose
// war holds the same library twice, at two places.
void build_tree(const fs::path& root) {
  make_zip(root / "tomcat5/server/lib/catalina.jar", "org/apache/catalina/util/ServerInfo.properties",
           "server.number=5.5.36.0\n");
  TempDir lib;
  lib.write("META-INF/maven/com.example/lib/pom.properties", "groupId=com.example\nartifactId=lib\nversion=2.1\n");
  TempDir war;
  pack_zip(lib.path(), war.path() / "WEB-INF/lib/lib.jar");
  pack_zip(lib.path(), war.path() / "WEB-INF/old/lib.jar");
  war.write("META-INF/maven/com.example/app/pom.properties", "groupId=com.example\nartifactId=app\nversion=1.0\n");
  pack_zip(war.path(), root / "apps/app.war");
}

json document_in(const fs::path& out, const std::string& name = "sbom.json") {
  const std::string text = report_text(out, name);
  if (text.empty()) return json::object();
  return json::parse(text);
}

std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Whether the document holds a component of the verdict or worse.
bool holds(const json& doc, bool validate_too) {
  for (const json& a : doc.at("artifacts")) {
    if (!a.contains("metadata") || !a.at("metadata").contains("compatibility")) continue;
    const std::string verdict = a.at("metadata").at("compatibility");
    if (verdict == "不兼容" || (validate_too && verdict == "待确认")) return true;
  }
  return false;
}

class EndOfRun : public PackageTest {
 protected:
  static void SetUpTestSuite() {
    PackageTest::SetUpTestSuite();
    tree_ = new TempDir();
    build_tree(tree_->path());
  }
  static void TearDownTestSuite() {
    delete tree_;
    tree_ = nullptr;
    PackageTest::TearDownTestSuite();
  }
  static RunResult sbom(const fs::path& dir, const fs::path& out, std::vector<std::string> more = {}) {
    std::vector<std::string> words = {"-c", "sbom", "-d", dir.string(), "-o", out.string()};
    words.insert(words.end(), more.begin(), more.end());
    return package->kavrin(words);
  }
  static inline TempDir* tree_ = nullptr;
};

TEST_F(EndOfRun, SummaryOnStandardOutputLogOnStandardError) {
  TempDir out;
  RunResult r = sbom(tree_->path(), out.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;  // findings alone never change the status
  const fs::path folder = report_folder_in(out.path());
  ASSERT_FALSE(folder.empty());

  // Standard output: only the answer, no log line.
  EXPECT_TRUE(r.out.starts_with("Summary\n")) << r.out;
  EXPECT_EQ(r.out.find("] [INFO] "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n  MIDDLEWARE "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n  total "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Blockers: "), std::string::npos) << r.out;
  const std::string catalina = (tree_->path() / "tomcat5/server/lib/catalina.jar").string();
  EXPECT_NE(r.out.find("  incompatible     tomcat 5.5.36.0 (MIDDLEWARE)  " + catalina + "\n"), std::string::npos)
      << r.out;
  // The incompatible ones come before the first one to be confirmed.
  const auto to_confirm = r.out.find("\n  to be confirmed  ");
  if (to_confirm != std::string::npos) {
    EXPECT_LT(r.out.find("tomcat 5.5.36.0"), to_confirm);
  }
  EXPECT_LE(count_of(r.out, "\n  incompatible     ") + count_of(r.out, "\n  to be confirmed  "), 10u) << r.out;
  for (const std::string name : {"sbom.html", "sbom.json"})
    EXPECT_NE(r.out.find("  " + name + "  " + (folder / name).string() + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  zip        " + folder.string() + ".zip\n"), std::string::npos) << r.out;
  const auto log_at = r.out.find("  log        ");
  ASSERT_NE(log_at, std::string::npos) << r.out;
  const std::string log = r.out.substr(log_at + 13, r.out.find('\n', log_at) - log_at - 13);
  EXPECT_TRUE(fs::is_regular_file(log)) << log;
  EXPECT_TRUE(r.out.ends_with(log + "\n")) << r.out;

  // Standard error: the log lines and the writers' notices, no summary.
  EXPECT_NE(r.err.find("] [INFO] Creating file indexing...\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Json file is created successfully."), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Summary\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Blockers: "), std::string::npos) << r.err;
}

TEST_F(EndOfRun, QuietRunPrintsOnlyErrorsAndStillTheSummary) {
  TempDir out;
  RunResult r = sbom(tree_->path(), out.path(), {"-l", "3"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err.find("[INFO]"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("[WARNING]"), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.starts_with("Summary\n")) << r.out;
  EXPECT_NE(r.out.find("tomcat 5.5.36.0"), std::string::npos) << r.out;
}

TEST_F(EndOfRun, FailOnEndsWithThreeOnlyWhenSuchAComponentIsFound) {
  TempDir empty;
  {
    TempDir out;
    RunResult r = sbom(tree_->path(), out.path(), {"--fail-on", "incompatible", "-f", "json"});
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    // Every report is still written.
    EXPECT_TRUE(fs::is_regular_file(report_folder_in(out.path()) / "sbom.json"));
    EXPECT_TRUE(fs::is_regular_file(report_folder_in(out.path()).string() + ".zip"));
    EXPECT_TRUE(r.out.starts_with("Summary\n")) << r.out;
  }
  {
    // Nothing incompatible in an empty folder's scan but what this machine
    // itself may hold: the status follows the document.
    TempDir out;
    RunResult r = sbom(empty.path(), out.path(), {"--fail-on", "validate", "-f", "json"});
    const json doc = document_in(out.path());
    ASSERT_TRUE(doc.contains("artifacts")) << r.err;
    EXPECT_EQ(r.status, holds(doc, true) ? 3 : 0) << r.out;
  }
  {
    // A statement of an empty folder finds no component at all.
    TempDir out;
    RunResult r = package->kavrin({"-d", empty.path().string(), "-o", out.path().string(), "--fail-on", "validate"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Blockers: none\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  stmt.csv  "), std::string::npos) << r.out;
  }
  {
    // From the configuration file, as the command line would.
    TempDir out;
    const fs::path conf = out.write("fail.conf", "[sbom]\nfail-on=incompatible\nformat=json\n", 0600);
    RunResult r = sbom(tree_->path(), out.path(), {"-cf", conf.string()});
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_NE(r.err.find(" --fail-on incompatible"), std::string::npos) << r.err;  // in the logged command
  }
}

TEST_F(EndOfRun, FailOnIsValidatedLikeTheOtherOptions) {
  TempDir out;
  RunResult r = sbom(tree_->path(), out.path(), {"--fail-on", "compatible"});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_NE(r.err.find("--fail-on"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("invalid choice"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");

  const fs::path conf = out.write("bad.conf", "[sbom]\nfail-on=always\n", 0600);
  r = sbom(tree_->path(), out.path(), {"-cf", conf.string()});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.err,
            "[ERROR] Configuration file content: \"fail_on=always\" is invalid. Select a value from ['incompatible', "
            "'validate']\n");
  EXPECT_TRUE(report_folder_in(out.path()).empty());
}

// Texts of a document that name the run rather than what was found.
json without_run(json doc, const std::string& folder) {
  doc.erase("annotations");
  std::function<void(json&)> scrub = [&](json& j) {
    if (j.is_string()) {
      std::string s = j;
      for (std::size_t at; (at = s.find(folder)) != std::string::npos;) s.replace(at, folder.size(), "<report>");
      j = s;
    } else if (j.is_structured()) {
      for (auto& item : j) scrub(item);
    }
  };
  scrub(doc);
  return doc;
}

TEST_F(EndOfRun, TwoScansOfTheSameFoldersGiveTheSameIds) {
  TempDir first, second;
  RunResult a = sbom(tree_->path(), first.path(), {"-f", "json", "cyclonedx"});
  RunResult b = sbom(tree_->path(), second.path(), {"-f", "json", "cyclonedx"});
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  const json one = document_in(first.path());
  const json two = document_in(second.path());
  ASSERT_TRUE(one.contains("artifacts"));

  std::set<std::string> ids_one, ids_two;
  std::map<std::string, int> libs;  // the two copies of lib.jar keep two ids
  for (const json& artifact : one.at("artifacts")) {
    const std::string id = artifact.at("id");
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_TRUE(ids_one.insert(id).second) << "repeated id " << id;
    if (artifact.value("name", "") == "lib") ++libs[id];
  }
  for (const json& artifact : two.at("artifacts")) ids_two.insert(artifact.at("id").get<std::string>());
  EXPECT_EQ(libs.size(), 2u);
  EXPECT_GT(ids_one.size(), 3u);
  EXPECT_EQ(ids_one, ids_two);
  // Relationships name the same ids, and the documents differ only in what
  // names the run: its annotations and its report folder.
  EXPECT_EQ(one.at("artifactRelationships"), two.at("artifactRelationships"));
  // The differences, when there are any, as a short patch.
  EXPECT_EQ(json::diff(without_run(one, report_folder_in(first.path()).string()),
                       without_run(two, report_folder_in(second.path()).string())),
            json::array());

  json cdx_one = document_in(first.path(), "sbom.cdx.json");
  json cdx_two = document_in(second.path(), "sbom.cdx.json");
  ASSERT_TRUE(cdx_one.contains("components"));
  // A new serial number and the run's own facts (time, output folder) are
  // all that may differ.
  for (json* cdx : {&cdx_one, &cdx_two}) {
    cdx->erase("serialNumber");
    cdx->at("metadata").erase("timestamp");
    cdx->at("metadata").erase("properties");
  }
  EXPECT_EQ(json::diff(without_run(cdx_one, report_folder_in(first.path()).string()),
                       without_run(cdx_two, report_folder_in(second.path()).string())),
            json::array());
}

}  // namespace
}  // namespace kavrin::test
