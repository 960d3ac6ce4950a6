// Whole scans through velora: report folder, statement, document, zip.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "cyclonedx_validation.h"
#include "package_runner.h"

namespace kavrin::test {
namespace {

namespace fs = std::filesystem;

class Scan : public PackageTest {
 protected:
  TempDir out;
  TempDir tree;

  // The one report folder the run made in the output folder.
  fs::path report_folder() const {
    for (const auto& entry : fs::directory_iterator(out.path()))
      if (entry.is_directory()) return entry.path();
    return {};
  }
  static unsigned mode_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }
  // Entry names of a zip, through unzip.
  static std::vector<std::string> zip_entries(const fs::path& zip) {
    RunResult r = run_command({"/usr/bin/unzip", "-Z1", zip.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out_lines();
  }
};

TEST_F(Scan, StmtWritesTheStatementAndTheZip) {
  tree.write("src/Main.java", "class Main {}\n\n  \n");
  RunResult r = package->kavrin({"-d", tree.path().string(), "-o", out.path().string(), "-src",
                                 (tree.path() / "src").string()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  fs::path folder = report_folder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(mode_of(folder), 0700u);
  fs::path csv = folder / "stmt.csv";
  ASSERT_TRUE(fs::exists(csv));
  EXPECT_EQ(mode_of(csv), 0400u);
  std::string text = read_file(csv);
  EXPECT_EQ(text.rfind("\xef\xbb\xbf单位名称,", 0), 0u);
  EXPECT_NE(text.find("Java: 1"), std::string::npos) << text;
  fs::path zip = folder.string() + ".zip";
  ASSERT_TRUE(fs::exists(zip));
  EXPECT_EQ(mode_of(zip), 0600u);
  EXPECT_EQ(zip_entries(zip), std::vector<std::string>{folder.filename().string() + "/stmt.csv"});
  // The progress a user follows, in order.
  std::vector<std::string> expected = {"Creating file indexing...", "Parsing...", "Start Scanning stmt information.",
                                       "Scanning information successfully completed."};
  std::size_t next = 0;
  for (const auto& line : r.err_lines())
    if (next < expected.size() && line.ends_with("[INFO] " + expected[next])) ++next;
  EXPECT_EQ(next, expected.size()) << r.err;
  EXPECT_NE(r.err.find("csv report is created successfully. the file is located in " + csv.string() + "\n"),
            std::string::npos)
      << r.err;
  // Standard output holds the answer: the statement's path among the reports.
  EXPECT_NE(r.out.find("  stmt.csv  " + csv.string() + "\n"), std::string::npos) << r.out;
}

TEST_F(Scan, SbomWritesTheFormatsAskedFor) {
  struct Case {
    std::vector<std::string> format;  // empty: no -f
    bool json;
    bool html;
    bool cdx = false;
  };
  for (const auto& c : {Case{{"json"}, true, false}, Case{{"html"}, false, true}, Case{{"html", "json"}, true, true},
                        Case{{}, true, true}, Case{{"html", "json", "cyclonedx"}, true, true, true}}) {
    TempDir output;
    std::vector<std::string> words = {"-c", "sbom", "-d", tree.path().string(), "-o", output.path().string()};
    if (!c.format.empty()) words.push_back("-f");
    words.insert(words.end(), c.format.begin(), c.format.end());
    words.insert(words.end(), {"-e", "version", "checkOutPath"});
    RunResult r = package->kavrin(words);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    fs::path folder;
    for (const auto& entry : fs::directory_iterator(output.path()))
      if (entry.is_directory()) folder = entry.path();
    fs::path json = folder / "sbom.json";
    fs::path html = folder / "sbom.html";
    EXPECT_EQ(fs::exists(json), c.json) << c.format.size();
    EXPECT_EQ(fs::exists(html), c.html) << c.format.size();
    const fs::path cdx = folder / "sbom.cdx.json";
    EXPECT_EQ(fs::exists(cdx), c.cdx) << c.format.size();
    if (c.cdx) {
      EXPECT_EQ(mode_of(cdx), 0600u);
      EXPECT_EQ(cyclonedx_problems(cdx), "");
    }
    EXPECT_FALSE(fs::exists(folder / "exception_info.json"));
    std::vector<std::string> zipped;
    if (c.cdx) zipped.push_back(folder.filename().string() + "/sbom.cdx.json");
    if (c.html) zipped.push_back(folder.filename().string() + "/sbom.html");
    if (c.json) zipped.push_back(folder.filename().string() + "/sbom.json");
    std::vector<std::string> entries = zip_entries(folder.string() + ".zip");
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, zipped);
    if (c.html) {
      EXPECT_EQ(mode_of(html), 0600u);
    }
    if (!c.json) continue;
    EXPECT_EQ(mode_of(json), 0600u);
    std::string text = read_file(json);
    EXPECT_EQ(text.rfind("\xef\xbb\xbf{\n  \"annotations\": {\n", 0), 0u) << text.substr(0, 40);
    EXPECT_EQ(text.back(), '}');
    EXPECT_NE(text.find("\"command\": \"sbom\""), std::string::npos);
    EXPECT_NE(text.find("\"path\": \"" + tree.path().string() + "\""), std::string::npos);
    EXPECT_NE(r.err.find("Json file is created successfully. The file is located in " + json.string() + ".\n"),
              std::string::npos);
  }
}

TEST_F(Scan, MultiNodeWithoutInventoryEndsWithItsMessage) {
  RunResult r = package->kavrin({"-d", tree.path().string(), "-o", out.path().string(), "-mn", "group1"});
  EXPECT_EQ(r.status, 1);
  std::string expected = "[ERROR] The multi-node configuration file [" +
                         (package->scanner_dir() / "nodes" / "nodes.conf").string() + "] does not exist.";
  ASSERT_FALSE(r.err_lines().empty());
  EXPECT_TRUE(r.err_lines().back().ends_with(expected)) << r.err;
  EXPECT_EQ(r.out, "");
  // Nothing remote was started, so no report folder is left behind.
  for (const auto& entry : fs::directory_iterator(out.path()))
    EXPECT_NE(entry.path().filename().string().rfind("kavrin_", 0), 0u) << entry.path();
}

}  // namespace
}  // namespace kavrin::test
