// A CycloneDX bill of materials of this machine: Debian's Java archives in
// /usr/share/java and the installed packages, written beside sbom.json,
// checked with the reference schema and against sbom.json.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "cyclonedx_validation.h"
#include "package_runner.h"
#include "purl_check.h"

namespace kavrin::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class CycloneDxScan : public PackageTest {
 protected:
  static void SetUpTestSuite() {
    PackageTest::SetUpTestSuite();
    out = new TempDir();
    run = new RunResult(
        package->kavrin({"-c", "sbom", "-f", "json", "cyclonedx", "-d", "/usr/share/java", "-o", out->path().string()},
                        {.timeout = std::chrono::seconds(800)}));
    for (const auto& entry : fs::directory_iterator(out->path()))
      if (entry.is_directory()) folder = new fs::path(entry.path());
  }
  static void TearDownTestSuite() {
    delete folder;
    delete run;
    delete out;
    folder = nullptr;
    run = nullptr;
    out = nullptr;
    PackageTest::TearDownTestSuite();
  }
  void SetUp() override {
    ASSERT_EQ(run->status, 0) << run->out << run->err;
    ASSERT_NE(folder, nullptr) << run->out;
  }
  static json document() {
    const std::string text = read_file(*folder / "sbom.json");
    return json::parse(text.substr(3));  // after the byte-order mark
  }
  static json bom() { return json::parse(read_file(*folder / "sbom.cdx.json")); }

  static inline TempDir* out = nullptr;
  static inline RunResult* run = nullptr;
  static inline fs::path* folder = nullptr;
};

// One test: every test of a suite runs in a process of its own, and each
// would scan again.
TEST_F(CycloneDxScan, BillOfUsrShareJavaAndThePackagesMatchesSbomJson) {
  const fs::path file = *folder / "sbom.cdx.json";
  EXPECT_EQ(cyclonedx_problems(file), "");
  EXPECT_EQ(mode_of(file), 0600u);
  const RunResult zip = run_command({"/usr/bin/unzip", "-Z1", folder->string() + ".zip"});
  EXPECT_NE(zip.out.find(folder->filename().string() + "/sbom.cdx.json\n"), std::string::npos) << zip.out;
  EXPECT_FALSE(fs::exists(*folder / "sbom.html"));  // only the formats asked for

  const json doc = document();
  const json cdx = bom();
  std::map<std::string, json> components;
  for (const json& c : cdx["components"]) components[c["bom-ref"]] = c;

  // The package URLs name the vendor of the distribution the kernel artifact names.
  std::string deb_prefix = "pkg:deb/";
  for (const json& a : doc["artifacts"])
    if (a["type"] == "LINUX_KERNEL" && a["metadata"].value("supplier", "").find("Debian") != std::string::npos)
      deb_prefix = "pkg:deb/debian/";
  std::size_t java = 0;
  std::size_t debs = 0;
  for (const json& a : doc["artifacts"]) {
    SCOPED_TRACE(a.dump());
    auto it = components.find(a["id"]);
    ASSERT_NE(it, components.end());
    const json& c = it->second;
    EXPECT_EQ(c["name"], a["name"]);
    const std::string version = a["metadata"].value("version", "");
    EXPECT_EQ(c.value("version", ""), version);
    if (a["foundBy"] == "java-archive") {
      ++java;
      EXPECT_EQ(c["type"], "library");
      EXPECT_EQ(c.value("purl", ""), a["metadata"]["purl"]);
      ASSERT_TRUE(c.contains("hashes"));
      EXPECT_EQ(c["hashes"][0]["alg"], "SHA-256");
    }
    if (a["type"] == "DEB") {
      ++debs;
      EXPECT_EQ(c.value("purl", "").rfind(deb_prefix, 0), 0u) << c;
    }
    if (a["type"] == "LINUX_KERNEL") {
      EXPECT_EQ(c["type"], "operating-system");
    }
  }
  // Every package URL of both documents reads back as the purl types want.
  std::string distro;  // <ID>-<VERSION_ID> of this machine's os-release
  {
    std::map<std::string, std::string> release;
    for (const std::string& line : split_lines(read_file("/etc/os-release"))) {
      const std::size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string value = line.substr(eq + 1);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      release[line.substr(0, eq)] = value;
    }
    if (!release["ID"].empty() && !release["VERSION_ID"].empty()) distro = release["ID"] + "-" + release["VERSION_ID"];
  }
  std::size_t purls = 0;
  for (const json& a : doc["artifacts"]) {
    const std::string purl = a["metadata"].value("purl", "");
    if (purl.empty()) continue;
    ++purls;
    EXPECT_EQ(purl_error(purl), "") << purl;
  }
  for (const json& c : cdx["components"]) {
    const std::string purl = c.value("purl", "");
    if (purl.empty()) continue;
    ++purls;
    ParsedPurl parsed;
    EXPECT_EQ(purl_error(purl, &parsed), "") << purl;
    if (parsed.type == "deb" && !distro.empty()) {
      bool has_distro = false;
      for (const auto& [key, value] : parsed.qualifiers)
        if (key == "distro") has_distro = value == distro;
      EXPECT_TRUE(has_distro) << purl << " (expected distro=" << distro << ")";
    }
  }
  EXPECT_GT(purls, 200u);

  // Debian ships well over a hundred jars there, and this machine has as many packages.
  EXPECT_GT(java, 100u);
  EXPECT_GT(debs, 100u);
  EXPECT_EQ(cdx["metadata"]["component"]["properties"][0]["value"], doc["nodeInfo"]["arch"]);

  // Containment and dependencies are the graph.
  std::map<std::string, std::set<std::string>> expected;
  std::set<std::string> ids;
  for (const json& a : doc["artifacts"]) ids.insert(a["id"]);
  for (const json& r : doc["artifactRelationships"])
    if (r["type"] != "EVIDENT_BY" && ids.count(r["parentId"]) && ids.count(r["childId"]))
      expected[r["parentId"]].insert(r["childId"].get<std::string>());
  ASSERT_FALSE(expected.empty());
  std::map<std::string, std::set<std::string>> graph;
  for (const json& d : cdx["dependencies"])
    if (d["ref"] != "kavrin-host" && !d["dependsOn"].empty())
      graph[d["ref"]] = d["dependsOn"].get<std::set<std::string>>();
  EXPECT_EQ(graph, expected);
}

}  // namespace
}  // namespace kavrin::test
