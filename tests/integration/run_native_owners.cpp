// A scan of this machine's JNI packages (libjna-jni, libjffi-jni,
// libzstd-jni-java as scripts/deps.sh installs them, with their jars in
// /usr/share/java): what a package installed is judged with that package,
// and a listed jar rebuilt without its libraries by the libraries it uses.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "package_runner.h"

namespace kavrin::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::vector<std::string> SCANNED = {"/usr/share/java", "/usr/lib/x86_64-linux-gnu", "/usr/lib/jni"};

constexpr const char* TO_BE_CONFIRMED = "待确认";
constexpr const char* REPLACEMENT = "可兼容";

class NativeOwners : public OneScanSuite {
 protected:
  static void SetUpTestSuite() {
    PackageTest::SetUpTestSuite();
    out_ = new TempDir();
    std::vector<std::string> words = {"-c", "sbom", "-f", "json", "html", "-d"};
    for (const std::string& dir : SCANNED)
      if (fs::exists(dir)) words.push_back(dir);
    words.insert(words.end(), {"-o", out_->path().string()});
    run_ = new RunResult(package->kavrin(words, {.timeout = std::chrono::seconds(900)}));
    doc = new json(document());
    std::map<std::string, std::string> files;
    for (const json& f : doc->value("files", json::array())) files[f.at("location").at("id")] = f.at("location").at("path");
    for (const json& rel : doc->value("artifactRelationships", json::array()))
      if (rel.at("type") == "EVIDENT_BY") evidence[rel.at("parentId")] = files[rel.at("childId")];
  }
  static void TearDownTestSuite() {
    delete doc;
    doc = nullptr;
    evidence.clear();
    OneScanSuite::TearDownTestSuite();
  }

  // The Java finding whose evidence is the path; null when none.
  static const json* finding_at(const std::string& path) {
    for (const json& a : doc->at("artifacts"))
      if (evidence[a.at("id")] == path && a.at("category") != "OS") return &a;
    return nullptr;
  }
  static std::string reason_of(const json& artifact) { return artifact.at("metadata").value("reason", ""); }

  static inline json* doc = nullptr;
  static inline std::map<std::string, std::string> evidence;  // artifact id -> evidence path
};

TEST_F(NativeOwners, NoItemToBeConfirmedIsAFileAnOsPackageOwns) {
  std::vector<std::string> paths;
  for (const json& a : doc->at("artifacts"))
    if (a.at("category") != "OS" && a.value("foundBy", "") != "directory") paths.push_back(evidence[a.at("id")]);
  // dpkg itself says which of them a package installed.
  std::set<std::string> owned;
  for (std::size_t from = 0; from < paths.size(); from += 200) {
    std::vector<std::string> argv = {"/usr/bin/dpkg-query", "-S"};
    for (std::size_t i = from; i < std::min(paths.size(), from + 200); ++i) argv.push_back(paths[i]);
    const RunResult query = run_command(argv);
    for (const std::string& line : split_lines(query.out))
      if (const auto colon = line.find(": /"); colon != std::string::npos) owned.insert(line.substr(colon + 2));
  }
  ASSERT_TRUE(owned.count("/usr/lib/x86_64-linux-gnu/jni/libjnidispatch.system.so")) << owned.size() << " owned";
  std::vector<std::string> owned_to_be_confirmed;
  for (const json& a : doc->at("artifacts"))
    if (a.at("metadata").value("compatibility", "") == TO_BE_CONFIRMED && owned.count(evidence[a.at("id")]))
      owned_to_be_confirmed.push_back(evidence[a.at("id")]);
  EXPECT_TRUE(owned_to_be_confirmed.empty())
      << owned_to_be_confirmed.size() << " owned, the first " << owned_to_be_confirmed.front();
}

TEST_F(NativeOwners, ThePackagesLibrariesNameTheArm64BuildToInstall) {
  struct Case {
    const char* path;
    const char* package;
  };
  for (const Case& c : std::vector<Case>{{"/usr/lib/x86_64-linux-gnu/jni/libjnidispatch.system.so", "libjna-jni"},
                                         {"/usr/lib/x86_64-linux-gnu/jni/libjffi-1.2.so", "libjffi-jni"}}) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(fs::exists(c.path)) << "scripts/deps.sh installs " << c.package;
    const json* library = finding_at(c.path);
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(library->at("foundBy"), "java-so");
    EXPECT_EQ(library->at("metadata").at("compatibility"), REPLACEMENT);
    EXPECT_EQ(reason_of(*library), std::string("compatible after replacement: install the arm64 build of ") + c.package);
  }
}

TEST_F(NativeOwners, ListedJarsRebuiltWithoutTheirLibrariesAreJudgedByTheLibrariesTheyUse) {
  struct Case {
    const char* jar;
    const char* library_package;
  };
  for (const Case& c : std::vector<Case>{{"/usr/share/java/jna.jar", "libjna-jni"},
                                         {"/usr/share/java/zstd-jni.jar", "libzstd-jni1"}}) {
    SCOPED_TRACE(c.jar);
    ASSERT_TRUE(fs::exists(c.jar));
    // The versioned file the link names is the one analysed.
    const json* jar = finding_at(fs::canonical(c.jar).string());
    ASSERT_NE(jar, nullptr);
    EXPECT_EQ(jar->at("metadata").at("compatibility"), REPLACEMENT);
    const std::string reason = reason_of(*jar);
    EXPECT_EQ(reason.rfind("listed as compatible for its upstream release, which bundles aarch64 libraries; this copy "
                           "bundles none",
                           0),
              0u)
        << reason;
    EXPECT_NE(reason.find(std::string("install the arm64 build of ") + c.library_package), std::string::npos) << reason;
  }
}

TEST_F(NativeOwners, AJarWhoseNativesAPackagesLibraryImplementsTakesThatPackage) {
  const json* jffi = finding_at(fs::canonical("/usr/share/java/jffi.jar").string());
  ASSERT_NE(jffi, nullptr);
  EXPECT_EQ(jffi->at("metadata").at("compatibility"), REPLACEMENT);
  EXPECT_NE(reason_of(*jffi).find("install the arm64 build of libjffi-jni"), std::string::npos) << reason_of(*jffi);
}

TEST_F(NativeOwners, TheReportShowsEachReasonWithItsVerdict) {
  const std::string html = report_text(out_->path(), "sbom.html");
  EXPECT_NE(html.find("compatible after replacement: install the arm64 build of libjna-jni"), std::string::npos);
}

}  // namespace
}  // namespace kavrin::test
