/*
 * Checks how scan results become the closing summary of a run. count() reads an entity and fills
 * the counters per category, the two totals and the blocker list; text() then renders those
 * fields, and reaches() compares the totals and failed nodes with a threshold. The fields are
 * public, so some tests set them directly and never call count(). A verdict's enum value is the
 * index into a category's counters.
 */
#include "scan/run_summary.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kavrin {
namespace {

using Verdict = ComponentMetadataElementCompatibilityEnum;

// Wraps the verdict in a JavaApp whatever the category, so a component made here for OS or
// MIDDLEWARE still carries Java metadata. The tests that use it therefore show that the row is
// chosen by Component::category and not by the metadata type.
Component component(CategoryEnum category, const std::string& name, Verdict verdict, const std::string& id) {
  Component c;
  c.category = category;
  c.name = name;
  c.id = id;
  JavaApp app;
  app.compatibility = verdict;
  app.version = "1.0";
  c.metadata = app;
  return c;
}

// Moves on by one character after each hit, so overlapping matches count too: "aa" is found twice
// in "aaa".
std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The component to be confirmed is added before the incompatible one, so the expected blocker
// order can come only from ranking by verdict, not from the order of insertion.
TEST(RunSummary, CountsVerdictsPerCategoryAndNamesBlockersWorstFirst) {
  KavrinEntity entity;
  entity.artifacts.push_back(component(CategoryEnum::APP_JAVA, "ok", Verdict::FULLY_COMPATIBLE, "a"));
  entity.artifacts.push_back(component(CategoryEnum::APP_JAVA, "check-me", Verdict::COMPATIBLE_VALIDATE, "b"));
  entity.artifacts.push_back(component(CategoryEnum::MIDDLEWARE, "tomcat", Verdict::COMPATIBLE_REPLACEMENT, "c"));
  entity.artifacts.push_back(component(CategoryEnum::APP_JAVA, "jna", Verdict::INCOMPATIBLE, "d"));
  Component profile;  // no verdict: not counted
  profile.category = CategoryEnum::APP_JAVA;
  profile.metadata = Profile{};
  entity.artifacts.push_back(profile);
  // A blocker's path is found in two steps: the EVIDENT_BY relationship leads from component id
  // "d" to file id "file-d", and the file with that location id supplies the path.
  Relationship evidence;
  evidence.parent_id = "d";
  evidence.child_id = "file-d";
  evidence.type = RelationshipTypeEnum::EVIDENT_BY;
  entity.artifact_relationships.push_back(evidence);
  File file;
  file.location.id = "file-d";
  file.location.path = "/opt/app/lib/jna.jar";
  entity.files.push_back(file);

  RunSummary summary;
  summary.count(entity);
  ASSERT_EQ(summary.categories.size(), 2u);
  EXPECT_EQ(summary.categories[0].first, "APP_JAVA");
  EXPECT_EQ(summary.categories[0].second[static_cast<std::size_t>(Verdict::FULLY_COMPATIBLE)], 1u);
  EXPECT_EQ(summary.categories[0].second[static_cast<std::size_t>(Verdict::INCOMPATIBLE)], 1u);
  EXPECT_EQ(summary.categories[1].first, "MIDDLEWARE");
  // The replacement verdict of tomcat is counted in its category row but adds to neither total,
  // which is why two blockers remain out of four verdicts.
  EXPECT_EQ(summary.incompatible, 1u);
  EXPECT_EQ(summary.to_be_confirmed, 1u);
  ASSERT_EQ(summary.blockers.size(), 2u);
  EXPECT_EQ(summary.blockers[0].name, "jna");  // incompatible before to be confirmed
  EXPECT_EQ(summary.blockers[0].path, "/opt/app/lib/jna.jar");
  EXPECT_EQ(summary.blockers[1].name, "check-me");
  // No EVIDENT_BY relationship starts at "b", so the blocker is still listed, with an empty path.
  EXPECT_EQ(summary.blockers[1].path, "");

  const std::string text = summary.text();
  EXPECT_NE(text.find("Blockers: 1 incompatible, 1 to be confirmed\n"), std::string::npos) << text;
  EXPECT_NE(text.find("jna 1.0 (APP_JAVA)  /opt/app/lib/jna.jar\n"), std::string::npos) << text;
  EXPECT_LT(text.find("jna 1.0"), text.find("check-me 1.0")) << text;
  // Two blockers are below the limit of ten, so the closing line that says how many were left out
  // must not appear.
  EXPECT_EQ(text.find("more"), std::string::npos) << text;
  // The total row sums every column: 4 components with a verdict.
  EXPECT_NE(text.find("total"), std::string::npos);
  // Three APP_JAVA components and one MIDDLEWARE component make 4. The profile would have made it
  // 5.
  EXPECT_NE(text.find("      4\n"), std::string::npos) << text;
}

// There are 8 + 7 = 15 blockers, with the milder ones added first. A limit applied before ranking
// would keep eight pkg entries and two bad ones; ranking first keeps all seven bad ones and three
// pkg ones.
TEST(RunSummary, AtMostTenBlockersThenHowManyMore) {
  KavrinEntity entity;
  for (int i = 0; i < 8; ++i)
    entity.artifacts.push_back(
        component(CategoryEnum::OS, "pkg" + std::to_string(i), Verdict::COMPATIBLE_VALIDATE, "v" + std::to_string(i)));
  for (int i = 0; i < 7; ++i)
    entity.artifacts.push_back(
        component(CategoryEnum::APP_JAVA, "bad" + std::to_string(i), Verdict::INCOMPATIBLE, "i" + std::to_string(i)));
  RunSummary summary;
  summary.count(entity);
  ASSERT_EQ(summary.blockers.size(), 10u);
  // Within one verdict the entries run from bad0 to bad6, which is their insertion order as well
  // as their name order.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(summary.blockers[i].name, "bad" + std::to_string(i));
  EXPECT_EQ(summary.blockers[7].name, "pkg0");
  const std::string text = summary.text();
  // The 15 blockers found less the 10 kept leave 5, so the number has to count entries that are no
  // longer in the list.
  EXPECT_NE(text.find("  and 5 more\n"), std::string::npos) << text;
  // The bracketed category appears once per printed blocker, so 7 + 3 accounts for the ten lines
  // shown.
  EXPECT_EQ(count_of(text, "(APP_JAVA)"), 7u);
  EXPECT_EQ(count_of(text, "(OS)"), 3u);
}

TEST(RunSummary, TakesTheReasonAnOsPackageCarries) {
  // Built by hand because component() makes a JavaApp and sets no reason, while this test needs
  // the reason held in OsPkg metadata.
  Component c;
  c.category = CategoryEnum::OS;
  c.name = "localtool";
  OsPkg pkg;
  pkg.compatibility = Verdict::COMPATIBLE_VALIDATE;
  pkg.reason = "installed locally; no repository builds it for aarch64";
  c.metadata = pkg;
  KavrinEntity entity;
  entity.artifacts.push_back(c);
  RunSummary summary;
  summary.count(entity);
  ASSERT_EQ(summary.blockers.size(), 1u);
  EXPECT_EQ(summary.blockers[0].reason, "installed locally; no repository builds it for aarch64");
  // The reason stands on a line of its own below the blocker, indented by six spaces.
  EXPECT_NE(summary.text().find("\n      installed locally; no repository builds it for aarch64\n"), std::string::npos)
      << summary.text();
}

TEST(RunSummary, CountsNativeBinariesAsTheirOwnCategoryAfterTheOthers) {
  KavrinEntity entity;
  // Fully compatible, so it yields an OS row without adding a blocker. That leaves vendord and
  // helper as the two expected below.
  entity.artifacts.push_back(component(CategoryEnum::OS, "kernel", Verdict::FULLY_COMPATIBLE, "k"));
  for (const auto& [name, verdict] : std::vector<std::pair<std::string, Verdict>>{
           {"vendord", Verdict::INCOMPATIBLE}, {"libz.so.1", Verdict::FULLY_COMPATIBLE},
           {"helper", Verdict::COMPATIBLE_VALIDATE}}) {
    Component c;
    c.category = CategoryEnum::NATIVE_BINARY;
    c.name = name;
    c.id = name;
    NativeBinary native;
    native.compatibility = verdict;
    native.owner_kind = "application";
    native.owner = "/opt/vendor";
    // The compatible library gets no reason, as it never reaches the blocker list where a reason
    // is printed.
    if (verdict != Verdict::FULLY_COMPATIBLE) native.reason = "x86-64 machine code; no aarch64 build found on this server";
    c.metadata = native;
    entity.artifacts.push_back(c);
  }
  RunSummary summary;
  summary.count(entity);
  ASSERT_EQ(summary.categories.size(), 2u);
  EXPECT_EQ(summary.categories[0].first, "OS");
  EXPECT_EQ(summary.categories[1].first, "NATIVE_BINARY");
  const auto& counts = summary.categories[1].second;
  EXPECT_EQ(counts[static_cast<std::size_t>(Verdict::INCOMPATIBLE)], 1u);
  EXPECT_EQ(counts[static_cast<std::size_t>(Verdict::COMPATIBLE_VALIDATE)], 1u);
  EXPECT_EQ(counts[static_cast<std::size_t>(Verdict::FULLY_COMPATIBLE)], 1u);
  ASSERT_EQ(summary.blockers.size(), 2u);
  EXPECT_EQ(summary.blockers[0].name, "vendord");
  EXPECT_EQ(summary.blockers[0].reason, "x86-64 machine code; no aarch64 build found on this server");
  const std::string text = summary.text();
  // Pins the exact column widths. Three verdicts have one component each, so the 0 belongs to
  // COMPATIBLE_REPLACEMENT and the last number is the row sum, 1 + 1 + 0 + 1 = 3. Changing the
  // table layout means changing this string.
  EXPECT_NE(text.find("\n  NATIVE_BINARY             1                1                  0           1      3\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("incompatible     vendord (NATIVE_BINARY)"), std::string::npos) << text;
}

TEST(RunSummary, ShowsTheReasonWhenTheRecordCarriesOne) {
  // The reason is a key of the record's metadata, whatever record carries it.
  Component c = component(CategoryEnum::APP_JAVA, "rocksdbjni", Verdict::INCOMPATIBLE, "r");
  KavrinEntity entity;
  entity.artifacts.push_back(c);
  RunSummary summary;
  summary.count(entity);
  ASSERT_EQ(summary.blockers.size(), 1u);
  EXPECT_EQ(summary.blockers[0].reason, "");
  // Set after count(), since the JavaApp from component() left the reason empty. The hex escape
  // stops at the bracket, which is no hex digit, so the string holds one ESC byte; text() must
  // print it as four visible characters or a terminal would clear its screen.
  summary.blockers[0].reason = "no aarch64 build\x1b[2J";
  const std::string text = summary.text();
  EXPECT_NE(text.find("      no aarch64 build\\x1b[2J\n"), std::string::npos) << text;  // escaped, not obeyed
}

TEST(RunSummary, FailOnThresholds) {
  struct Case {
    std::size_t incompatible, to_confirm;
    bool node_failed;
    std::string fail_on;
    bool reached;
  };
  // An empty threshold is never reached, even with a failed node. "incompatible" ignores the count
  // to be confirmed, so 0 and 3 do not reach it, while "validate" is reached by either count. A
  // failed node reaches both named thresholds even when both counts are 0.
  const Case cases[] = {
      {0, 0, false, "", false},           {1, 1, false, "", false},
      {0, 0, true, "", false},            {1, 0, false, "incompatible", true},
      {0, 3, false, "incompatible", false}, {0, 3, false, "validate", true},
      {1, 0, false, "validate", true},    {0, 0, false, "validate", false},
      {0, 0, true, "incompatible", true}, {0, 0, true, "validate", true},
  };
  for (const Case& c : cases) {
    RunSummary summary;
    summary.incompatible = c.incompatible;
    summary.to_be_confirmed = c.to_confirm;
    if (c.node_failed) {
      summary.remote_nodes = 2;
      summary.failed_nodes = {"10.0.0.2"};
    }
    EXPECT_EQ(summary.reaches(c.fail_on), c.reached)
        << c.incompatible << " " << c.to_confirm << " " << c.node_failed << " " << c.fail_on;
  }
}

TEST(RunSummary, NodesAndReportPaths) {
  // count() is not called, so there are no categories and the text must show a sentence in place
  // of the table. The node line and the report list do not depend on it.
  RunSummary summary;
  summary.remote_nodes = 3;
  summary.failed_nodes = {"127.0.0.9"};
  summary.reports = {{"sbom.html", "/out/k/sbom.html"}, {"zip", "/out/k.zip"}, {"log", "/logs/l.log"}};
  const std::string text = summary.text();
  EXPECT_NE(text.find("No component with a verdict was found.\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Blockers: none\n"), std::string::npos) << text;
  // The number of successes is derived: 3 remote nodes less 1 failed gives 2.
  EXPECT_NE(text.find("Remote nodes: 2 of 3 succeeded, failed: 127.0.0.9\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  sbom.html  /out/k/sbom.html\n"), std::string::npos) << text;
  // Paths line up 11 characters after the start of the label: sbom.html takes 9 and 2 spaces, zip
  // takes 3 and 8 spaces.
  EXPECT_NE(text.find("  zip        /out/k.zip\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  log        /logs/l.log\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace kavrin
