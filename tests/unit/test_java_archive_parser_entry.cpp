// The steps of the Java analysis after the parsers ran: settling directory
// records and links, dependency relationships and their merge, and the
// conversion into document records.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "collector/java/parser/java_archive_parser.h"
#include "collector/java/parser/java_archive_parser_adapter.h"
#include "collector/java/parser/java_relationship_processor.h"
#include "collector/java/parser/sbom_report.h"
#include "format/kavrin_json/identifiers.h"
#include "test_support.h"

namespace kavrin {
namespace {

using Compat = ComponentMetadataElementCompatibilityEnum;
using Arch = ComponentMetadataElementArchitectureEnum;

// Filled by position in braces throughout this file: name, path, version, supplier, then
// optionally the parser's name and the checksum. Changing the order of the fields would silently
// change the meaning of those lists, as five of them are strings.
struct Spec {
  std::string name;
  std::string path;  // content path
  std::string version;
  std::string supplier;
  std::string found_by = "java-archive";
  // The same default for all records, so two specs with equal text also agree in checksum and can
  // stand for one archive found twice.
  std::int64_t check_sum = 7;
};

// A record with the identity the parsers give it.
template <class Record = JavaPackage>
std::shared_ptr<Record> make_record(const Spec& s) {
  auto record = std::make_shared<Record>();
  record->name = s.name;
  record->version = s.version;
  record->supplier = s.supplier;
  record->found_by = s.found_by;
  record->file.location.path = s.path;
  // The location id is a hash over path and checksum together, "/t.jar/7" for example, so the same
  // path with other content would get another id.
  record->file.location.id = gen_path_sha1(s.path + "/" + std::to_string(s.check_sum));
  FileMetadataEntry metadata;
  metadata.check_sum.value = std::to_string(s.check_sum);
  record->file.file_metadata = metadata;
  // Comes last, when the fields above are filled. Two records made from the same spec get the same
  // id, which the test with the twin relies on.
  record->set_id();
  return record;
}

// Name and path are both the folder's path, so a test can recognise a kept directory by its name.
SoftwareComponentPtr make_directory(const std::string& path) {
  auto record = make_record<SoftwareComponent>({path, path, "", "", "directory"});
  record->file.file_metadata->type = FileMetadataEntryTypeEnum::DIRECTORY;
  return record;
}

// The chain is stored exactly as given, with uneven spaces if the test wants them.
// COMPATIBLE_VALIDATE is the verdict a link keeps when no record for its target is found.
SoftwareComponentPtr make_link(const std::string& path, const std::string& chain) {
  auto record = make_record<SoftwareComponent>({path, path, "", "", "java-soft-link"});
  record->file.file_metadata->type = FileMetadataEntryTypeEnum::SYMBOLIC_LINK;
  record->file.file_metadata->link_destination = chain;
  record->compatibility = Compat::COMPATIBLE_VALIDATE;
  return record;
}

// The record points to a const project, so the project is completed first and then wrapped. The
// record passed in is changed and returned, not copied.
std::shared_ptr<JavaPackage> with_dependencies(std::shared_ptr<JavaPackage> record,
                                               std::vector<JavaPomDependency> dependencies) {
  JavaPomProject project;
  project.dependencies = std::move(dependencies);
  record->pom_project = std::make_shared<const JavaPomProject>(std::move(project));
  return record;
}

// Uses the ids as they are now, so both records must have theirs set. The category is fixed to
// APP_JAVA; tests that need another one write the relationship out.
SoftwareRelationship contains(const SoftwareComponentPtr& parent, const SoftwareComponentPtr& child) {
  return {parent->id, child->id, RelationshipTypeEnum::CONTAINS, CategoryEnum::APP_JAVA};
}

std::vector<std::string> names(const std::vector<SoftwareComponentPtr>& records) {
  std::vector<std::string> result;
  for (const auto& r : records) result.push_back(r->name);
  return result;
}

// ---- dependency relationships ----------------------------------------------

TEST(JavaArchiveParser, ProgressTextCountsArchivesAndShowsTheElapsedClock) {
  using std::chrono::seconds;
  struct Case {
    std::size_t done;
    std::size_t found;
    seconds elapsed;
    std::string text;
  };
  // Hours appear only when there are some and are not padded, while minutes and seconds take two
  // digits: 65 seconds give 01:05, and 3 * 3600 + 7 * 60 + 9 = 11229 seconds give 3:07:09.
  for (const Case& c : std::vector<Case>{
           {0, 3, seconds(0), "Java analysis: 0/3 archives, 00:00 elapsed, /srv/a.war"},
           {2, 3, seconds(65), "Java analysis: 2/3 archives, 01:05 elapsed, /srv/a.war"},
           {40, 41, seconds(3 * 3600 + 7 * 60 + 9), "Java analysis: 40/41 archives, 3:07:09 elapsed, /srv/a.war"}}) {
    EXPECT_EQ(progress_text(c.done, c.found, c.elapsed, "/srv/a.war"), c.text);
  }
}

// Name, version and supplier must all match exactly for a candidate to count; the path then only
// chooses between candidates that do.
TEST(JavaRelationshipProcessor, ChoosesTheExactMatchSharingTheLongestPath) {
  const JavaPomDependency util{"com.example", "util", "1.2"};
  struct Case {
    std::string label;
    std::vector<Spec> candidates;  // in record order, after the declaring jar
    // Index into candidates, not into the packages list; empty when no relationship may be built.
    std::optional<std::size_t> chosen;
    JavaPomDependency dependency;
  };
  const std::string war = "/srv/app.war/WEB-INF/lib/";
  // In the second case the first candidate shares nothing but the root with the declaring jar,
  // while the second shares the whole lib folder of the war and wins. In the tie both share the
  // path up to lib/ and differ after it in a/ and b/, so the record order decides.
  const std::vector<Case> cases{
      {"one match in the same war", {{"util", war + "util-1.2.jar", "1.2", "com.example"}}, 0, util},
      {"the closer of two wins though it comes later",
       {{"util", "/opt/other/util-1.2.jar", "1.2", "com.example"}, {"util", war + "util-1.2.jar", "1.2", "com.example"}},
       1,
       util},
      {"a tie goes to the earlier",
       {{"util", war + "a/util.jar", "1.2", "com.example"}, {"util", war + "b/util.jar", "1.2", "com.example"}},
       0,
       util},
      {"version differs", {{"util", war + "util.jar", "1.3", "com.example"}}, std::nullopt, util},
      {"supplier differs", {{"util", war + "util.jar", "1.2", "org.example"}}, std::nullopt, util},
      {"name differs only in case", {{"Util", war + "util.jar", "1.2", "com.example"}}, std::nullopt, util},
      {"an unresolved version matches nothing",
       {{"util", war + "util.jar", "1.2", "com.example"}},
       std::nullopt,
       {"com.example", "util", "${project.version}"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto declaring = with_dependencies(make_record({"app", war + "app.jar", "1.0", "com.example"}), {c.dependency});
    // Differs from the category of the candidates, so the check at the end shows that the
    // relationship takes it from the declaring archive.
    declaring->category = CategoryEnum::MIDDLEWARE;
    std::vector<SoftwareComponentPtr> packages{declaring};
    for (const Spec& s : c.candidates) packages.push_back(make_record(s));
    const auto found = JavaRelationshipProcessor(packages).build_dependency_relationship();
    if (!c.chosen) {
      EXPECT_TRUE(found.empty());
      continue;
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].parent, declaring->id);
    // The declaring jar takes the first place in packages, so candidate 0 is packages[1].
    EXPECT_EQ(found[0].child, packages[*c.chosen + 1]->id);
    EXPECT_EQ(found[0].relationship_type, RelationshipTypeEnum::DEPENDENCY_OF);
    EXPECT_EQ(found[0].category, CategoryEnum::MIDDLEWARE);
  }
}

// Of five records, app alone may declare: a, b and no_project have no project, and other has one
// but was not found by the archive parser.
TEST(JavaRelationshipProcessor, OnlyArchiveRecordsWithAProjectDeclareInDependencyOrder) {
  auto a = make_record({"a", "/x/a.jar", "1", "g"});
  auto b = make_record({"b", "/x/b.jar", "1", "g"});
  // The dependencies name b before a, against the order of the records, so the result shows which
  // order is followed. The one in the middle has no record and must be skipped without stopping
  // the rest.
  auto app = with_dependencies(make_record({"app", "/x/app.jar", "1", "g"}),
                               {{"g", "b", "1"}, {"g", "missing", "1"}, {"g", "a", "1"}});
  // Found by another parser: its project is not looked at.
  auto other = with_dependencies(make_record({"lib", "/x/lib.so", "1", "g", "java-so"}), {{"g", "a", "1"}});
  auto no_project = make_record({"plain", "/x/plain.jar", "1", "g"});
  const std::vector<SoftwareComponentPtr> packages{a, b, app, other, no_project};
  const auto found = JavaRelationshipProcessor(packages).build_dependency_relationship();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].child, b->id);
  EXPECT_EQ(found[1].child, a->id);
  for (const auto& r : found) EXPECT_EQ(r.parent, app->id);
}

TEST(JavaArchiveParserAdapter, BuildRelationshipPutsDependenciesFirstAndKeepsContainment) {
  auto dir = make_directory("/srv");
  auto util = make_record({"util", "/srv/app.war/WEB-INF/lib/util.jar", "1.2", "com.example"});
  auto war = with_dependencies(make_record({"app", "/srv/app.war", "1", "com.example"}),
                               {{"com.example", "util", "1.2"}});
  auto twin = make_record({"util", "/srv/app.war/WEB-INF/lib/util.jar", "1.2", "com.example"});  // same member twice
  // The test means nothing unless both records share an id, as only then do the two containment
  // entries below form the same pair.
  ASSERT_EQ(twin->id, util->id);
  const std::vector<SoftwareComponentPtr> packages{dir, util, twin, war};
  // Four entries hold two different pairs: war to util, given again through the twin, and dir to
  // war, given twice. With the one dependency found from the project that makes three
  // relationships.
  const std::vector<SoftwareRelationship> relationships{contains(war, util), contains(war, twin), contains(dir, war),
                                                        contains(dir, war)};
  const auto merged = JavaArchiveParserAdapter::build_relationship(packages, relationships);
  // The war both depends on util and contains it: losing CONTAINS would make
  // util a root of the tree. Each CONTAINS pair is taken once.
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0].relationship_type, RelationshipTypeEnum::DEPENDENCY_OF);
  EXPECT_EQ(merged[0].parent, war->id);
  EXPECT_EQ(merged[0].child, util->id);
  EXPECT_EQ(merged[1].relationship_type, RelationshipTypeEnum::CONTAINS);
  EXPECT_EQ(merged[1].parent, war->id);
  EXPECT_EQ(merged[1].child, util->id);
  EXPECT_EQ(merged[2].relationship_type, RelationshipTypeEnum::CONTAINS);
  EXPECT_EQ(merged[2].parent, dir->id);
  EXPECT_EQ(merged[2].child, war->id);
}

// Short ids live inside their strings; the pairs already taken must still be
// recognised after the entries holding them have moved.
TEST(JavaRelationshipProcessor, MergeTakesEachPairOnceWhateverTheIdLength) {
  using R = SoftwareRelationship;
  const auto C = RelationshipTypeEnum::CONTAINS;
  // Seven entries go in and five come out. The second x -> y is a repeat, and q -> r is dropped
  // because it is a DEPENDENCY_OF in the second list, from which containment alone is taken. The
  // 40 character id is too long for the buffer inside the string object in common standard
  // libraries, so ids of both kinds are stored side by side.
  const std::vector<R> merged = JavaRelationshipProcessor::merge(
      {{"p", "c", RelationshipTypeEnum::DEPENDENCY_OF, CategoryEnum::APP_JAVA}},
      {{"p", "c", C, CategoryEnum::APP_JAVA}, {"x", "y", C, CategoryEnum::APP_JAVA},
       {"x", "y", C, CategoryEnum::MIDDLEWARE}, {"q", "r", RelationshipTypeEnum::DEPENDENCY_OF, CategoryEnum::APP_JAVA},
       {std::string(40, 'l'), "y", C, CategoryEnum::APP_JAVA}, {"x", "z", C, CategoryEnum::APP_JAVA}});
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const R& r : merged) pairs.emplace_back(r.parent, r.child);
  // The pair p, c appears twice on purpose: a dependency does not count as the same pair taken for
  // containment.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"p", "c"}, {"p", "c"}, {"x", "y"}, {std::string(40, 'l'), "y"}, {"x", "z"}};
  EXPECT_EQ(pairs, expected);
  ASSERT_EQ(merged.size(), 5u);
  EXPECT_EQ(merged[0].relationship_type, RelationshipTypeEnum::DEPENDENCY_OF);
  EXPECT_EQ(merged[1].relationship_type, RelationshipTypeEnum::CONTAINS);  // kept beside the dependency
  EXPECT_EQ(merged[2].category, CategoryEnum::APP_JAVA);  // the first of the two x -> y
}

// ---- settling directory records and links ----------------------------------

TEST(JavaArchiveParserAdapter, DirectoryRecordsStayOnlyWithChildrenAndTakeTheirWorstVerdict) {
  // Three directories for three outcomes: one with nothing below it, one whose finding hangs from
  // somewhere else, and one with children of its own.
  auto empty_dir = make_directory("/empty");
  auto install_dir = make_directory("/opt");  // its only finding hangs from the installation
  auto app_dir = make_directory("/srv");
  auto bad = make_record({"bad", "/srv/bad.jar", "1", ""});
  bad->compatibility = Compat::INCOMPATIBLE;
  auto good = make_record({"good", "/srv/good.jar", "1", ""});
  auto in_tomcat = make_record({"web", "/opt/tomcat/webapps/web.jar", "1", ""});
  in_tomcat->category = CategoryEnum::MIDDLEWARE;
  const std::vector<SoftwareComponentPtr> packages{empty_dir, install_dir, app_dir, good, bad, in_tomcat};
  // The web archive lies below /opt by path, but its parent is the installation's artifact. The
  // relationships decide, not the paths, so /opt counts as childless and goes.
  const std::vector<SoftwareRelationship> relationships{
      contains(app_dir, good), contains(app_dir, bad),
      {"tomcat-artifact", in_tomcat->id, RelationshipTypeEnum::CONTAINS, CategoryEnum::MIDDLEWARE}};

  // The last argument lists the directories that were scanned; /empty and /opt are missing from
  // the result, and the other records keep their order.
  const auto kept = JavaArchiveParserAdapter::deal_java_packages(packages, relationships, {"/empty", "/opt", "/srv"});
  EXPECT_EQ(names(kept), (std::vector<std::string>{"/srv", "good", "bad", "web"}));
  // Verdicts are written into the records handed in, so the test reads them through its own
  // pointer: good is fully compatible, bad is not, and the worse one wins.
  EXPECT_EQ(app_dir->compatibility, Compat::INCOMPATIBLE);
  EXPECT_EQ(good->compatibility, Compat::FULLY_COMPATIBLE);

  // A directory of fully compatible children stays fully compatible.
  const auto only_good = JavaArchiveParserAdapter::deal_java_packages({app_dir, good}, {contains(app_dir, good)},
                                                                      {"/srv"});
  EXPECT_EQ(names(only_good), (std::vector<std::string>{"/srv", "good"}));
  // The directory still carried INCOMPATIBLE from the first call, so its verdict has to be worked
  // out anew from the children given now, not merely made worse.
  EXPECT_EQ(app_dir->compatibility, Compat::FULLY_COMPATIBLE);
}

TEST(JavaArchiveParser, LinkedFilesStayAndCopiesThroughLinkedFoldersGo) {
  namespace fs = std::filesystem;
  const test::ScratchDir scratch;
  const fs::path root = scratch.path();
  scratch.write("share/java/glue-2.3.jar", "PK");
  fs::create_symlink("glue-2.3.jar", root / "share/java/glue.jar");  // a link beside its target
  fs::create_directories(root / "share/tool/lib");
  // Resolved in two steps: this link leads to share/java/glue.jar, which is itself a link to
  // glue-2.3.jar.
  fs::create_symlink("../../java/glue.jar", root / "share/tool/lib/glue.jar");  // a chain into another folder
  fs::create_symlink("java", root / "share/current");                          // a linked folder
  scratch.write("opt/lib/solo.jar", "PK");
  fs::create_symlink("../../opt/lib", root / "share/elsewhere");  // a linked folder whose real one is not listed
  const auto at = [&](const char* relative) { return (root / relative).string(); };
  // The same jar is listed under five paths: once as the real file, twice through file links and
  // twice through the linked folder share/current. The last entry was never created and must still
  // be kept, since a path that cannot be resolved is no copy of another.
  const std::vector<std::string> listed = {at("share/java/glue-2.3.jar"),   at("share/java/glue.jar"),
                                           at("share/tool/lib/glue.jar"),   at("share/current/glue-2.3.jar"),
                                           at("share/current/glue.jar"),    at("share/elsewhere/solo.jar"),
                                           at("share/java/missing.jar")};
  // Each link is a finding of its own; what a linked folder shows again is not.
  EXPECT_EQ(without_linked_copies(listed, true),
            (std::vector<std::string>{at("share/java/glue-2.3.jar"), at("share/java/glue.jar"),
                                      at("share/tool/lib/glue.jar"), at("share/elsewhere/solo.jar"),
                                      at("share/java/missing.jar")}));
  // For the native function table a link whose end is listed is that file again.
  EXPECT_EQ(without_linked_copies(listed, false),
            (std::vector<std::string>{at("share/java/glue-2.3.jar"), at("share/elsewhere/solo.jar"),
                                      at("share/java/missing.jar")}));
}

// The end of a link's chain is looked up among the paths of the other records. On a match the link
// takes over name, version, supplier, purl, architecture and verdict, but stays a link.
TEST(JavaArchiveParserAdapter, LinksGoLastAndTakeTheirTargetsAttributes) {
  auto lib = make_record<SoftwareComponent>({"libfoo.so.1", "/srv/libfoo.so.1", "", "", "java-so"});
  lib->architecture = Arch::AARCH64;
  lib->compatibility = Compat::FULLY_COMPATIBLE;
  auto jar = make_record({"a", "/srv/a.jar", "1.0", "org.example"});
  jar->purl = "pkg:maven/org.example/a@1.0";
  jar->architecture = Arch::X86_64;
  jar->compatibility = Compat::COMPATIBLE_REPLACEMENT;
  // Only the last part of the chain counts: /srv/a-1.0.jar in the middle has no record, and the
  // link still finds /srv/a.jar.
  auto to_jar = make_link("/srv/lib/a.jar", "/srv/lib/a.jar > /srv/a-1.0.jar > /srv/a.jar");
  // The trailing space here, and the missing space after the second ">" in the next chain, must
  // not spoil the match with /srv/libfoo.so.1.
  auto to_lib = make_link("/srv/libfoo.so", "/srv/libfoo.so > /srv/libfoo.so.1 ");
  auto via_two = make_link("/srv/libfoo.so.0", "/srv/libfoo.so.0 > /srv/libfoo.so >/srv/libfoo.so.1");
  auto unindexed = make_link("/srv/libbar.so", "/srv/libbar.so > /srv/libbar.so.1");
  auto to_host = make_link("/srv/libc.so", "/usr/lib/libc.so.6");  // no ">" at all
  // Links and other records are mixed on purpose, with a link in front of its own target. The
  // result has the two real records first and the five links after them, both groups in their
  // order of input.
  const auto settled =
      JavaArchiveParserAdapter::fill_soft_link_compatible({to_lib, lib, unindexed, jar, via_two, to_jar, to_host});
  const std::vector<std::string> order = {lib->id,     jar->id,     to_lib->id, unindexed->id,
                                          via_two->id, to_jar->id,  to_host->id};
  std::vector<std::string> got;
  for (const auto& record : settled) got.push_back(record->id);
  EXPECT_EQ(got, order);
  struct Case {
    SoftwareComponentPtr link;
    std::string name;
    std::string version;
    std::string supplier;
    std::string purl;
    Arch architecture;
    Compat compatibility;
  };
  // The two links without a record for their target keep their own name, an unknown architecture
  // and the verdict that make_link gave them.
  for (const Case& c :
       {Case{to_lib, "libfoo.so.1", "", "", "", Arch::AARCH64, Compat::FULLY_COMPATIBLE},
        Case{via_two, "libfoo.so.1", "", "", "", Arch::AARCH64, Compat::FULLY_COMPATIBLE},
        Case{to_jar, "a", "1.0", "org.example", "pkg:maven/org.example/a@1.0", Arch::X86_64,
             Compat::COMPATIBLE_REPLACEMENT},
        Case{unindexed, "/srv/libbar.so", "", "", "", Arch::UNKNOWN, Compat::COMPATIBLE_VALIDATE},
        Case{to_host, "/srv/libc.so", "", "", "", Arch::UNKNOWN, Compat::COMPATIBLE_VALIDATE}}) {
    SCOPED_TRACE(c.link->file.location.path);
    EXPECT_EQ(c.link->name, c.name);
    EXPECT_EQ(c.link->version, c.version);
    EXPECT_EQ(c.link->supplier, c.supplier);
    EXPECT_EQ(c.link->purl, c.purl);
    EXPECT_EQ(c.link->architecture, c.architecture);
    EXPECT_EQ(c.link->compatibility, c.compatibility);
    // Still the link: its own place and chain.
    EXPECT_EQ(c.link->found_by, "java-soft-link");
    EXPECT_EQ(c.link->file.file_metadata->type, FileMetadataEntryTypeEnum::SYMBOLIC_LINK);
  }
}

// ---- conversion ------------------------------------------------------------

class Conversion : public ::testing::Test {
 protected:
  // SbomReport keeps the profile relationships in static members, so what one conversion leaves
  // there would be counted by the next test.
  void SetUp() override { SbomReport::reset(); }
  void TearDown() override { SbomReport::reset(); }
};

// std::get throws when the component holds another kind of metadata, so a wrong kind fails the
// test instead of being misread.
const JavaApp& app_of(const Component& c) { return std::get<JavaApp>(c.metadata); }

// Follows three records through the conversion, which gives every record an artifact, a file and
// an evidence relationship, and rewrites the internal ids in the relationships to the new artifact
// ids.
TEST_F(Conversion, RecordsBecomeArtifactsWithEvidenceAndRelationshipsNameArtifacts) {
  auto dir = make_directory("/srv");
  auto jar = make_record({"app", "/srv/app.jar", "2.0", "com.example"});
  jar->purl = "pkg:maven/com.example/app@2.0";
  jar->native_method_path = "/report/native/app.txt";
  jar->architecture = Arch::X86_64;
  jar->compatibility = Compat::INCOMPATIBLE;
  jar->metadata_type = ComponentMetadataTypeEnum::JAVA_WAR;
  jar->artifact_metadata_type = ComponentMetadataElementTypeEnum::UNKNOWN;
  jar->number = 1;
  auto in_tomcat = make_record({"web", "/opt/tomcat/web.jar", "1", ""});
  in_tomcat->category = CategoryEnum::MIDDLEWARE;
  const std::vector<SoftwareComponentPtr> packages{dir, jar, in_tomcat};
  // Ids that belong to no record are treated differently by side: tomcat-artifact as a parent is
  // kept as it stands, while never-converted as a child removes the whole relationship.
  const std::vector<SoftwareRelationship> relationships{
      contains(dir, jar),
      {"tomcat-artifact", in_tomcat->id, RelationshipTypeEnum::CONTAINS, CategoryEnum::MIDDLEWARE},
      {jar->id, "never-converted", RelationshipTypeEnum::CONTAINS, CategoryEnum::APP_JAVA}};
  // Has to be set before the conversion, which reads it. The pairs hold the profile first and then
  // the internal id of the archive; the second names an archive that is not in packages.
  SbomReport::package_profiles_relationship = {{"profile-1", jar->id}, {"profile-2", "unknown-archive"}};

  const Findings out = JavaArchiveParserAdapter::java_archive_report_sbom(packages, relationships);
  ASSERT_EQ(out.artifacts.size(), 3u);
  ASSERT_EQ(out.files.size(), 3u);

  const Component& artifact = out.artifacts[1];
  EXPECT_EQ(artifact.name, "app");
  EXPECT_EQ(artifact.found_by, "java-archive");
  EXPECT_EQ(artifact.category, CategoryEnum::APP_JAVA);
  EXPECT_EQ(artifact.metadata_type, ComponentMetadataTypeEnum::JAVA_WAR);
  EXPECT_EQ(artifact.type, ComponentTypeEnum::JAVA_ARCHIVE);
  EXPECT_EQ(artifact.id.size(), 32u);
  const JavaApp& metadata = app_of(artifact);
  EXPECT_EQ(metadata.purl, "pkg:maven/com.example/app@2.0");
  EXPECT_EQ(metadata.native_method_path, "/report/native/app.txt");
  EXPECT_EQ(metadata.architecture, Arch::X86_64);
  EXPECT_EQ(metadata.compatibility, Compat::INCOMPATIBLE);
  EXPECT_EQ(metadata.version, "2.0");
  EXPECT_EQ(metadata.supplier, "com.example");
  EXPECT_EQ(metadata.number, 1);
  EXPECT_EQ(out.files[1].location.path, "/srv/app.jar");
  EXPECT_EQ(app_of(out.artifacts[0]).number, dir->number);

  // Evidence first, in record order, then the converted relationships; the
  // one whose child was never converted is left out.
  ASSERT_EQ(out.relationships.size(), 5u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(out.relationships[i].type, RelationshipTypeEnum::EVIDENT_BY);
    EXPECT_EQ(out.relationships[i].parent_id, out.artifacts[i].id);
    EXPECT_EQ(out.relationships[i].child_id, out.files[i].location.id);
    EXPECT_EQ(out.relationships[i].category, packages[i]->category);
  }
  EXPECT_EQ(out.relationships[3].parent_id, out.artifacts[0].id);
  EXPECT_EQ(out.relationships[3].child_id, out.artifacts[1].id);
  EXPECT_EQ(out.relationships[3].type, RelationshipTypeEnum::CONTAINS);
  EXPECT_EQ(out.relationships[4].parent_id, "tomcat-artifact");  // an installation's artifact id stays
  EXPECT_EQ(out.relationships[4].child_id, out.artifacts[2].id);
  EXPECT_EQ(out.relationships[4].category, CategoryEnum::MIDDLEWARE);
  // Guards the rewriting: an internal id left in any relationship would point to nothing in the
  // finished document.
  std::set<std::string> internal_ids;
  for (const auto& p : packages) internal_ids.insert(p->id);
  for (const auto& r : out.relationships) {
    EXPECT_EQ(internal_ids.count(r.parent_id), 0u);
    EXPECT_EQ(internal_ids.count(r.child_id), 0u);
  }

  // Only the profile of a converted archive is tied to it.
  ASSERT_EQ(SbomReport::artifacts_and_profiles_relationship.size(), 1u);
  const Relationship& profile = SbomReport::artifacts_and_profiles_relationship[0];
  EXPECT_EQ(profile.parent_id, artifact.id);
  EXPECT_EQ(profile.child_id, "profile-1");
  EXPECT_EQ(profile.type, RelationshipTypeEnum::CONTAINED_BY);
  EXPECT_EQ(profile.category, CategoryEnum::APP_JAVA);
}

// The conversion uses up the list it is given: a record whose last holder
// is that list gives its texts away, a record held twice in it or also held
// elsewhere is copied, and every artifact comes out whole.
TEST_F(Conversion, HandedOverRecordsConvertWholeAndKeptOnesStayIntact) {
  auto twice = make_record({"twice", "/t.jar", "1", "g"});
  auto kept = make_record({"kept", "/k.jar", "2", "g"});
  // The three ways of holding a record: twice appears at positions 0 and 2, once has no holder but
  // this list, and kept is also held by the test.
  std::vector<SoftwareComponentPtr> packages{twice, make_record({"once", "/o.jar", "3", "g"}), twice, kept};
  // Lets go of the test's own pointer, so the two places in the list are the only holders left. If
  // the first conversion emptied the record, the artifact at position 2 would come out without its
  // texts.
  twice.reset();
  // Moves the list in; a copy would keep a second holder for each record, and the case of a last
  // holder would never occur.
  const Findings out = SbomReport::format(std::move(packages), {});
  ASSERT_EQ(out.artifacts.size(), 4u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"twice", "/t.jar"}, {"once", "/o.jar"}, {"twice", "/t.jar"}, {"kept", "/k.jar"}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(out.artifacts[i].name, expected[i].first);
    EXPECT_EQ(app_of(out.artifacts[i]).supplier, "g");
    EXPECT_EQ(out.files[i].location.path, expected[i].second);
  }
  // The test still holds this record, so the conversion must have copied its texts and not taken
  // them.
  EXPECT_EQ(kept->name, "kept");
  EXPECT_EQ(kept->file.location.path, "/k.jar");
}

TEST_F(Conversion, ArtifactIdsAreNewOnEachConversion) {
  const std::vector<SoftwareComponentPtr> packages{make_record({"a", "/a.jar", "1", ""}),
                                                   make_record({"b", "/b.jar", "1", ""})};
  // The list is passed without a move, so format works on its own copy and the records are still
  // whole for the second call.
  const Findings first = SbomReport::format(packages, {});
  const Findings second = SbomReport::format(packages, {});
  std::set<std::string> ids;
  for (const Findings* f : {&first, &second})
    for (const auto& a : f->artifacts) ids.insert(a.id);
  // Two records converted twice give four artifacts; a set of four ids means that none was used
  // again, neither within a conversion nor between the two.
  EXPECT_EQ(ids.size(), 4u);
}

}  // namespace
}  // namespace kavrin
