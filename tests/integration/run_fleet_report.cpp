// -c fleet as a user runs it: real scans of the package gathered in a fleet
// folder as the Ansible playbook lays it out, one damaged zip and one host
// the fan-out could not reach, then one report of them all.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fixture_tools.h"
#include "package_runner.h"

namespace kavrin::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The mask drops the file type bits of st_mode and keeps the permission, setuid, setgid and sticky
// bits: a regular file with mode 0100600 gives 0600. st starts zeroed, so a path that stat cannot
// read should give 0, which fails a comparison with 0600.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// The scans run once for the suite and both tests read the same fleet folder. Each test writes its
// reports to its own temporary folder, so neither changes the other's input.
class FleetRun : public PackageTest {
 protected:
  static void SetUpTestSuite() {
    PackageTest::SetUpTestSuite();
    tree_ = new TempDir();
    fleet_ = new TempDir();
    // An old Tomcat, incompatible by the built-in list, on two hosts.
    TempDir staging;
    staging.write("org/apache/catalina/util/ServerInfo.properties", "server.number=5.5.36.0\n");
    pack_zip(staging.path(), tree_->path() / "tomcat5/server/lib/catalina.jar");
    // Both hosts get a scan of the same tree, which is why the first test can expect equal counts
    // for web01 and web02. Each pass has its own output folder, so report_folder_in looks at the
    // result of one run.
    for (const std::string host : {"web01", "web02"}) {
      TempDir out;
      RunResult r = package->kavrin({"-c", "sbom", "-d", tree_->path().string(), "-o", out.path().string()});
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const fs::path folder = report_folder_in(out.path());
      fs::create_directories(fleet_->path() / host);
      // The zip lies beside the report folder under the same name. Appending ".zip" to the string
      // keeps the dots already in that name, where replace_extension would cut off what follows
      // the last one.
      fs::copy_file(folder.string() + ".zip", fleet_->path() / host / (folder.filename().string() + ".zip"));
    }
    // app01 contributes a bare stmt.csv and no sbom zip, so the fleet also has a host known only
    // by its statement.
    TempDir out;
    RunResult r = package->kavrin({"-c", "stmt", "-d", tree_->path().string(), "-o", out.path().string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    fs::create_directories(fleet_->path() / "app01");
    fs::copy_file(report_folder_in(out.path()) / "stmt.csv", fleet_->path() / "app01" / "stmt.csv");
    // The text begins with the signature of a zip entry but has no central directory, so it looks
    // like an archive and cannot be opened as one. The space after \x04 also ends the hex escape.
    fleet_->write("bad/kavrin_10.0.0.9_20270103093124.zip", "PK\x03\x04 not a whole archive");
    // db01 has no folder here; this entry alone brings it into the report, as a failed input and
    // not as a host.
    fleet_->write("hosts.json", R"({"hosts": [{"host": "db01", "status": "unreachable", "reason": "timed out"}]})");
  }
  static void TearDownTestSuite() {
    delete tree_;
    delete fleet_;
    tree_ = fleet_ = nullptr;
    PackageTest::TearDownTestSuite();
  }
  static inline TempDir* tree_ = nullptr;
  static inline TempDir* fleet_ = nullptr;
};

TEST_F(FleetRun, OneReportOfEveryHostWithTheFailedInputsListed) {
  TempDir out;
  RunResult r = package->kavrin({"-c", "fleet", "-d", fleet_->path().string(), "-o", out.path().string()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.starts_with("Fleet\n")) << r.out;
  // The three hosts are app01, web01 and web02; the two failed inputs are the damaged zip and
  // db01. Without --fail-on they leave the status at 0.
  EXPECT_NE(r.out.find("hosts: 3, failed inputs: 2"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("tomcat 5.5.36.0 (MIDDLEWARE) — incompatible — 2 hosts"), std::string::npos) << r.out;
  const std::string bad = (fleet_->path() / "bad/kavrin_10.0.0.9_20270103093124.zip").string();
  EXPECT_NE(r.out.find("  " + bad + ": "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("db01 ("), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("Fleet input " + bad + " failed"), std::string::npos) << r.err;
  for (const std::string name : {"fleet.html", "fleet.json", "fleet.csv"}) {
    EXPECT_NE(r.out.find("  " + (out.path() / name).string() + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(mode_of(out.path() / name), 0600u) << name;
  }

  const std::string text = read_file(out.path() / "fleet.json");
  // The first three bytes are the UTF-8 byte order mark, which is cut off before parsing.
  const json doc = json::parse(text.substr(3));
  ASSERT_EQ(doc["hosts"].size(), 3u) << text;
  EXPECT_EQ(doc["hosts"][0]["name"], "app01");
  EXPECT_EQ(doc["hosts"][1]["name"], "web01");
  EXPECT_EQ(doc["hosts"][2]["name"], "web02");
  EXPECT_EQ(doc["hosts"][1]["counts"], doc["hosts"][2]["counts"]);
  EXPECT_GE(doc["hosts"][1]["counts"]["incompatible"].get<int>(), 1);
  EXPECT_EQ(doc["hosts"][0]["stmt_rows"], 1);
  ASSERT_EQ(doc["failed_inputs"].size(), 2u);
  // In the order of their paths.
  EXPECT_EQ(doc["failed_inputs"][0]["input"], bad);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(doc["failed_inputs"][1]["input"].get<std::string>().rfind("db01 (", 0), 0u);
  // The reason joins the status and the reason of the hosts.json entry with a colon.
  EXPECT_EQ(doc["failed_inputs"][1]["reason"], "unreachable: timed out");
  const json& first = doc["components"][0];
  EXPECT_EQ(first["name"], "tomcat");
  EXPECT_EQ(first["verdict"], "incompatible");
  EXPECT_EQ(first["host_count"], 2);
  EXPECT_FALSE(first["reason"].get<std::string>().empty());

  // Each scanned host's own page beside the fleet's, linked from it.
  const std::string page = read_file(out.path() / "fleet.html");
  for (const std::string host : {"web01", "web02"}) {
    EXPECT_NE(read_file(out.path() / "hosts" / host / "sbom.html").find("<html"), std::string::npos);
    EXPECT_NE(page.find("hosts/" + host + "/sbom.html"), std::string::npos);
  }
  // One header, then the statement's row after the name of its host.
  const std::string csv = read_file(out.path() / "fleet.csv");
  EXPECT_TRUE(csv.starts_with("host,")) << csv;
  // Steps over the two bytes of the header's line end to the first byte of the row.
  const auto second = csv.find("\r\n") + 2;
  EXPECT_EQ(csv.compare(second, 6, "app01,"), 0) << csv;
  // The row's own line end must close the file, which proves there is no further row. With no line
  // end there, npos + 2 wraps to 1 and the comparison fails.
  EXPECT_EQ(csv.find("\r\n", second) + 2, csv.size()) << csv;
}

TEST_F(FleetRun, StatusAndRefusedCommandLines) {
  TempDir out;
  // A blocker or a failed input is a finding of --fail-on.
  RunResult r = package->kavrin({"-c", "fleet", "-d", (fleet_->path() / "web01").string(), "-o",
                                 out.path().string(), "--fail-on", "incompatible"});
  // Status 3 marks a finding, apart from the 1 that the refused command lines below return.
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  // A report zip straight in the given folder is named by its address.
  const json doc = json::parse(read_file(out.path() / "fleet.json").substr(3));
  ASSERT_EQ(doc["hosts"].size(), 1u);
  // The given folder is web01 itself, so no host folder lies between it and the zip to supply a
  // name.
  EXPECT_EQ(doc["hosts"][0]["name"], doc["hosts"][0]["address"]);

  r = package->kavrin({"-c", "fleet", "-o", out.path().string()});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("-c fleet needs the fleet folders or report zips to read (-d)"), std::string::npos) << r.err;
  r = package->kavrin({"-c", "fleet", "-d", (fleet_->path() / "missing").string(), "-o", out.path().string()});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("does not exist"), std::string::npos) << r.err;
  // The fleet folder is the one the first test reads with success, so the message has to name -mn
  // as the cause.
  r = package->kavrin({"-c", "fleet", "-d", fleet_->path().string(), "-mn", "web"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("leave out -mn"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace kavrin::test
