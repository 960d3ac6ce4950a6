// The walk of a whole server: "-d /" ends and reads nothing of the kernel's
// pseudo file systems or of /run; "-d /proc" says so once; -x leaves folders
// out of the index and of the line count.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fixture_tools.h"
#include "package_runner.h"

namespace kavrin::test {
namespace {

namespace fs = std::filesystem;

// Every log file the package wrote, in one text.
std::string logs_of(const PackageCopy& package) {
  std::string text;
  std::error_code ec;
  for (const auto& log : fs::directory_iterator(package.scanner_dir() / "logs", ec)) text += read_file(log.path());
  return text;
}

// Paths below the volatile roots named anywhere in the text (as JSON or HTML
// text, or plain in a log line).
std::vector<std::string> volatile_paths_in(const std::string& text) {
  std::vector<std::string> found;
  for (const char* root : {"/proc/", "/sys/", "/dev/", "/run/"}) {
    for (std::size_t at = text.find(root); at != std::string::npos; at = text.find(root, at + 1)) {
      // Only a path: the root at the start of a value or after a separator
      // of the text, not inside another word.
      const char before = at == 0 ? '"' : text[at - 1];
      if (before != '"' && before != ' ' && before != '\'' && before != '\n' && before != ':' && before != '=') continue;
      found.push_back(text.substr(at, std::min<std::size_t>(120, text.find_first_of("\"' \n", at) - at)));
    }
  }
  return found;
}

// Small jars the Java analysis names after their files, at the given places.
void make_jars(const fs::path& tree, const std::vector<std::string>& places) {
  TempDir staging;
  staging.write("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n");
  for (const std::string& place : places) pack_zip(staging.path(), tree / place);
}

class WholeServer : public PackageTest {};

// One whole scan of this machine. The time limit only kills a run that
// hangs (the walk once went on through /sys for good); it is no measure.
TEST_F(WholeServer, RootScanEndsAndReadsNothingBelowTheVolatileFolders) {
  TempDir out;
  const auto started = std::chrono::steady_clock::now();
  RunResult r = package->kavrin({"-c", "sbom", "-d", "/", "-o", out.path().string(), "-f", "json", "html"},
                                {.timeout = std::chrono::minutes(20)});
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
  RecordProperty("root_scan_seconds", static_cast<int>(seconds));
  ASSERT_EQ(r.status, 0) << r.out.substr(0, 4000) << r.err.substr(0, 4000);
  const fs::path folder = report_folder_in(out.path());
  ASSERT_FALSE(folder.empty());
  ASSERT_TRUE(fs::exists(folder / "sbom.json"));
  ASSERT_TRUE(fs::exists(folder / "sbom.html"));
  std::vector<std::pair<std::string, std::string>> outputs = {{"sbom.json", read_file(folder / "sbom.json")},
                                                              {"sbom.html", read_file(folder / "sbom.html")},
                                                              {"log", logs_of(*package)}};
  if (fs::exists(folder / "exception_info.json"))
    outputs.emplace_back("exception_info.json", read_file(folder / "exception_info.json"));
  // A value a configuration file holds (a MySQL socket under /run, say) is a
  // migration item reported as written, not a path the scan read.
  std::set<std::string> configured;
  const nlohmann::json document = nlohmann::json::parse(report_text(out.path(), "sbom.json"));
  for (const auto& artifact : document.value("artifacts", nlohmann::json::array()))
    if (artifact.contains("metadata") && artifact["metadata"].contains("migrationConfigs"))
      for (const auto& item : artifact["metadata"]["migrationConfigs"])
        if (item.contains("value") && item["value"].is_string()) configured.insert(item["value"].get<std::string>());
  for (const auto& [name, text] : outputs) {
    std::vector<std::string> found = volatile_paths_in(text);
    std::erase_if(found, [&](const std::string& path) { return configured.contains(path); });
    EXPECT_TRUE(found.empty()) << name << " names " << found.size() << " paths, the first: " << found.front();
  }
}

class WalkOptions : public PackageTest {};

TEST_F(WalkOptions, ProcDirectoryIsOneWarningAndNothingScanned) {
  TempDir out;
  RunResult r = package->kavrin({"-c", "sbom", "-d", "/proc", "-o", out.path().string(), "-f", "json"},
                                {.timeout = std::chrono::minutes(5)});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string warning =
      "[WARNING] The directory /proc is on a pseudo or volatile file system (such as /proc, /sys, /dev or /run) and is "
      "not scanned.";
  std::size_t on_terminal = 0;
  for (const std::string& line : r.err_lines())
    if (line.ends_with(warning)) ++on_terminal;
  EXPECT_EQ(on_terminal, 1u) << r.err;
  std::size_t in_log = 0;
  for (const std::string& line : split_lines(logs_of(*package)))
    if (line.ends_with(warning)) ++in_log;
  EXPECT_EQ(in_log, 1u);
  const std::string json = report_text(out.path(), "sbom.json");
  ASSERT_FALSE(json.empty());
  EXPECT_EQ(json.find("/proc/"), std::string::npos);
}

TEST_F(WalkOptions, ExcludedFolderIsLeftOutOfTheIndexAndTheLineCount) {
  TempDir tree;
  TempDir out;
  make_jars(tree.path(), {"apps/keep/keep-1.0.jar", "apps/skip/skip-1.0.jar", "apps/web/node_modules/nm-1.0.jar"});
  RunResult r = package->kavrin({"-c", "sbom", "-d", tree.path().string(), "-o", out.path().string(), "-f", "json",
                                 "-x", (tree.path() / "apps/skip").string(), "node_modules"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(summary_of(r).find(" -x " + (tree.path() / "apps/skip").string() + " node_modules"), std::string::npos)
      << summary_of(r);
  const std::string json = report_text(out.path(), "sbom.json");
  EXPECT_NE(json.find("keep-1.0.jar"), std::string::npos);
  EXPECT_EQ(json.find("skip-1.0.jar"), std::string::npos);
  EXPECT_EQ(json.find("nm-1.0.jar"), std::string::npos);

  tree.write("src/Main.java", "class Main {}\n\nint x;\n");
  tree.write("src/generated/Gen.java", "a\nb\nc\nd\ne\n");
  TempDir stmt_out;
  RunResult s = package->kavrin({"-c", "stmt", "-d", tree.path().string(), "-o", stmt_out.path().string(), "-src",
                                 (tree.path() / "src").string(), "-x", (tree.path() / "src/generated").string()});
  ASSERT_EQ(s.status, 0) << s.out << s.err;
  const std::string csv = report_text(stmt_out.path(), "stmt.csv");
  EXPECT_NE(csv.find("Java: 2"), std::string::npos) << csv;
}

// The configuration key takes values separated by blanks, like format.
TEST_F(WalkOptions, ExcludeFromTheConfigurationFile) {
  TempDir tree;
  TempDir out;
  make_jars(tree.path(), {"a/keep-1.0.jar", "b/old-1.0.jar"});
  const fs::path conf = out.write("walk.conf", "[sbom]\nexclude=" + (tree.path() / "b").string() + " *.bak\n");
  RunResult r = package->kavrin({"-d", tree.path().string(), "-o", out.path().string(), "-f", "json", "-cf",
                                 conf.string()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(summary_of(r).find(" -x " + (tree.path() / "b").string() + " *.bak"), std::string::npos) << summary_of(r);
  const std::string json = report_text(out.path(), "sbom.json");
  EXPECT_NE(json.find("keep-1.0.jar"), std::string::npos);
  EXPECT_EQ(json.find("old-1.0.jar"), std::string::npos);
}

TEST_F(WalkOptions, EmptyExcludeListIsAUsageError) {
  TempDir out;
  RunResult r = package->kavrin({"-c", "sbom", "-d", out.path().string(), "-o", out.path().string(), "-x"});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_TRUE(report_folder_in(out.path()).empty());
}

}  // namespace
}  // namespace kavrin::test
