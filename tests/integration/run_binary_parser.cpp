// Installations found by a whole scan through velora: the document's
// artifacts, evidence and relationships, and the statement's cells.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "package_runner.h"

namespace kavrin::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Used in two places: real_java_version() runs it for the expected version, and SetUp() links to
// it from the scanned tree.
const fs::path REAL_JAVA = "/usr/lib/jvm/default-java/bin/java";

// A jar with one member, packed by the zip tool.
void make_zip(const fs::path& target, const std::string& member, const std::string& data) {
  // The member gets a folder of its own, because everything found there is packed. The target lies
  // outside it, so the archive cannot pack itself.
  TempDir staging;
  staging.write(member, data);
  // zip does not create missing folders on the way to its target.
  fs::create_directories(target.parent_path());
  // Running inside the staging folder with "." as the input stores the member under its relative
  // path, such as kafka/kafka-version.properties, without the temporary folder's name.
  RunResult r = run_command({"/usr/bin/zip", "-q", "-r", target.string(), "."}, {.cwd = staging.path()});
  // ASSERT_EQ returns from this helper only, which therefore must return void. GoogleTest still
  // sees the fatal failure after SetUp() and skips the test body.
  ASSERT_EQ(r.status, 0) << r.err;
}

// The version `java -version` reports, e.g. 17.0.9.
std::string real_java_version() {
  // java prints its version on standard error, so the text is taken from r.err.
  RunResult r = run_command({REAL_JAVA.string(), "-version"});
  const auto open = r.err.find('"');
  // For openjdk version "17.0.9" the quotes stand at 16 and 23, so substr(17, 6) gives 17.0.9.
  // Without a first quote, open + 1 wraps to 0 and this search fails as well, which the next line
  // catches.
  const auto close = r.err.find('"', open + 1);
  if (open == std::string::npos || close == std::string::npos) return "";
  return r.err.substr(open + 1, close - open - 1);
}

// Builds the same tree for each test: installations to be found beside decoys that must not be
// counted. A test calls scan() once and then reads the result through report_folder().
class BinaryScan : public PackageTest {
 protected:
  void SetUp() override {
    // The length 12 (1 + 8 + 3) keeps the embedded NUL bytes. Built from the bare literal, the
    // string would end at the first NUL and be empty.
    compile_marker_binary(tree.path() / "mysql/bin/mysql", std::string("\0shutdown\0\0\0", 12) + "8.0.36");
    compile_marker_binary(tree.path() / "mysql/bin/mongod", "option 7.0.5");
    compile_marker_binary(tree.path() / "nginx/sbin/nginx", std::string("\0", 1) + "nginx version: nginx/1.24.0");
    // Same file name as the real mysql above but without its marker text, so the name alone must
    // not yield an artifact.
    compile_marker_binary(tree.path() / "plain/bin/mysql", "no anchors here");
    // A folder named java, which must not pass for a runtime binary.
    fs::create_directories(tree.path() / "dir/java");
    make_zip(tree.path() / "tomcat10/lib/catalina.jar", "org/apache/catalina/util/ServerInfo.properties",
             "server.number=10.1.16.0\n");
    make_zip(tree.path() / "tomcat5/server/lib/catalina.jar", "org/apache/catalina/util/ServerInfo.properties",
             "server.number=5.5.36.0\n");
    make_zip(tree.path() / "kafka/libs/kafka-clients-3.6.1.jar", "kafka/kafka-version.properties", "version=3.6.1\n");
    // The three numbers are expected back as one version, 10.1.2.
    tree.write("aas/lib/etc/aas-version.properties", "major_version=10\nminor_version=1\nupdate_version=2\n");
    tree.write("broken/lib/weblogic.jar", "not a zip");
    fs::create_directories(tree.path() / "jdk/bin");
    // The evidence is expected under the link's own path, jdk/bin/java, not under the path it
    // points to.
    fs::create_symlink(REAL_JAVA, tree.path() / "jdk/bin/java");
  }

  // The report folder of the one run in `out`.
  fs::path report_folder() const {
    // Directory order is unspecified, so this is only reliable while the output holds a single
    // folder, that is, after one scan.
    for (const auto& entry : fs::directory_iterator(out.path()))
      if (entry.is_directory()) return entry.path();
    return {};
  }
  RunResult scan(const std::string& command) {
    return package->kavrin({"-c", command, "-d", tree.path().string(), "-o", out.path().string(), "-f", "json"});
  }
  // Name and version are both needed, since two tomcat entries share a name. The result points
  // into doc, which must outlive it; nullptr means no match.
  static const json* artifact(const json& doc, const std::string& name, const std::string& version) {
    for (const json& a : doc.at("artifacts"))
      if (a.value("name", "") == name && a.at("metadata").value("version", "") == version) return &a;
    return nullptr;
  }

  TempDir out;
  TempDir tree;
};

TEST_F(BinaryScan, SbomDocumentCarriesTheInstallations) {
  ASSERT_TRUE(fs::exists(REAL_JAVA)) << "the Debian JDK is part of the build machine";
  RunResult r = scan("sbom");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const fs::path folder = report_folder();
  std::string text = read_file(folder / "sbom.json");
  ASSERT_GT(text.size(), 3u);
  // substr() throws when the text is shorter than the offset, hence the size check before it.
  const json doc = json::parse(text.substr(3));  // after the byte-order mark

  struct Expected {
    std::string name;
    std::string version;
    std::string category;
    std::string metadata_type;
    std::string evidence;  // relative to the tree
    std::string verdict;   // by the built-in white list, on this x86_64 machine
  };
  const std::vector<Expected> expected = {
      {"OpenJDK", real_java_version(), "RUNTIME_JAVA", "JAVA_RUNTIME_BINARY_OPENJDK", "jdk/bin/java", "可兼容"},
      {"mysql", "8.0.36", "DATABASE", "DATABASE_MYSQL", "mysql/bin/mysql", "可兼容"},
      {"MongoDB", "7.0.5", "DATABASE", "DATABASE_MONGODB", "mysql/bin/mongod", "可兼容"},
      {"nginx", "1.24.0", "MIDDLEWARE", "MIDDLEWARE_WEB_NGINX", "nginx/sbin/nginx", "可兼容"},
      {"Apusic Application Server", "10.1.2", "MIDDLEWARE", "MIDDLEWARE_WEB_APUSIC_APPLICATION_SERVER",
       "aas/lib/etc/aas-version.properties", "不兼容"},
      {"tomcat", "10.1.16.0", "MIDDLEWARE", "MIDDLEWARE_WEB_TOMCAT", "tomcat10/lib/catalina.jar", "可兼容"},
      {"tomcat", "5.5.36.0", "MIDDLEWARE", "MIDDLEWARE_WEB_TOMCAT", "tomcat5/server/lib/catalina.jar", "不兼容"},
      {"Kafka", "3.6.1", "MIDDLEWARE", "MIDDLEWARE_MQ_KAFKA", "kafka/libs/kafka-clients-3.6.1.jar", "可兼容"},
  };
  int found_by_binary = 0;
  // The total must match the table, so a decoy reported as an installation fails here even though
  // every expected entry is present.
  for (const json& a : doc.at("artifacts")) found_by_binary += a.value("foundBy", "") == "binary_parser";
  EXPECT_EQ(found_by_binary, static_cast<int>(expected.size())) << text;
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name + " " + e.version);
    // real_java_version() returns an empty string when it finds no quoted version; this stops the
    // test before a lookup with it.
    ASSERT_FALSE(e.version.empty());
    const json* a = artifact(doc, e.name, e.version);
    ASSERT_NE(a, nullptr) << text;
    EXPECT_EQ(a->at("category"), e.category);
    EXPECT_EQ(a->at("metadataType"), e.metadata_type);
    EXPECT_EQ(a->at("foundBy"), "binary_parser");
    EXPECT_EQ(a->at("metadata").at("compatibility"), e.verdict);
    const std::string path = (tree.path() / e.evidence).string();
    const json* file = nullptr;
    for (const json& f : doc.at("files"))
      if (f.at("location").at("path") == path) file = &f;
    ASSERT_NE(file, nullptr) << path;
    bool evident = false;
    // The link runs from the artifact as parent to the file as child, joined by their ids. One
    // matching entry is enough.
    for (const json& rel : doc.at("artifactRelationships"))
      evident |= rel.at("parentId") == a->at("id") && rel.at("childId") == file->at("location").at("id") &&
                 rel.at("type") == "EVIDENT_BY";
    EXPECT_TRUE(evident);
  }
  // The broken archive is listed among the run's failures.
  const fs::path exceptions = folder / "exception_info.json";
  ASSERT_TRUE(fs::exists(exceptions));
  EXPECT_NE(read_file(exceptions).find((tree.path() / "broken/lib/weblogic.jar").string()), std::string::npos);
  // The scratch folder for archive members is gone again.
  EXPECT_FALSE(fs::exists(package->scanner_dir() / "tmp"));
}

TEST_F(BinaryScan, StatementListsTheSameInstallationsWithoutProfiles) {
  RunResult r = scan("stmt");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string csv = read_file(report_folder() / "stmt.csv");
  // A plain substring search: it shows that name and version appear joined by a hyphen, not in
  // which cell.
  for (const char* entry : {"mysql-8.0.36", "MongoDB-7.0.5", "nginx-1.24.0", "tomcat-10.1.16.0", "tomcat-5.5.36.0",
                            "Kafka-3.6.1"})
    EXPECT_NE(csv.find(entry), std::string::npos) << entry << "\n" << csv;
  EXPECT_FALSE(fs::exists(report_folder() / "sbom.json"));
}

}  // namespace
}  // namespace kavrin::test
