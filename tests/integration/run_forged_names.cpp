// Names read from scanned files reach the terminal and the log escaped: an
// archive on disk whose name holds a terminal escape, holding a member whose
// name holds a line end and a forged log line, adds no line and no escape
// byte; sbom.json keeps both names exactly.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fixture_tools.h"
#include "package_runner.h"
#include "unit/archive_fixtures.h"

namespace kavrin::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string FORGED_LINE = "[2027-01-01 00:00:00,000] [INFO] forged";
// libzip takes a zip name with other control bytes for CP437 and shows them
// as symbols, so the escape sequence rides in the name of the file on disk.
const std::string OUTER_NAME = "outer\x1b[2J\x1b]0;t\a.jar";
const std::string OUTER_SHOWN = "outer\\x1b[2J\\x1b]0;t\\x07.jar";
const std::string NESTED_NAME = "evil\n" + FORGED_LINE + "\r.jar";
const std::string NESTED_SHOWN = "evil\\n" + FORGED_LINE + "\\r.jar";

// Whether some text value anywhere in the document equals text.
bool holds_text(const json& node, const std::string& text) {
  if (node.is_string()) return node.get<std::string>() == text;
  if (node.is_object() || node.is_array()) {
    for (const json& child : node)
      if (holds_text(child, text)) return true;
  }
  return false;
}

class ForgedNames : public OneScanSuite {
 protected:
  static void SetUpTestSuite() {
    PackageTest::SetUpTestSuite();
    tree_ = new TempDir();
    out_ = new TempDir();
    {
      TempDir inner;
      write_file(inner.path() / "META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n");
      pack_zip(inner.path(), inner.path() / "out/inner.jar");
      // Written byte by byte: zip(1) rewrites control characters in names.
      const std::string manifest = "Manifest-Version: 1.0\nImplementation-Title: outer\n";
      const std::string nested = read_file(inner.path() / "out/inner.jar");
      auto stored = [](const std::string& name, const std::string& bytes) {
        return RawZipEntry{name, bytes, bytes.size(), 0, 0, crc32_of(bytes)};
      };
      fs::create_directories(tree_->path() / "apps");
      make_raw_zip(tree_->path() / "apps" / OUTER_NAME,
                   {stored("META-INF/MANIFEST.MF", manifest), stored("lib/" + NESTED_NAME, nested)});
    }
    fs::remove_all(package->scanner_dir() / "logs");
    run_ = new RunResult(package->kavrin({"-c", "sbom", "-f", "json", "-l", "0", "-d",
                                          (tree_->path() / "apps").string(), "-o", out_->path().string()}));
  }

  static std::string log_text() {
    std::string text;
    for (const auto& entry : fs::directory_iterator(package->scanner_dir() / "logs")) text += read_file(entry.path());
    return text;
  }
};

TEST_F(ForgedNames, LogAndTerminalShowTheNameOnOneLine) {
  const std::string log = log_text();
  ASSERT_FALSE(log.empty());
  for (const auto& [where, text] : std::vector<std::pair<std::string, std::string>>{{"log", log}, {"terminal", run_->err}}) {
    SCOPED_TRACE(where);
    EXPECT_NE(text.find("Start scanning file: " + OUTER_SHOWN + "."), std::string::npos) << text;
    EXPECT_NE(text.find("Start scanning file: " + NESTED_SHOWN + "."), std::string::npos) << text;
    EXPECT_EQ(text.find('\a'), std::string::npos);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    for (const std::string& line : split_lines(text)) EXPECT_FALSE(line.starts_with(FORGED_LINE)) << line;
  }
}

TEST_F(ForgedNames, ReportKeepsTheExactName) {
  const json doc = document();
  ASSERT_TRUE(doc.contains("artifacts"));
  const std::string outer = (tree_->path() / "apps" / OUTER_NAME).string();
  EXPECT_TRUE(holds_text(doc, outer)) << doc.dump().substr(0, 2000);
  EXPECT_TRUE(holds_text(doc, outer + "/lib/" + NESTED_NAME)) << doc.dump().substr(0, 2000);
}

}  // namespace
}  // namespace kavrin::test
