// The distribution's Maven repository as a map from installed jar to its
// coordinates, on a small repository of links built here.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "collector/java/parser/canonical_paths.h"
#include "collector/java/parser/maven_repo_index.h"
#include "test_support.h"

namespace kavrin {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;

// repo/<group path>/<artifact>/<version>/<file> -> java/<jar>, relative as Debian writes them.
void link(const ScratchDir& dir, const std::string& group_path, const std::string& artifact,
          const std::string& version, const std::string& jar, std::string file = "") {
  if (file.empty()) file = artifact + "-" + version + ".jar";
  const fs::path entry = dir.path() / "repo" / group_path / artifact / version / file;
  fs::create_directories(entry.parent_path());
  fs::create_symlink(fs::relative(dir.path() / "java" / jar, entry.parent_path()), entry);
}

struct FindCase {
  std::string jar;  // below java/
  std::optional<MavenCoordinates> expected;
};

TEST(MavenRepoIndex, EachJarGetsTheCoordinatesTheDistributionGivesIt) {
  ScratchDir dir;
  for (const char* jar : {"commons-logging-1.2.jar", "jetty9-util.jar", "el-api.jar", "antlr-2.7.7.jar",
                          "xml-apis-1.4.01.jar", "cdi-api.jar", "unlinked-1.0.jar", "wrongly-named.jar"})
    dir.write(fs::path("java") / jar, "PK");
  fs::create_symlink("commons-logging-1.2.jar", dir.path() / "java" / "commons-logging.jar");
  link(dir, "commons-logging", "commons-logging", "debian", "commons-logging.jar");
  link(dir, "commons-logging", "commons-logging", "1.2", "commons-logging.jar");
  link(dir, "org/eclipse/jetty", "jetty-util", "9.x", "jetty9-util.jar");
  link(dir, "org/eclipse/jetty", "jetty-util", "9.4.57.v20241219", "jetty9-util.jar");
  link(dir, "javax/el", "javax.el-api", "3.0", "el-api.jar");
  link(dir, "javax/el", "javax.el-api", "3.0.0", "el-api.jar");
  link(dir, "antlr", "antlr", "2.x", "antlr-2.7.7.jar");
  link(dir, "antlr", "antlr", "2.7.7", "antlr-2.7.7.jar");
  link(dir, "xerces", "xmlParserAPIs", "2.6.2", "xml-apis-1.4.01.jar");
  link(dir, "xml-apis", "xml-apis-1.4", "1.4.01", "xml-apis-1.4.01.jar");
  link(dir, "javax/enterprise", "cdi-api", "debian", "cdi-api.jar");
  // Not <artifact>-<version>.jar, or pointing nowhere: no coordinates.
  link(dir, "org/x", "wrongly", "1.0", "wrongly-named.jar", "wrongly-named.jar");
  link(dir, "org/x", "gone", "1.0", "gone-1.0.jar");

  const MavenRepoIndex index = MavenRepoIndex::read(dir.path() / "repo");
  const std::vector<FindCase> cases = {
      {"commons-logging-1.2.jar", MavenCoordinates{"commons-logging", "commons-logging", "1.2"}},
      // Any path that resolves to the jar.
      {"commons-logging.jar", MavenCoordinates{"commons-logging", "commons-logging", "1.2"}},
      {"jetty9-util.jar", MavenCoordinates{"org.eclipse.jetty", "jetty-util", "9.4.57.v20241219"}},
      {"el-api.jar", MavenCoordinates{"javax.el", "javax.el-api", "3.0.0"}},
      {"antlr-2.7.7.jar", MavenCoordinates{"antlr", "antlr", "2.7.7"}},
      // The artifact the file name names, before another project's.
      {"xml-apis-1.4.01.jar", MavenCoordinates{"xml-apis", "xml-apis-1.4", "1.4.01"}},
      // Only "debian": group and artifact known, the version not.
      {"cdi-api.jar", MavenCoordinates{"javax.enterprise", "cdi-api", ""}},
      {"unlinked-1.0.jar", std::nullopt},
      {"wrongly-named.jar", std::nullopt},
      {"missing.jar", std::nullopt},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(c.jar);
    const auto found = index.find(dir.path() / "java" / c.jar);
    ASSERT_EQ(found.has_value(), c.expected.has_value());
    if (found) {
      EXPECT_EQ(found->group_id, c.expected->group_id);
      EXPECT_EQ(found->artifact_id, c.expected->artifact_id);
      EXPECT_EQ(found->version, c.expected->version);
    }
  }
}

TEST(MavenRepoIndex, NoRepositoryNamesNothing) {
  ScratchDir dir;
  const fs::path jar = dir.write("java/a-1.0.jar", "PK");
  const MavenRepoIndex index = MavenRepoIndex::read(dir.path() / "absent");
  EXPECT_EQ(index.size(), 0u);
  EXPECT_FALSE(index.find(jar));
}

TEST(MavenRepoIndex, PlaceholderVersions) {
  for (const char* v : {"debian", "2.x", "9.x", ""}) EXPECT_TRUE(is_placeholder_version(v)) << v;
  for (const char* v : {"1.2", "9.4.57.v20241219", "x", "1.x1", "2.0b4"}) EXPECT_FALSE(is_placeholder_version(v)) << v;
}

}  // namespace
}  // namespace kavrin

namespace kavrin {
namespace {

// Each folder is resolved once; the answers are those of std::filesystem.
TEST(CanonicalPaths, AnswersAsTheFileSystemDoes) {
  const test::ScratchDir dir{"kavrin_canonical"};
  const std::filesystem::path real = dir.path() / "real";
  dir.write("real/a.jar", "a");
  dir.write("real/b.jar", "b");
  std::filesystem::create_directory_symlink(real, dir.path() / "linked");
  std::filesystem::create_symlink(real / "a.jar", real / "to-a.jar");
  std::filesystem::create_symlink("missing.jar", real / "dangling.jar");
  CanonicalPaths paths;
  for (const std::filesystem::path& path :
       {real / "a.jar", dir.path() / "linked/a.jar", dir.path() / "linked/b.jar", dir.path() / "linked/to-a.jar",
        real / "to-a.jar", real / "dangling.jar", real / "none.jar", dir.path() / "none/x.jar",
        std::filesystem::path("relative/x.jar"), real / "."}) {
    SCOPED_TRACE(path.string());
    std::error_code expected_ec;
    const std::filesystem::path expected = std::filesystem::canonical(path, expected_ec);
    std::error_code ec;
    const std::filesystem::path got = paths.canonical(path, ec);
    EXPECT_EQ(static_cast<bool>(ec), static_cast<bool>(expected_ec)) << ec.message();
    if (!expected_ec) {
      EXPECT_EQ(got, expected);
    }
  }
  std::error_code ec;
  EXPECT_EQ(paths.canonical(dir.path() / "linked/b.jar", ec), std::filesystem::canonical(real / "b.jar"));
  EXPECT_EQ(paths.canonical(dir.path() / "linked/to-a.jar", ec), std::filesystem::canonical(real / "a.jar"));
}

}  // namespace
}  // namespace kavrin
