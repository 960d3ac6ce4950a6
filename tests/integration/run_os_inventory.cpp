// The OS inventory of a whole sbom scan on this machine, checked against what
// uname, kmod, dpkg-query and du report here.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "package_runner.h"

namespace kavrin::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// What dpkg-query says of every installed package, in its own order.
struct DebDetails {
  std::string package, architecture, version;
  long long size_bytes = 0;
};
std::vector<DebDetails> dpkg_query_all() {
  std::vector<DebDetails> all;
  const std::string out =
      run_command({"/usr/bin/dpkg-query", "-W", "-f", "${Package}\\t${Version}\\t${Architecture}\\t${Installed-Size}\\n"}).out;
  for (const std::string& line : split_lines(out)) {
    std::vector<std::string> cells;
    std::size_t begin = 0;
    for (std::size_t tab; (tab = line.find('\t', begin)) != std::string::npos; begin = tab + 1)
      cells.push_back(line.substr(begin, tab - begin));
    cells.push_back(line.substr(begin));
    if (cells.size() != 4) continue;
    // The version whole, with its epoch and revision, as dpkg-query prints it.
    all.push_back({cells[0], cells[2], cells[1],
                   cells[3].empty() ? 0 : std::stoll(cells[3]) * 1024});
  }
  return all;
}

std::string architecture_text(const std::string& dpkg_arch) {
  static const std::map<std::string, std::string> known = {
      {"all", "架构无关"}, {"amd64", "x86_64"}, {"arm64", "aarch64"}, {"i386", "x86"}, {"", "--"}};
  const auto it = known.find(dpkg_arch);
  return it == known.end() ? "--" : it->second;
}

std::string verdict_text(const std::string& dpkg_arch) {
  if (dpkg_arch.find("none") != std::string::npos) return "待确认";
  for (const char* word : {"aar", "arm64", "generic", "noarch", "all"})
    if (dpkg_arch.find(word) != std::string::npos) return "已兼容";
  return "可兼容";
}

// The packages apt itself calls local: no configured repository offers
// their installed version ("name/now 1.0 amd64 [installed,local]").
std::set<std::string> apt_local_packages() {
  std::set<std::string> local;
  for (const std::string& line : split_lines(run_command({"/usr/bin/apt", "list", "--installed"}).out))
    if (line.ends_with("[installed,local]")) local.insert(line.substr(0, line.find('/')));
  return local;
}

class OsInventory : public PackageTest {
 protected:
  static void SetUpTestSuite() {
    PackageTest::SetUpTestSuite();
    scanned = new TempDir();
    out = new TempDir();
    scanned->write("readme.txt", "nothing to find here\n");
    run = new RunResult(package->kavrin(
        {"-c", "sbom", "-f", "json", "-d", scanned->path().string(), "-o", out->path().string()},
        {.timeout = std::chrono::seconds(500)}));
    const std::string text = report_text(out->path(), "sbom.json");
    if (!text.empty()) doc = new json(json::parse(text));
  }
  static void TearDownTestSuite() {
    delete doc;
    delete run;
    delete out;
    delete scanned;
    doc = nullptr;
    run = nullptr;
    out = nullptr;
    scanned = nullptr;
    PackageTest::TearDownTestSuite();
  }
  void SetUp() override {
    ASSERT_EQ(run->status, 0) << run->out << run->err;
    ASSERT_NE(doc, nullptr) << run->err;
  }

  static std::vector<json> found_by(const std::string& collector) {
    std::vector<json> list;
    for (const json& a : doc->at("artifacts"))
      if (a.value("foundBy", "") == collector) list.push_back(a);
    return list;
  }
  static const json* file_at(const std::string& path) {
    for (const json& f : doc->at("files"))
      if (f.at("location").at("path") == path) return &f;
    return nullptr;
  }
  static bool evident(const json& artifact, const json& file) {
    for (const json& rel : doc->at("artifactRelationships"))
      if (rel.at("parentId") == artifact.at("id") && rel.at("childId") == file.at("location").at("id") &&
          rel.at("type") == "EVIDENT_BY" && rel.at("category") == "OS")
        return true;
    return false;
  }

  static inline TempDir* scanned = nullptr;
  static inline TempDir* out = nullptr;
  static inline RunResult* run = nullptr;
  static inline json* doc = nullptr;
};

TEST_F(OsInventory, RunningKernel) {
  const std::string release = first_line(run_command({"/usr/bin/uname", "-r"}).out);
  const std::string machine = first_line(run_command({"/usr/bin/uname", "-m"}).out);
  ASSERT_FALSE(release.empty());
  const auto kernels = found_by("get_kernel_entity");
  ASSERT_EQ(kernels.size(), 1u);
  const json& kernel = kernels[0];
  EXPECT_EQ(kernel.at("name"), "kernel");
  EXPECT_EQ(kernel.at("category"), "OS");
  EXPECT_EQ(kernel.at("type"), "LINUX_KERNEL");
  EXPECT_EQ(kernel.at("metadataType"), "OS_ENV_KERNEL");
  const json& meta = kernel.at("metadata");
  EXPECT_EQ(meta.at("version"), release);  // as uname -r prints it
  EXPECT_EQ(meta.at("number"), 1);
  EXPECT_EQ(meta.at("architecture"), machine == "aarch64" || machine == "x86_64" ? machine : std::string("--"));
  EXPECT_EQ(meta.at("compatibility"), machine == "aarch64" ? "已兼容" : "可兼容");
  EXPECT_FALSE(meta.at("supplier").get<std::string>().empty());  // this machine has an os-release
  const std::string image = "/boot/vmlinuz-" + release;
  const json* file = file_at(image);
  if (fs::exists(image)) {
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(evident(kernel, *file));
  } else {
    EXPECT_EQ(file, nullptr);  // no image here: the kernel stands alone
  }
  EXPECT_NE(run->err.find("Parsing kernel info."), std::string::npos);
}

TEST_F(OsInventory, KernelModules) {
  const auto modules = found_by("get_kernel_module_entities");
  const RunResult listing = run_command({"/usr/bin/kmod", "list"});
  if (listing.status != 0 || listing.out.empty()) {
    // No /proc/modules on this machine: kmod list fails and nothing is listed.
    EXPECT_TRUE(modules.empty());
    EXPECT_NE(run->err.find("[WARNING] Fail to parse kernel modules."), std::string::npos) << run->err;
  } else {
    EXPECT_EQ(modules.size(), split_lines(listing.out).size() - 1);
  }
  // Packages are listed all the same.
  EXPECT_FALSE(found_by("get_deb_entities").empty());
}

TEST_F(OsInventory, DebPackagesWithTheStatusFile) {
  const std::vector<DebDetails> installed = dpkg_query_all();
  ASSERT_FALSE(installed.empty());
  const auto packages = found_by("get_deb_entities");
  ASSERT_EQ(packages.size(), installed.size());
  EXPECT_NE(run->err.find(std::to_string(installed.size()) + " deb packages in total."), std::string::npos);

  const std::string status = "/var/lib/dpkg/status";
  const json* db = file_at(status);
  ASSERT_NE(db, nullptr);
  int db_records = 0;
  for (const json& f : doc->at("files")) db_records += f.at("location").at("path") == status;
  EXPECT_EQ(db_records, 1);
  const json& db_meta = db->at("fileMetadata");
  const std::string du = run_command({"/usr/bin/du", status}).out;
  EXPECT_EQ(db_meta.at("size"), std::stoll(du.substr(0, du.find('\t'))) * 1024);  // du counts kibibytes
  const std::string sha = run_command({"/usr/bin/sha256sum", status}).out;
  EXPECT_EQ(db_meta.at("checkSum").at("value"), sha.substr(0, 64));
  struct stat info {};
  ASSERT_EQ(::stat(status.c_str(), &info), 0);
  const int mode = static_cast<int>(((info.st_mode >> 6) & 7) * 100 + ((info.st_mode >> 3) & 7) * 10 + (info.st_mode & 7));
  EXPECT_EQ(db_meta.at("mode"), mode);
  EXPECT_EQ(db_meta.at("userId"), 0);
  EXPECT_EQ(db_meta.at("groupId"), 0);
  EXPECT_EQ(db_meta.at("mimeType"), "");
  EXPECT_EQ(db->at("type"), "BINARY");

  const std::set<std::string> local = apt_local_packages();
  for (std::size_t i = 0; i < installed.size(); ++i) {
    const DebDetails& expected = installed[i];
    const json& pkg = packages[i];
    SCOPED_TRACE(expected.package);
    // A package of another processor that no repository offers has no
    // aarch64 build to replace it with.
    const bool vendor = local.contains(expected.package) && verdict_text(expected.architecture) == "可兼容";
    EXPECT_EQ(pkg.at("name"), expected.package);
    EXPECT_EQ(pkg.at("type"), "DEB");
    EXPECT_EQ(pkg.at("metadataType"), "OS_ENV_PKG_DEB");
    EXPECT_EQ(pkg.at("metadata").at("version"), expected.version);
    EXPECT_EQ(pkg.at("metadata").at("architecture"), architecture_text(expected.architecture));
    EXPECT_EQ(pkg.at("metadata").at("compatibility"), vendor ? "待确认" : verdict_text(expected.architecture));
    // Every verdict but a compatible one says why.
    const std::string reason =
        vendor ? "installed locally; no repository builds it for aarch64"
        : verdict_text(expected.architecture) == "已兼容"
            ? ""
            : verdict_text(expected.architecture) == "可兼容"
                ? "package built for " + expected.architecture + ": install its aarch64 build"
                : "package for the architecture \"" + expected.architecture +
                      "\", which is not known: check whether an aarch64 build exists";
    EXPECT_EQ(pkg.at("metadata").value("reason", ""), reason);
    EXPECT_EQ(pkg.at("metadata").at("size"), expected.size_bytes);
    EXPECT_TRUE(evident(pkg, *db));
  }
  EXPECT_TRUE(found_by("get_rpm_entities").empty());
}

}  // namespace
}  // namespace kavrin::test
