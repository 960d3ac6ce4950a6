/*
 * Runs FleetReport over folders and zips built on the spot and checks what it returns and writes.
 * A test lays out its inputs under the fleet folder or beside it, and run() turns them into a
 * FleetSummary plus fleet.json, fleet.html, fleet.csv and host pages in the out folder. The tests
 * then compare the summary with those files, which are read back through small helpers. Inputs
 * that cannot be used must show up as failures while the others are still reported. The template
 * folder is shared static state, so the fixture sets it before a test and clears it afterwards.
 */
#include "report/fleet_report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "archive_fixtures.h"
#include "base/csv.h"
#include "fleet_fixtures.h"
#include "report/html_generator.h"
#include "test_support.h"

namespace kavrin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::FleetComponentSpec;
using test::make_member_zip;
using test::make_report_zip;
using test::read_file;
using test::report_zip_name;
using test::ScratchDir;

// Verdicts as the scan reports spell them. The fleet output uses its own keys instead, for example
// "incompatible" for BAD and "to_be_confirmed" for REVIEW.
const std::string OK = "已兼容";
const std::string REPLACE = "可兼容";
const std::string REVIEW = "待确认";
const std::string BAD = "不兼容";

class FleetReportTest : public ::testing::Test {
 protected:
  // Declared first because fleet and out are derived from it, and destroyed last, so the log
  // capture ends while its folder still exists.
  ScratchDir scratch{"kavrin_fleet"};
  fs::path fleet = scratch.mkdir("fleet");
  fs::path out = scratch.path() / "out";
  std::unique_ptr<test::LogCapture> log;

  void SetUp() override {
    HtmlGenerator::set_template_folder(fs::path(KAVRIN_SOURCE_DIR) / "resources");
    log = std::make_unique<test::LogCapture>(scratch.mkdir("logs"));
  }
  // Clears the static template folder, which would otherwise carry over into the next test in the
  // process.
  void TearDown() override { HtmlGenerator::set_template_folder(std::nullopt); }

  // Builds a new report for each call but writes to the same out folder, so a second run replaces
  // the files of the first. Read what must be compared before calling it again.
  FleetSummary run(std::vector<fs::path> inputs, unsigned jobs = 2) {
    FleetReport report(std::move(inputs));
    report.set_jobs(jobs);
    return report.write(out);
  }
  json fleet_json() const {
    std::string text = read_file(out / "fleet.json");
    // The file has to start with the UTF-8 byte order mark; the three bytes are cut off before
    // parsing.
    EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
    return json::parse(text.substr(3));
  }
  // The data object the page was made with.
  json page_data() const {
    const std::string html = read_file(out / "fleet.html");
    const std::string open = "<script id=\"fleet-data\" type=\"application/json\">";
    const std::size_t at = html.find(open);
    EXPECT_NE(at, std::string::npos);
    // The first closing tag after the opening one ends the data, so the JSON must not contain that
    // text itself, or the parse would get a cut-off object.
    const std::size_t end = html.find("</script>", at);
    return json::parse(html.substr(at + open.size(), end - at - open.size()));
  }
};

// One component for each verdict and one without any, so a host built from this list counts 1, 1,
// 1, 1 and has 4 judged components.
std::vector<FleetComponentSpec> web_components() {
  return {{"APP_JAVA", "rocksdbjni", "6.0.1", BAD, "its native library is x86_64 only"},
          {"APP_JAVA", "guava", "31.1", OK, ""},
          {"MIDDLEWARE", "nginx", "1.22.1", REPLACE, "install its aarch64 build"},
          {"NATIVE_BINARY", "libfoo.so", "", REVIEW, "no aarch64 build is known"},
          {"APP_PROFILE", "application.yml", "", "", ""}};
}

TEST_F(FleetReportTest, CountsHostsAndComponentsOfAFleetFolder) {
  // The host is named after the folder that holds its zip, while the address comes from the
  // report.
  make_report_zip(scratch.mkdir("fleet/web01") / report_zip_name("10.0.0.5"), "10.0.0.5", web_components(),
                  "<html>web01 page</html>");
  auto db = web_components();
  db[0].verdict = REVIEW;  // the same component judged better on another host
  db[0].reason = "to be checked";
  db.push_back({"APP_JAVA", "rocksdbjni", "6.0.1", BAD, "a second copy"});
  db.push_back({"DATABASE", "mysql", "8.0", OK, ""});
  make_report_zip(scratch.mkdir("fleet/db 01") / report_zip_name("10.0.0.6"), "10.0.0.6", db, "");
  // A report zip straight in the folder is named by its address.
  make_report_zip(fleet / report_zip_name("10.0.0.7"), "10.0.0.7", {{"APP_JAVA", "guava", "31.1", OK, ""}},
                  "<html>seven</html>");

  const FleetSummary summary = run({fleet});
  EXPECT_TRUE(summary.failures.empty());
  ASSERT_EQ(summary.hosts.size(), 3u);
  // In name order of their paths: "db 01/", "kavrin_...zip", "web01/".
  EXPECT_EQ(summary.hosts[0].name, "db 01");
  EXPECT_EQ(summary.hosts[1].name, "10.0.0.7");
  EXPECT_EQ(summary.hosts[2].name, "web01");
  EXPECT_EQ(summary.hosts[2].address, "10.0.0.5");
  EXPECT_EQ(summary.hosts[2].counts, (FleetCounts{1, 1, 1, 1}));
  EXPECT_EQ(summary.hosts[2].components, 4u);  // the profile has no verdict
  // The counts run from worst to best: incompatible, to be confirmed, after replacement,
  // compatible. This host has the added rocksdbjni as 1, the changed rocksdbjni and libfoo.so as
  // 2, nginx as 1, guava and mysql as 2.
  EXPECT_EQ(summary.hosts[0].counts, (FleetCounts{1, 2, 1, 2}));
  // Sums of the records of the hosts, not of distinct components: guava alone adds 3 to the 4
  // compatible ones.
  EXPECT_EQ(summary.totals, (FleetCounts{2, 3, 2, 4}));

  json doc = fleet_json();
  EXPECT_EQ(doc["version"], 1);
  ASSERT_EQ(doc["hosts"].size(), 3u);
  EXPECT_EQ(doc["hosts"][2]["counts"], json({{"incompatible", 1}, {"to_be_confirmed", 1},
                                             {"after_replacement", 1}, {"compatible", 1}}));
  // Worst first: rocksdbjni is incompatible on the fleet, with the reason of its worst record.
  const json& first = doc["components"][0];
  EXPECT_EQ(first["name"], "rocksdbjni");
  EXPECT_EQ(first["verdict"], "incompatible");
  // Both hosts have an incompatible record of this component; the reason kept is that of the host
  // that comes first.
  EXPECT_EQ(first["reason"], "a second copy");
  // Three records on two hosts: "db 01" holds the component twice but is counted once.
  EXPECT_EQ(first["host_count"], 2);
  EXPECT_EQ(first["hosts"], json({0, 2}));
  EXPECT_EQ(first["ids"], json({"id-rocksdbjni-6.0.1"}));
  // Categories are kept whatever their value.
  bool native = false;
  for (const auto& c : doc["components"]) native = native || (c["category"] == "NATIVE_BINARY" && c["verdict"] == "to_be_confirmed");
  EXPECT_TRUE(native);
  // Blockers are positions in the components list. Incompatible and to-be-confirmed components are
  // among them, one that only needs a replacement is not.
  EXPECT_EQ(doc["blockers"], json({0, 1}));
  EXPECT_EQ(doc["components"][1]["name"], "libfoo.so");
  // guava on three hosts comes before nginx and mysql among the rest.
  EXPECT_EQ(doc["components"][2]["name"], "nginx");
  // The verdict weighs more than the number of hosts: nginx needs a replacement on 2 hosts and
  // stands before guava, which is compatible on 3.
  EXPECT_EQ(doc["components"][3]["name"], "guava");
  EXPECT_EQ(doc["components"][3]["host_count"], 3);

  // The host pages are copies of their sbom.html, under safe folder names.
  EXPECT_EQ(summary.hosts[2].page, "hosts/web01/sbom.html");
  EXPECT_EQ(read_file(out / "hosts/web01/sbom.html"), "<html>web01 page</html>");
  EXPECT_EQ(summary.hosts[1].page, "hosts/10.0.0.7/sbom.html");
  EXPECT_EQ(summary.hosts[0].page, "");  // its zip held no page
  const json data = page_data();
  // In the page data a host is an array, not an object, with its page at index 2. A blocker is a
  // pair of component position and host positions.
  EXPECT_EQ(data["hosts"][2][2], "hosts/web01/sbom.html");
  EXPECT_EQ(data["blockers"][0][0], 0);
  EXPECT_EQ(data["blockers"][0][1], json({0, 2}));
  // The placeholder of the template must be gone, replaced by the data.
  EXPECT_EQ(read_file(out / "fleet.html").find("%kavrinData%"), std::string::npos);

  const std::string text = FleetReport::summary_text(summary);
  EXPECT_NE(text.find("rocksdbjni 6.0.1 (APP_JAVA) — incompatible — 2 hosts"), std::string::npos) << text;
  EXPECT_NE(text.find("hosts: 3, failed inputs: 0"), std::string::npos) << text;
}

TEST_F(FleetReportTest, ABadInputIsOneFailureAndTheRestIsReported) {
  make_report_zip(scratch.mkdir("fleet/good") / report_zip_name("10.0.0.1"), "10.0.0.1", web_components(), "");
  const fs::path full = scratch.path() / "full.zip";
  make_report_zip(full, "10.0.0.2", web_components(), "");
  // A sound zip that the first two cases cut or spoil, so what fails there is the damage and not
  // the content.
  std::string bytes = read_file(full);

  struct Case {
    const char* host;
    std::function<void(const fs::path&)> make;
    const char* reason;
  };
  // A case is a host folder name, a maker that writes the bad zip, and a piece of the expected
  // reason. A zip keeps its directory at the end, so half a file is no zip at all. The "big" case
  // is one byte over MAX_MEMBER_SIZE, the smallest size to be refused, and "bomb" declares 30 GiB.
  const std::vector<Case> cases = {
      {"truncated", [&](const fs::path& p) { test::write_file(p, bytes.substr(0, bytes.size() / 2)); },
       "not a valid zip"},
      {"damaged",
       [&](const fs::path& p) {
         std::string spoiled = bytes;
         // Changes 300 bytes near the start, so the reason must be damage in the content rather
         // than an invalid zip. The loop needs a zip of at least 400 bytes.
         for (std::size_t i = 100; i < 400; ++i) spoiled[i] = static_cast<char>(spoiled[i] ^ 0x5A);
         test::write_file(p, spoiled);
       },
       "damaged"},
      {"notzip", [](const fs::path& p) { test::write_file(p, "plain text, no archive"); }, "not a valid zip"},
      {"foreign", [](const fs::path& p) { make_member_zip(p, {{"readme.txt", "hello"}}); }, "no kavrin report"},
      {"empty", [](const fs::path& p) { make_member_zip(p, {}); }, "no kavrin report"},
      {"bomb", [](const fs::path& p) { test::make_declared_zip(p, {{"r/sbom.json", 30ULL << 30}}); }, "budget"},
      {"big", [](const fs::path& p) { test::make_declared_zip(p, {{"r/sbom.json", FleetReport::MAX_MEMBER_SIZE + 1}}); },
       "more than the limit"},
      {"lying",
       [](const fs::path& p) { test::make_raw_zip(p, {{"r/sbom.json", "{\"artifacts\": []}", 4, 0, 0, 0}}); },
       "damaged"},
      {"escape", [](const fs::path& p) { make_member_zip(p, {{"../sbom.json", "{}"}}); }, "outside the archive"},
      {"badjson", [](const fs::path& p) { make_member_zip(p, {{"r/sbom.json", "{\"artifacts\": [ {"}}); },
       "not valid JSON"},
      {"nolist", [](const fs::path& p) { make_member_zip(p, {{"r/sbom.json", "{\"files\": []}"}}); },
       "no artifacts list"},
  };
  // The zips share one file name, so only the folder tells the cases apart in the failure list.
  for (const Case& c : cases) c.make(scratch.mkdir(std::string("fleet/") + c.host) / report_zip_name("10.9.9.9"));

  const FleetSummary summary = run({fleet}, 3);
  ASSERT_EQ(summary.hosts.size(), 1u);
  EXPECT_EQ(summary.hosts[0].name, "good");
  ASSERT_EQ(summary.failures.size(), cases.size());
  const json doc = fleet_json();
  const json data = page_data();
  const std::string text = FleetReport::summary_text(summary);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    bool found = false;
    for (std::size_t i = 0; i < summary.failures.size(); ++i) {
      const FleetFailure& f = summary.failures[i];
      // The slashes on both sides match the whole folder name. The same index is then used in
      // fleet.json and in the page, so the failures must stand in the same order in all three.
      if (f.input.find(std::string("/") + c.host + "/") == std::string::npos) continue;
      found = true;
      EXPECT_NE(f.reason.find(c.reason), std::string::npos) << f.reason;
      EXPECT_EQ(doc["failed_inputs"][i]["input"], f.input);
      EXPECT_EQ(data["failures"][i][0], f.input);
      EXPECT_NE(text.find(f.input), std::string::npos);
    }
    EXPECT_TRUE(found);
  }
}

TEST_F(FleetReportTest, AMergedZipGivesEachOfItsHosts) {
  const fs::path a = scratch.path() / report_zip_name("10.0.0.1");
  const fs::path b = scratch.path() / report_zip_name("10.0.0.2");
  make_report_zip(a, "10.0.0.1", web_components(), "<html>one</html>");
  make_report_zip(b, "10.0.0.2", {{"APP_JAVA", "rocksdbjni", "6.0.1", BAD, "x86_64 only"}}, "<html>two</html>");
  const std::string prefix = "kavrin_10.0.0.1_20270103093124_merged/";
  const fs::path merged = scratch.path() / "kavrin_10.0.0.1_20270103093124_merged.zip";
  // The third member is no zip. It must cost one failure for itself and leave the two good hosts
  // of the same merged file.
  make_member_zip(merged, {{prefix + a.filename().string(), read_file(a)},
                           {prefix + b.filename().string(), read_file(b)},
                           {prefix + "kavrin_10.0.0.3_20270103093124.zip", "damaged bytes"}});

  const FleetSummary summary = run({merged});
  ASSERT_EQ(summary.hosts.size(), 2u);
  // No folder gives these hosts a name, so the address is used.
  EXPECT_EQ(summary.hosts[0].name, "10.0.0.1");
  EXPECT_EQ(summary.hosts[1].name, "10.0.0.2");
  // The source of a nested report is the outer path, "!" and the member's name inside it.
  EXPECT_EQ(summary.hosts[1].source, merged.string() + "!" + prefix + "kavrin_10.0.0.2_20270103093124.zip");
  EXPECT_EQ(read_file(out / "hosts/10.0.0.2/sbom.html"), "<html>two</html>");
  EXPECT_EQ(summary.components.front().hosts, (std::vector<std::uint32_t>{0, 1}));
  ASSERT_EQ(summary.failures.size(), 1u);
  EXPECT_NE(summary.failures[0].input.find("kavrin_10.0.0.3"), std::string::npos);
}

TEST_F(FleetReportTest, StatementsOfAllHostsShareOneHeaderWithTheirHost) {
  // Starts with a byte order mark, which has to be dropped, or its first column would not match
  // the "ip" of the other statements.
  scratch.write("fleet/app01/stmt.csv", "\xEF\xBB\xBFip,cpuCores\r\n10.0.0.1,8\r\n");
  scratch.write("fleet/app02/stmt.csv", "ip,memory,cpuCores\r\n10.0.0.2,16G,4\r\n10.0.0.3,8G,2\r\n");
  // A statement inside a report zip (a stmt run with -mn keeps it there).
  make_member_zip(scratch.mkdir("fleet/app03") / report_zip_name("10.0.0.4"),
                  {{"kavrin_10.0.0.4_20270103093124/stmt.csv", "ip,cpuCores\r\n10.0.0.4,\"1,5\"\r\n"}});
  // An empty statement is a failed input and adds no host, hence three hosts from four folders.
  scratch.write("fleet/app04/stmt.csv", "");

  const FleetSummary summary = run({fleet});
  ASSERT_EQ(summary.hosts.size(), 3u);
  ASSERT_EQ(summary.failures.size(), 1u);
  EXPECT_NE(summary.failures[0].reason.find("empty"), std::string::npos);
  const std::vector<CsvRow> rows = read_csv(read_file(out / "fleet.csv"));
  // Columns keep the order in which they first appear, after the added host. "memory" stands in
  // the middle for app02 but goes last, because app01 has already set ip and cpuCores. Values
  // follow their column name, and a column a host lacks is left empty.
  const std::vector<CsvRow> expected = {{"host", "ip", "cpuCores", "memory"},
                                        {"app01", "10.0.0.1", "8", ""},
                                        {"app02", "10.0.0.2", "4", "16G"},
                                        {"app02", "10.0.0.3", "2", "8G"},
                                        {"app03", "10.0.0.4", "1,5", ""}};
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(fleet_json()["hosts"][1]["stmt_rows"], 2);
}

TEST_F(FleetReportTest, HostsTheFanOutCouldNotScanAreFailedInputs) {
  make_report_zip(scratch.mkdir("fleet/web01") / report_zip_name("10.0.0.5"), "10.0.0.5", web_components(), "");
  // The hosts.json beside the host folders gives a failure for entries whose status is not ok. The
  // "ok" entry of web01 adds nothing, as that host comes in through its own zip.
  scratch.write("fleet/hosts.json",
                R"({"hosts": [{"host": "web01", "status": "ok", "reason": ""},
                              {"host": "web02", "status": "unreachable", "reason": "Connection refused"},
                              {"host": "web03", "status": "failed", "reason": "scan ended with status 1"}]})");
  const FleetSummary summary = run({fleet});
  ASSERT_EQ(summary.hosts.size(), 1u);
  ASSERT_EQ(summary.failures.size(), 2u);
  // rfind with position 0 can only match at the start, so this tests that the input begins with
  // the host name.
  EXPECT_EQ(summary.failures[0].input.rfind("web02 (", 0), 0u);
  EXPECT_EQ(summary.failures[0].reason, "unreachable: Connection refused");
  EXPECT_EQ(summary.failures[1].reason, "failed: scan ended with status 1");
}

TEST_F(FleetReportTest, TheReportIsTheSameForEveryNumberOfJobs) {
  // Nine hosts share six added components, and hosts 0, 4 and 8 judge theirs incompatible. Host 0
  // and host 6 both hold lib0 1.0 with different verdicts, so the order of merging would show in
  // the result if it depended on the jobs.
  for (int i = 0; i < 9; ++i) {
    std::vector<FleetComponentSpec> components = web_components();
    components.push_back({"APP_JAVA", "lib" + std::to_string(i % 3), "1." + std::to_string(i % 2), i % 4 ? OK : BAD, "r"});
    make_report_zip(scratch.mkdir("fleet/h" + std::to_string(i)) / report_zip_name("10.0.1." + std::to_string(i)),
                    "10.0.1." + std::to_string(i), components, "<html>" + std::to_string(i) + "</html>");
  }
  run({fleet}, 1);
  // Kept in memory because the next run writes to the same paths. The comparison is byte for byte,
  // so nothing in these files may vary from run to run.
  const std::string one = read_file(out / "fleet.json");
  const std::string page = read_file(out / "fleet.html");
  run({fleet}, 4);
  EXPECT_EQ(read_file(out / "fleet.json"), one);
  EXPECT_EQ(read_file(out / "fleet.html"), page);
}

TEST_F(FleetReportTest, HostFoldersOfOddNamesStayInsideTheOutput) {
  // "a b;c" and "a_b_c" both become the folder a_b_c, and "..x" becomes "_..x".
  make_report_zip(scratch.mkdir("fleet/a b;c") / report_zip_name("10.0.0.1"), "10.0.0.1", web_components(), "<p>1</p>");
  make_report_zip(scratch.mkdir("fleet/a_b_c") / report_zip_name("10.0.0.2"), "10.0.0.2", web_components(), "<p>2</p>");
  make_report_zip(scratch.mkdir("fleet/..x") / report_zip_name("10.0.0.3"), "10.0.0.3", web_components(), "<p>3</p>");
  // A link planted where a host folder goes is not followed.
  fs::create_directories(out / "hosts");
  fs::create_directory_symlink(scratch.mkdir("elsewhere"), out / "hosts" / "_..x");
  // The run throws instead of recording a failure: trouble in the output folder is not a bad
  // input.
  EXPECT_THROW(run({fleet}), std::system_error);
  // Removes the link itself, not its target, so the next line can still check that nothing was
  // written through it.
  fs::remove(out / "hosts" / "_..x");
  EXPECT_TRUE(fs::is_empty(scratch.path() / "elsewhere"));

  const FleetSummary summary = run({fleet});
  ASSERT_EQ(summary.hosts.size(), 3u);
  EXPECT_EQ(summary.hosts[0].page, "hosts/_..x/sbom.html");
  EXPECT_EQ(summary.hosts[1].page, "hosts/a_b_c/sbom.html");
  // The host that comes first in name order takes the plain folder, here "a b;c", and the later
  // one gets the suffix _2, though its own name needed no change.
  EXPECT_EQ(summary.hosts[2].page, "hosts/a_b_c_2/sbom.html");
  EXPECT_EQ(read_file(out / "hosts/a_b_c_2/sbom.html"), "<p>2</p>");
}

}  // namespace
}  // namespace kavrin

namespace kavrin {
namespace {

TEST_F(FleetReportTest, AFolderThatCannotBeListedIsOneFailureAndTheWalkGoesOn) {
  make_report_zip(scratch.mkdir("fleet/web01") / report_zip_name("10.0.0.5"), "10.0.0.5", web_components(), "");
  make_report_zip(scratch.mkdir("fleet/web02") / report_zip_name("10.0.0.6"), "10.0.0.6", web_components(), "");
  const fs::path shut = scratch.mkdir("fleet/shut");
  make_report_zip(shut / report_zip_name("10.0.0.7"), "10.0.0.7", web_components(), "");
  // Closed only once its zip is inside. That report cannot be reached, so web03 does not exist and
  // just web01 and web02 are left as hosts.
  fs::permissions(shut, fs::perms::none);
  // Run without the right to override permissions, or the folder would be listed all the same. The
  // summary lives inside the lambda, so the checks are made there and come out as a number: 1 for
  // wrong counts, 2 for the wrong input, 3 for the wrong reason.
  const int code = test::in_child_without_file_override([&] {
    const FleetSummary summary = run({fleet});
    if (summary.hosts.size() != 2 || summary.failures.size() != 1) return 1;
    if (summary.failures[0].input != shut.string()) return 2;
    if (summary.failures[0].reason.find("Permission denied") == std::string::npos) return 3;
    return 0;
  });
  // Opened again before the result is checked, so that the scratch tree can be removed.
  fs::permissions(shut, fs::perms::owner_all);
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace kavrin
