// The jars of Debian's Maven and Jetty (scripts/deps.sh installs them) are
// links into /usr/share/java: scanned together with their targets, each link
// is a record of its own that is the jar it reaches.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "package_runner.h"

namespace kavrin::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One scan of the two link folders together with the folder their jars lie in serves both tests.
// The suite setup runs it, parses the JSON report and joins its files, artifacts and relationships
// into a map from evidence path to artifact. The tests then walk the real links on disk,
// independently of the report, and look up each link and its target in that map. The map points
// into the parsed document, so the document must outlive it unchanged.
const std::vector<std::string> LINKED_FOLDERS = {"/usr/share/maven/lib", "/usr/share/jetty9/lib"};
// Compared as a whole with a canonical parent path, so it must stay without a trailing slash.
const std::string TARGETS = "/usr/share/java";

class LinkedJars : public PackageTest {
 protected:
  static void SetUpTestSuite() {
    PackageTest::SetUpTestSuite();
    out = std::make_unique<TempDir>();
    std::vector<std::string> words = {"-c", "sbom", "-f", "json", "-d"};
    words.insert(words.end(), LINKED_FOLDERS.begin(), LINKED_FOLDERS.end());
    // The folders continue the list that "-d" opened, so nothing may come between them; "-o" ends
    // it.
    words.insert(words.end(), {TARGETS, "-o", out->path().string()});
    run = std::make_unique<RunResult>(package->kavrin(words, {.timeout = std::chrono::seconds(500)}));
    const std::string text = report_text(out->path(), "sbom.json");
    // Leaves doc null, which SetUp turns into a failure of each test instead of a parse error
    // here.
    if (text.empty()) return;
    doc = std::make_unique<json>(json::parse(text));
    std::map<std::string, std::string> path_of_file;  // location id -> path
    for (const json& f : doc->at("files")) path_of_file[f.at("location").at("id")] = f.at("location").at("path");
    // Holds addresses of elements inside doc; adding to or replacing its "artifacts" would leave
    // them dangling.
    std::map<std::string, const json*> artifact_of_id;
    for (const json& a : doc->at("artifacts")) artifact_of_id[a.at("id")] = &a;
    for (const json& r : doc->at("artifactRelationships"))
      if (r.at("type") == "EVIDENT_BY") {
        // The child of an EVIDENT_BY relationship is the file, the parent the artifact; a pair
        // with an unknown id is skipped.
        const auto path = path_of_file.find(r.at("childId"));
        const auto artifact = artifact_of_id.find(r.at("parentId"));
        if (path != path_of_file.end() && artifact != artifact_of_id.end())
          by_path.emplace(path->second, artifact->second);
      }
  }
  static void TearDownTestSuite() {
    // Goes before doc, since its values point into it.
    by_path.clear();
    doc.reset();
    run.reset();
    out.reset();
    PackageTest::TearDownTestSuite();
  }
  void SetUp() override {
    for (const std::string& folder : LINKED_FOLDERS) ASSERT_TRUE(fs::is_directory(folder)) << "scripts/deps.sh installs it";
    ASSERT_EQ(run->status, 0) << run->out << run->err;
    ASSERT_NE(doc, nullptr) << run->out;
  }

  // Gives null for a path without an artifact, so callers assert on the result before they use it.
  // If several artifacts share a path, the first one related to it is kept.
  static const json* artifact(const std::string& path) {
    const auto found = by_path.find(path);
    return found == by_path.end() ? nullptr : found->second;
  }

  static inline std::unique_ptr<TempDir> out;
  static inline std::unique_ptr<RunResult> run;
  static inline std::unique_ptr<json> doc;
  static inline std::map<std::string, const json*> by_path;  // evidence path -> artifact
};

// The links of the folders whose end is a jar of /usr/share/java.
std::map<std::string, std::string> links_into_targets() {
  std::map<std::string, std::string> links;  // link -> real target
  for (const std::string& folder : LINKED_FOLDERS)
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      // The extension tested is that of the link's own name, not of its target.
      if (!entry.is_symlink() || entry.path().extension() != ".jar") continue;
      std::error_code ec;
      // Follows a chain of links to its last file, so a link to another link is paired with the
      // real jar; a dangling link sets ec and is skipped.
      const fs::path real = fs::canonical(entry.path(), ec);
      // Only jars directly in the folder count, not those in its subfolders.
      if (ec || !fs::is_regular_file(real) || real.parent_path() != TARGETS) continue;
      links.emplace(entry.path().string(), real.string());
    }
  return links;
}

TEST_F(LinkedJars, EachLinkIsARecordThatIsTheJarItReaches) {
  const std::map<std::string, std::string> links = links_into_targets();
  // Without a minimum, an empty map would let the loop pass having checked nothing.
  ASSERT_GT(links.size(), 20u);
  for (const auto& [link_path, target_path] : links) {
    SCOPED_TRACE(link_path + " -> " + target_path);
    const json* target = artifact(target_path);
    ASSERT_NE(target, nullptr);
    // Shows that the target was read as an archive itself, so the comparison below is not between
    // two links.
    ASSERT_EQ(target->at("foundBy"), "java-archive");
    const json* link = artifact(link_path);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->at("foundBy"), "java-soft-link");
    EXPECT_EQ(link->at("metadataType"), "JAVA_JAR");
    EXPECT_EQ(link->at("name"), target->at("name"));
    for (const char* key : {"version", "supplier", "purl", "compatibility", "architecture"})
      EXPECT_EQ(link->at("metadata").at(key), target->at("metadata").at(key)) << key;
  }
}

TEST_F(LinkedJars, KnownJarsCarryTheirVersions) {
  struct Known {
    std::string link;
    std::string name;
    std::string version;
  };
  for (const Known& k : {Known{"/usr/share/maven/lib/aopalliance.jar", "aopalliance", "1.0"},
                         // the link beside its target in /usr/share/java
                         Known{"/usr/share/java/aopalliance.jar", "aopalliance", "1.0"}}) {
    SCOPED_TRACE(k.link);
    ASSERT_TRUE(fs::is_symlink(k.link));
    const json* link = artifact(k.link);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->at("foundBy"), "java-soft-link");
    EXPECT_EQ(link->at("name"), k.name);
    EXPECT_EQ(link->at("metadata").at("version"), k.version);
    EXPECT_EQ(link->at("metadata").at("compatibility"), "已兼容");
  }
  // Every Jetty jar is named and versioned by its target, none left "to be confirmed" for want of one.
  std::size_t jetty = 0;
  for (const auto& [link_path, target_path] : links_into_targets()) {
    // Jars in the Jetty folder that reach a target of another name are skipped, as the version
    // check below would not fit them.
    if (!link_path.starts_with("/usr/share/jetty9/lib/") || !fs::path(target_path).filename().string().starts_with("jetty9-"))
      continue;
    SCOPED_TRACE(link_path);
    ++jetty;
    const json* link = artifact(link_path);
    ASSERT_NE(link, nullptr);
    // rfind from position 0 matches only a prefix: "9.4.50" gives 0, while "19.4.1" gives npos and
    // fails.
    EXPECT_EQ(link->at("metadata").at("version").get<std::string>().rfind("9.4.", 0), 0u) << link->dump();
    EXPECT_NE(link->at("metadata").at("compatibility"), "待确认") << link->dump();
  }
  EXPECT_GT(jetty, 10u);
}

}  // namespace
}  // namespace kavrin::test
