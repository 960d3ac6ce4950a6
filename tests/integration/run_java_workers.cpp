// The Java analysis on several workers gives the report of one worker: the
// same tree scanned with -j 1, -j 4 and the default pool must give the same
// sbom.json (without ids and times), the same failure list in the same
// order, the same masked copies under the same names, and the same native
// function info files.
#include <gtest/gtest.h>

#include <filesystem>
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
using Json = nlohmann::ordered_json;

void pom_properties(const fs::path& staging, const std::string& artifact, const std::string& version) {
  write_file(staging / "META-INF/maven/com.example" / artifact / "pom.properties",
             "groupId=com.example\nartifactId=" + artifact + "\nversion=" + version + "\n");
}

// Many top-level archives, so that workers overtake one another: Spring Boot
// jars whose copies all want the name application.properties, wars with
// libraries, a chain nested too deep, wrappers with links and libraries,
// native methods, and archives that fail.
void build_tree(const fs::path& root) {
  TempDir classes;
  write_file(classes.path() / "src/Codec.java",
             "package demo;\npublic class Codec {\n  public native int encode();\n  public native int decode();\n}\n");
  run_ok({"/usr/bin/javac", "-d", classes.path().string(), (classes.path() / "src/Codec.java").string()});
  fs::remove_all(classes.path() / "src");
  make_library(root / "native/libcodec.so", {"Java_demo_Codec_encode"}, false);
  make_library(root / "native/libcodec-arm.so", {"Java_demo_Codec_encode", "Java_demo_Codec_decode"}, true);

  for (int k = 0; k < 10; ++k) {
    const std::string name = "svc-" + std::to_string(k);
    TempDir jar;
    pom_properties(jar.path(), name, "1." + std::to_string(k));
    write_file(jar.path() / "BOOT-INF/classes/application.properties",
               "server.port=80" + std::to_string(k) + "\nspring.datasource.password=Pw-" + std::to_string(k) + "\n");
    if (k % 2 == 0) {
      TempDir lib;
      pom_properties(lib.path(), name + "-lib", "2.0");
      write_file(lib.path() / "application.properties", "spring.datasource.password=Lib-Pw-" + std::to_string(k) + "\n");
      pack_zip(lib.path(), jar.path() / ("BOOT-INF/lib/" + name + "-lib-2.0.jar"));
    }
    if (k % 3 == 0) fs::copy(classes.path(), jar.path(), fs::copy_options::recursive);
    pack_zip(jar.path(), root / ("apps/" + name + "/" + name + ".jar"));
  }
  for (int k = 0; k < 3; ++k) {
    TempDir war;
    pom_properties(war.path(), "web-" + std::to_string(k), "3.0");
    for (const char* lib : {"alpha", "beta"}) {
      TempDir inner;
      pom_properties(inner.path(), lib, "1.0");
      pack_zip(inner.path(), war.path() / ("WEB-INF/lib/" + std::string(lib) + "-1.0.jar"));
    }
    pack_zip(war.path(), root / ("web/web-" + std::to_string(k) + ".war"));
  }
  {
    TempDir work;
    fs::path inner;
    for (int i = 7; i >= 1; --i) {
      TempDir staging;
      pom_properties(staging.path(), "chain" + std::to_string(i), "1.0");
      if (!inner.empty()) fs::copy_file(inner, staging.path() / inner.filename());
      const fs::path jar = work.path() / ("chain" + std::to_string(i) + ".jar");
      pack_zip(staging.path(), jar);
      inner = jar;
    }
    fs::create_directories(root / "chain");
    fs::copy_file(inner, root / "chain/chain1.jar");
  }
  {
    TempDir staging;
    make_library(staging.path() / "lib/libreal.so", {"Java_demo_Codec_decode"}, true);
    fs::create_symlink("libreal.so", staging.path() / "lib/libalias.so");
    TempDir jar;
    pom_properties(jar.path(), "bundled", "1.0");
    pack_zip(jar.path(), staging.path() / "lib/bundled-1.0.jar");
    fs::create_directories(root / "dist");
    run_ok({"/usr/bin/tar", "-czf", (root / "dist/bundle.tar.gz").string(), "lib"}, staging.path());
    pack_zip(staging.path(), root / "dist/bundle.zip");
  }
  write_file(root / "broken/not-a-zip.jar", "this is no archive\n");
  {
    TempDir jar;
    pom_properties(jar.path(), "cut", "1.0");
    write_file(jar.path() / "data.bin", std::string(20000, 'x') + "end");
    pack_zip(jar.path(), root / "broken/cut.jar");
    const std::string whole = read_file(root / "broken/cut.jar");
    write_file(root / "broken/cut.jar", whole.substr(0, whole.size() / 2));
  }
}

// sbom.json without what differs from run to run by design: the time, the
// report folder and the random artifact ids (each becomes the artifact's
// position, so the order is compared too). The machine's own inventory is
// left out: another user may install a package between two runs.
Json normalise(const fs::path& report) {
  Json doc = Json::parse(report_text(report.parent_path(), "sbom.json"));
  doc["annotations"].erase("timestamp");
  std::map<std::string, std::string> position;
  std::set<std::string> dropped;
  Json artifacts = Json::array();
  for (Json& artifact : doc["artifacts"]) {
    const std::string id = artifact["id"];
    if (artifact["category"] == "HARDWARE" || artifact["category"] == "OS") {
      dropped.insert(id);
      continue;
    }
    position[id] = "#" + std::to_string(artifacts.size());
    artifact["id"] = position[id];
    artifacts.push_back(std::move(artifact));
  }
  doc["artifacts"] = std::move(artifacts);
  std::set<std::string> dropped_files;
  Json relationships = Json::array();
  for (Json& r : doc["artifactRelationships"]) {
    if (dropped.count(r["parentId"]) != 0 || dropped.count(r["childId"]) != 0) {
      if (r["type"] == "EVIDENT_BY") dropped_files.insert(r["childId"].get<std::string>());
      continue;
    }
    for (const char* side : {"parentId", "childId"})
      if (position.count(r[side]) != 0) r[side] = position[r[side]];
    relationships.push_back(std::move(r));
  }
  // A profile's evidence is named after its extraction folder, which differs
  // on every run: files are compared by position as well.
  Json files = Json::array();
  for (Json& f : doc["files"]) {
    const std::string id = f["location"]["id"];
    if (dropped_files.count(id) != 0) continue;
    position[id] = "#f" + std::to_string(files.size());
    f["location"]["id"] = position[id];
    files.push_back(std::move(f));
  }
  doc["files"] = std::move(files);
  for (Json& r : relationships)
    if (position.count(r["childId"]) != 0) r["childId"] = position[r["childId"]];
  doc["artifactRelationships"] = std::move(relationships);
  std::string all = doc.dump();
  for (const std::string& folder : {report.string(), report.parent_path().string()})
    for (std::size_t at = all.find(folder); at != std::string::npos; at = all.find(folder, at))
      all.replace(at, folder.size(), "<report>");
  return Json::parse(all);
}

// Every file below a folder of the report: relative name -> content.
std::map<std::string, std::string> files_below(const fs::path& folder) {
  std::map<std::string, std::string> found;
  if (!fs::exists(folder)) return found;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) found[entry.path().lexically_relative(folder).string()] = read_file(entry.path());
  return found;
}

struct Scan {
  RunResult run;
  fs::path report;
  std::string log;
};

class JavaWorkers : public PackageTest {
 protected:
  static void SetUpTestSuite() {
    PackageTest::SetUpTestSuite();
    tree_ = new TempDir();
    build_tree(tree_->path());
    out_ = new TempDir();
    scans_ = new std::map<std::string, Scan>();
    for (const auto& [label, words] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"one", {"-j", "1"}}, {"four", {"--jobs", "4"}}, {"default", {}}})
      (*scans_)[label] = scan(label, words);
  }
  static void TearDownTestSuite() {
    delete scans_;
    delete out_;
    delete tree_;
    PackageTest::TearDownTestSuite();
  }

  static Scan scan(const std::string& label, const std::vector<std::string>& extra) {
    const fs::path logs = package->scanner_dir() / "logs";
    if (fs::exists(logs))
      for (const auto& entry : fs::directory_iterator(logs)) fs::remove(entry.path());
    const fs::path out = out_->path() / label;
    fs::create_directories(out);
    std::vector<std::string> words{"-c", "sbom", "-f", "json", "-d", tree_->path().string(), "-o", out.string()};
    words.insert(words.end(), extra.begin(), extra.end());
    Scan result;
    result.run = package->kavrin(words, {.timeout = std::chrono::seconds(300)});
    result.report = report_folder_in(out);
    if (fs::exists(logs))
      for (const auto& entry : fs::directory_iterator(logs)) result.log += read_file(entry.path());
    return result;
  }

  void SetUp() override {
    for (const auto& [label, s] : *scans_) {
      ASSERT_EQ(s.run.status, 0) << label << ": " << s.run.out << s.run.err;
      ASSERT_FALSE(s.report.empty()) << label;
    }
  }

  static const Scan& of(const std::string& label) { return scans_->at(label); }

  static inline TempDir* tree_ = nullptr;
  static inline TempDir* out_ = nullptr;
  static inline std::map<std::string, Scan>* scans_ = nullptr;
};

TEST_F(JavaWorkers, SeveralWorkersWriteTheDocumentOfOne) {
  const Json one = normalise(of("one").report);
  std::size_t java = 0;
  for (const Json& a : one["artifacts"])
    if (a["type"] == "JAVA_ARCHIVE" || a["type"] == "PROFILES") ++java;
  EXPECT_GT(java, 40u);  // the tree was found at all
  for (const char* label : {"four", "default"}) {
    const Json other = normalise(of(label).report);
    EXPECT_EQ(other["artifacts"].size(), one["artifacts"].size()) << label;
    if (other != one) ADD_FAILURE() << label << " differs: " << Json::diff(one, other).dump().substr(0, 2000);
  }
}

TEST_F(JavaWorkers, FailuresKeepTheirOrder) {
  const std::string one = read_file(of("one").report / "exception_info.json");
  for (const char* expected : {"not-a-zip.jar", "cut.jar", "chain6.jar", "Not analysed. Archives are nested too deep."})
    EXPECT_NE(one.find(expected), std::string::npos) << expected << " in " << one;
  EXPECT_EQ(read_file(of("four").report / "exception_info.json"), one);
  EXPECT_EQ(read_file(of("default").report / "exception_info.json"), one);
}

TEST_F(JavaWorkers, MaskedCopiesGetTheNamesOfARunOnOneWorker) {
  const auto one = files_below(of("one").report / "source");
  // Fifteen application.properties with a password: one name, numbered in scan order.
  EXPECT_EQ(one.count("profiles/app_java/spring_boot/application_14.properties"), 1u);
  EXPECT_EQ(one.count("profiles/app_java/spring_boot/application_15.properties"), 0u);
  for (const auto& [name, text] : one) EXPECT_EQ(text.find("Pw-"), std::string::npos) << name << " not masked";
  for (const char* label : {"four", "default"}) {
    EXPECT_EQ(files_below(of(label).report / "source"), one) << label;
    EXPECT_FALSE(fs::exists(of(label).report / ".copies_in_progress")) << label;
  }
}

TEST_F(JavaWorkers, NativeFunctionFilesAreTheSame) {
  const auto one = files_below(of("one").report / "native_function");
  EXPECT_FALSE(one.empty());
  EXPECT_EQ(files_below(of("four").report / "native_function"), one);
}

TEST_F(JavaWorkers, TheLogNamesThePoolAndKeepsWholeLines) {
  EXPECT_EQ(of("one").log.find("analysed by"), std::string::npos);
  EXPECT_NE(of("four").log.find("Java archives are analysed by 4 workers."), std::string::npos) << of("four").log;
  for (const char* label : {"one", "four"})
    for (const std::string& line : split_lines(of(label).log))
      EXPECT_TRUE(line.rfind("[20", 0) == 0 || line.empty()) << label << ": " << line;
  // Every scanned archive is announced once, whichever worker took it.
  std::size_t starts = 0;
  for (const std::string& line : split_lines(of("four").log))
    if (line.find("Start scanning file: svc-") != std::string::npos &&
        line.find("-lib-") == std::string::npos)
      ++starts;
  EXPECT_EQ(starts, 10u);
}

}  // namespace
}  // namespace kavrin::test
