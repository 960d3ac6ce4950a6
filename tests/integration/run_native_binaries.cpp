// A scan of this machine's /usr: every native binary found by its ELF magic
// that dpkg says a package installed is attributed to that package, and none
// of them is taken for an application's; what the walk found matches what
// the file system holds.
#include <gtest/gtest.h>

#include <algorithm>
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

// Artifact id -> the path of the file that evidences it.
std::map<std::string, std::string> evidence_paths(const json& doc) {
  std::map<std::string, std::string> files;
  for (const json& f : doc.value("files", json::array())) files[f.at("location").at("id")] = f.at("location").at("path");
  std::map<std::string, std::string> evidence;
  for (const json& rel : doc.value("artifactRelationships", json::array()))
    if (rel.at("type") == "EVIDENT_BY") evidence[rel.at("parentId")] = files[rel.at("childId")];
  return evidence;
}

class NativeBinaries : public OneScanSuite {
 protected:
  static void SetUpTestSuite() {
    PackageTest::SetUpTestSuite();
    out_ = new TempDir();
    run_ = new RunResult(package->kavrin({"-c", "sbom", "-f", "json", "-d", "/usr", "-o", out_->path().string()},
                                         {.timeout = std::chrono::seconds(2400)}));
    const json doc = document();
    std::map<std::string, std::string> evidence = evidence_paths(doc);
    for (const json& a : doc.value("artifacts", json::array()))
      if (a.at("category") == "NATIVE_BINARY") binaries[evidence[a.at("id")]] = a;
  }
  static void TearDownTestSuite() {
    binaries.clear();
    OneScanSuite::TearDownTestSuite();
  }

  // What dpkg says installed each path, asked for the path and for its
  // name before the /usr merge (/usr/lib/x -> /lib/x), as dpkg may list it.
  static std::map<std::string, std::set<std::string>> dpkg_owners(const std::vector<std::string>& paths) {
    std::map<std::string, std::string> asked;  // the text asked -> the path
    for (const std::string& path : paths) {
      asked[path] = path;
      // /lib, /lib32, /lib64, /libx32, /bin and /sbin are links into /usr.
      for (const char* merged : {"/usr/lib", "/usr/bin/", "/usr/sbin/"})
        if (path.rfind(merged, 0) == 0) asked[path.substr(4)] = path;
    }
    std::vector<std::string> texts;
    for (const auto& [text, path] : asked) texts.push_back(text);
    std::map<std::string, std::set<std::string>> owners;
    for (std::size_t from = 0; from < texts.size(); from += 200) {
      std::vector<std::string> argv = {"/usr/bin/dpkg-query", "-S"};
      for (std::size_t i = from; i < std::min(texts.size(), from + 200); ++i) argv.push_back(texts[i]);
      const RunResult query = run_command(argv);
      for (const std::string& line : split_lines(query.out)) {
        const auto colon = line.find(": /");
        if (colon == std::string::npos || line.rfind("diversion by ", 0) == 0) continue;
        const auto found = asked.find(line.substr(colon + 2));
        if (found == asked.end()) continue;
        // "libc6:amd64, libc6-dev:amd64: /path"
        std::string names = line.substr(0, colon);
        for (std::size_t start = 0; start < names.size();) {
          std::size_t end = names.find(", ", start);
          if (end == std::string::npos) end = names.size();
          std::string name = names.substr(start, end - start);
          name = name.substr(0, name.find(':'));
          owners[found->second].insert(name);
          start = end + 2;
        }
      }
    }
    return owners;
  }

  static inline std::map<std::string, json> binaries;  // evidence path -> record
};

TEST_F(NativeBinaries, ThePackagesBinariesAreAttributedToTheirPackages) {
  ASSERT_GT(binaries.size(), 100u) << "a Debian /usr holds hundreds of binaries";
  // A sample across the whole list, and every binary the scan calls an
  // application's.
  std::vector<std::string> sample;
  std::size_t step = std::max<std::size_t>(1, binaries.size() / 400);
  std::size_t i = 0;
  for (const auto& [path, record] : binaries) {
    if (i++ % step == 0 || record.at("metadata").at("ownerKind") == "application") sample.push_back(path);
  }
  const std::map<std::string, std::set<std::string>> owners = dpkg_owners(sample);
  ASSERT_GT(owners.size(), sample.size() / 2) << "most of /usr is the distribution's";
  std::size_t checked = 0;
  for (const std::string& path : sample) {
    SCOPED_TRACE(path);
    const json& metadata = binaries.at(path).at("metadata");
    const auto owner = owners.find(path);
    if (owner == owners.end()) {
      EXPECT_NE(metadata.at("ownerKind"), "package") << metadata.at("owner");
      continue;
    }
    ++checked;
    EXPECT_EQ(metadata.at("ownerKind"), "package");
    EXPECT_TRUE(owner->second.count(metadata.at("owner").get<std::string>())) << metadata.at("owner");
    EXPECT_FALSE(metadata.at("ownerVersion").get<std::string>().empty());
  }
  EXPECT_GT(checked, 0u);
}

TEST_F(NativeBinaries, TheWalkFindsTheBinariesWhereverTheyLieAndWhateverTheirName) {
  // Executables without a suffix, versioned libraries, the loader itself.
  for (const char* path : {"/usr/bin/dpkg", "/usr/bin/ls"}) {
    SCOPED_TRACE(path);
    if (!fs::is_regular_file(fs::symlink_status(path))) continue;
    ASSERT_TRUE(binaries.count(path));
    EXPECT_EQ(binaries.at(path).at("metadata").at("architecture"), "x86_64");
  }
  std::size_t versioned = 0;
  for (const auto& [path, record] : binaries) {
    if (path.find(".so.") != std::string::npos) ++versioned;
    // Links are never records of their own.
    EXPECT_FALSE(fs::is_symlink(path)) << path;
  }
  EXPECT_GT(versioned, 10u);
}

// The user's first try: an executable copied to /opt/vendor/bin and libz to
// /opt/vendor/lib; beside them a library the Java analysis reports and a
// Python extension, which is no Java native library.
class NativeBinariesOfATree : public OneScanSuite {
 protected:
  static void SetUpTestSuite() {
    PackageTest::SetUpTestSuite();
    tree_ = new TempDir();
    out_ = new TempDir();
    const fs::path root = tree_->path();
    fs::create_directories(root / "vendor/bin");
    compile_marker_binary(root / "vendor/bin/vendord", "vendord 1.0");
    fs::create_directories(root / "vendor/lib");
    fs::copy_file(fs::canonical("/usr/lib/x86_64-linux-gnu/libz.so.1"), root / "vendor/lib/libz.so.1");
    shared_library(root / "app/lib/libplain.so");
    const fs::path site = root / "py/lib/python3.11/site-packages";
    shared_library(site / "fast/_fast.cpython-311-x86_64-linux-gnu.so");
    tree_->write("py/lib/python3.11/site-packages/fast-1.0.dist-info/METADATA", "Name: fast\nVersion: 1.0\n");
    tree_->write("py/lib/python3.11/site-packages/fast-1.0.dist-info/RECORD",
                 "fast/_fast.cpython-311-x86_64-linux-gnu.so,,\nfast-1.0.dist-info/RECORD,,\n");
    run_ = new RunResult(
        package->kavrin({"-c", "sbom", "-f", "json", "-d", root.string(), "-o", out_->path().string()}));
    const json doc = document();
    std::map<std::string, std::string> evidence = evidence_paths(doc);
    for (const json& a : doc.value("artifacts", json::array())) records[evidence[a.at("id")]].push_back(a);
  }
  static void TearDownTestSuite() {
    records.clear();
    OneScanSuite::TearDownTestSuite();
  }
  static void shared_library(const fs::path& target) {
    fs::create_directories(target.parent_path());
    const fs::path c_file = write_file(target.string() + ".c", "int f(void) { return 1; }\n");
    const RunResult r = run_command({"/usr/bin/gcc", "-shared", "-fPIC", "-o", target.string(), c_file.string()});
    fs::remove(c_file);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  static inline std::map<std::string, std::vector<json>> records;  // evidence path -> records
};

TEST_F(NativeBinariesOfATree, EachFileIsReportedOnceInItsCategory) {
  const fs::path root = tree_->path();
  struct Case {
    fs::path path;
    std::string category;
    std::string owner_kind;  // native binaries only
  };
  for (const Case& c : std::vector<Case>{{root / "vendor/bin/vendord", "NATIVE_BINARY", "application"},
                                         {root / "vendor/lib/libz.so.1", "NATIVE_BINARY", "application"},
                                         {root / "app/lib/libplain.so", "APP_JAVA", ""},
                                         {root / "py/lib/python3.11/site-packages/fast/_fast.cpython-311-x86_64-linux-gnu.so",
                                          "NATIVE_BINARY", "python"}}) {
    SCOPED_TRACE(c.path.string());
    ASSERT_EQ(records[c.path.string()].size(), 1u);
    const json& record = records[c.path.string()].front();
    EXPECT_EQ(record.at("category"), c.category);
    if (c.owner_kind.empty()) continue;
    EXPECT_EQ(record.at("metadata").at("ownerKind"), c.owner_kind);
    EXPECT_EQ(record.at("metadata").at("compatibility"), "不兼容");
    EXPECT_NE(record.at("metadata").value("reason", "").find("x86-64 machine code; no aarch64 build found on this server"),
              std::string::npos);
  }
  const json& python =
      records[(root / "py/lib/python3.11/site-packages/fast/_fast.cpython-311-x86_64-linux-gnu.so").string()].front();
  EXPECT_EQ(python.at("metadata").at("purl"), "pkg:pypi/fast@1.0");
  EXPECT_NE(python.at("metadata").value("reason", "").find("the Python distribution fast 1.0"), std::string::npos);
}

}  // namespace
}  // namespace kavrin::test
