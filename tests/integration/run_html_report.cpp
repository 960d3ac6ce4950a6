// The HTML report of a whole sbom scan through velora.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "package_runner.h"

namespace kavrin::test {
namespace {

namespace fs = std::filesystem;

class HtmlReport : public PackageTest {
 protected:
  TempDir out;
  TempDir tree;
};

TEST_F(HtmlReport, ScanWritesThePageWithTheDataAsText) {
  // A scanned folder whose path reads as markup: the page must show it as text.
  const fs::path hostile = tree.mkdir("<script>alert(1)<") / "script>";
  fs::create_directories(hostile);
  write_file(hostile / "readme.txt", "hello");
  RunResult r = package->kavrin({"-c", "sbom", "-f", "html", "-d", hostile.string(), "-o", out.path().string()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  fs::path folder;
  for (const auto& entry : fs::directory_iterator(out.path()))
    if (entry.is_directory()) folder = entry.path();
  const fs::path html = folder / "sbom.html";
  ASSERT_TRUE(fs::exists(html)) << r.out << r.err;
  struct stat st {};
  ASSERT_EQ(::stat(html.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_NE(r.err.find("Html report is created successfully. The file is located in " + html.string() + ".\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(folder / "sbom.json"));

  const std::string text = read_file(html);
  EXPECT_EQ(text.find("%kavrinData%"), std::string::npos);
  EXPECT_EQ(text.find("<script>alert(1)</script>"), std::string::npos);
  // The data is the text of its own JSON script element.
  const std::string start = R"(<script type="application/json" id="kavrin-data">)";
  const std::size_t begin = text.find(start);
  ASSERT_NE(begin, std::string::npos);
  const std::size_t end = text.find("</script>", begin);
  ASSERT_NE(end, std::string::npos);
  const std::string data = text.substr(begin + start.size(), end - begin - start.size());
  EXPECT_EQ(data.find('\n'), std::string::npos);
  EXPECT_NE(data.find(R"(\u003cscript\u003ealert(1)\u003c/script\u003e)"), std::string::npos);
  const auto report = nlohmann::json::parse(data)["html_report"];
  EXPECT_EQ(report["message"]["title"], "系统成分扫描报告");
  EXPECT_EQ(report["task_info"]["file_path"]["value"], hostile.string());
  EXPECT_EQ(report["task_info"]["soft_version"]["value"], "24.0.RC2");
  // This machine's kernel below the OS row, the hardware row without a count.
  const auto& rows = report["system_components"];
  const nlohmann::json* os = nullptr;
  const nlohmann::json* kernel = nullptr;
  const nlohmann::json* hardware = nullptr;
  for (const auto& row : rows) {
    if (row["name"] == "OS" && row["layers"] == 0) os = &row;
    if (row["name"] == "kernel" && kernel == nullptr) kernel = &row;
    if (row["name"] == "硬件") hardware = &row;
  }
  ASSERT_NE(os, nullptr) << data.substr(0, 2000);
  ASSERT_NE(kernel, nullptr);
  EXPECT_EQ((*kernel)["parent_id"], (*os)["level_id"]);
  EXPECT_EQ((*kernel)["layers"], 1);
  EXPECT_EQ((*os)["id"], "");
  ASSERT_NE(hardware, nullptr);
  EXPECT_TRUE((*hardware)["count"].is_null());
}

}  // namespace
}  // namespace kavrin::test
