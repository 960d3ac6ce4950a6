/*
 * Runs the two Maven metadata parsers over small files written to disk and compares the records
 * they return, the exceptions they register and the lines they log. Each test builds its members
 * through the fixture's directory, hands them to a parser, then checks the result together with
 * two side channels, the shared ExceptionInfos list and the captured log. Failures are told apart
 * by which of those channels they reach and by whether the archive path or the content path names
 * the file. Counts of recorded exceptions hold only if that list is empty when a test begins.
 * PrintTo sits outside the anonymous namespace, so that gtest finds it by argument-dependent
 * lookup when dependency lists differ.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "collector/java/parser/java_pom_properties_parser.h"
#include "collector/java/parser/java_pom_xml_parser.h"
#include "java_metadata_fixtures.h"

namespace kavrin {

// Readable failures for the records compared below.
void PrintTo(const JavaPomDependency& d, std::ostream* os) {
  *os << "{" << d.group_id << ", " << d.artifact_id << ", " << d.version << "}";
}

namespace {

using test::EnvGuard;
using test::ExtractionDir;
using test::ParserLog;

class PomParsers : public testing::Test {
 protected:
  ExtractionDir dir_;
  // Built from dir_.path(), so it has to stay declared after dir_: members are initialised in
  // declaration order and destroyed in reverse.
  ParserLog log_{dir_.path() / "logs"};
};

// ---------------------------------------------------------------- properties

TEST_F(PomParsers, PropertiesLineSyntax) {
  // Each line isolates one rule. "colon:value" has no equals sign and is dropped, a trailing
  // backslash neither joins lines nor escapes, and "!" starts no comment. Line feed, carriage
  // return with line feed, and a lone carriage return all end a line, which is why "cr" and "last"
  // come out as separate keys.
  const std::string text =
      "# comment\n"
      "   # indented comment\n"
      "\n"
      "groupId=org.x\n"
      "  artifactId =  foo  \n"
      "version=1.0=final\n"
      "!bang=1\n"
      "colon:value\n"
      "wrapped=a\\\n"
      "  continued=2\n"
      "escaped\\=key=v\n"
      "=empty key\n"
      "dup=1\r\n"
      "dup=2\r\n"
      "cr=1\r"
      "last=end";
  // The split is at the first equals sign and both sides are trimmed: "version=1.0=final" gives
  // the value "1.0=final", and "escaped\=key=v" gives the key "escaped\" with the value "key=v".
  // An empty key is kept, and the second "dup" replaces the first.
  const PropertiesMap expected = {
      {"groupId", "org.x"}, {"artifactId", "foo"}, {"version", "1.0=final"}, {"!bang", "1"},
      {"wrapped", "a\\"},   {"continued", "2"},    {"escaped\\", "key=v"},   {"", "empty key"},
      {"dup", "2"},         {"cr", "1"},           {"last", "end"},
  };
  EXPECT_EQ(JavaPomPropertiesParser::parse_properties(dir_.write("a.properties", text).string()), expected);
}

TEST_F(PomParsers, PropertiesFilesThatCannotBeUsedGiveNothing) {
  const std::string missing = (dir_.path() / "none.properties").string();
  // The byte E9 followed by a newline is not valid UTF-8, so the whole file is rejected; no partly
  // decoded "name" entry may come back.
  const std::string latin1 = dir_.write("latin1.properties", "name=Caf\xE9\n").string();
  EXPECT_TRUE(JavaPomPropertiesParser::parse_properties(missing).empty());
  EXPECT_TRUE(JavaPomPropertiesParser::parse_properties(latin1).empty());
  // Both failures return the same empty map, so only the log text tells a missing file from a
  // badly encoded one.
  EXPECT_TRUE(log_.contains("] File not found. Real_path:" + missing + ".\n")) << log_.text();
  EXPECT_TRUE(log_.contains("] Properties file encoding error. Invalid file:" + latin1 + "\n")) << log_.text();
}

TEST_F(PomParsers, PomPropertiesRecordsByFolderInMemberOrder) {
  // org.b comes before org.a on purpose: a result sorted by folder would swap the two records. The
  // member between them has no file on disk and must be skipped without ending the loop.
  const std::vector<JavaMemberInfo> members = {
      dir_.extract("META-INF/maven/org.b/b/pom.properties", "version=2\nartifactId=b\ngroupId=org.b\n"),
      dir_.member("META-INF/maven/org.gone/gone/pom.properties"),
      dir_.extract("META-INF/maven/org.a/a/pom.properties", "#only a name\nartifactId=a\n"),
  };
  const PomPropertiesMap records = JavaPomPropertiesParser::parse(members);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].folder, (dir_.path() / "META-INF/maven/org.b/b").string());
  // The folder is a location in the extraction directory, while the path stored in the record is
  // the one inside the archive.
  EXPECT_EQ(records[0].properties.path, "/opt/app.jar/META-INF/maven/org.b/b/pom.properties");
  EXPECT_EQ(records[0].properties.group_id, "org.b");
  EXPECT_EQ(records[0].properties.artifact_id, "b");
  EXPECT_EQ(records[0].properties.version, "2");
  EXPECT_EQ(records[1].folder, (dir_.path() / "META-INF/maven/org.a/a").string());
  EXPECT_EQ(records[1].properties.artifact_id, "a");
  // Keys absent from the file leave empty strings; a record with nothing but an artifactId is
  // still kept.
  EXPECT_EQ(records[1].properties.group_id, "");
  EXPECT_EQ(records[1].properties.version, "");
  EXPECT_TRUE(log_.contains("] File not found. Real_path:" + members[1].archive_path + ".\n")) << log_.text();
}

TEST_F(PomParsers, PluginPropertiesLaterFilesOverride) {
  const std::vector<JavaMemberInfo> members = {
      dir_.extract("plugin.properties", "pluginName=Core Tools\nproviderName=Eclipse\n"),
      dir_.member("gone.properties"),
      dir_.extract("nl/plugin_de.properties", "pluginName=Kernwerkzeuge\n"),
  };
  // All files merge into one map in member order. The German file comes last, so its pluginName
  // replaces "Core Tools", while providerName survives because no later file sets it. The missing
  // member in between changes nothing.
  EXPECT_EQ(build_plugin_properties(members),
            (PropertiesMap{{"pluginName", "Kernwerkzeuge"}, {"providerName", "Eclipse"}}));
  EXPECT_TRUE(build_plugin_properties({}).empty());
}

// ---------------------------------------------------------------- pom.xml

constexpr const char* FULL_POM = R"(<?xml version="1.0" encoding="UTF-8"?>
<project xmlns="http://maven.apache.org/POM/4.0.0" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
  <modelVersion>4.0.0</modelVersion>
  <parent>
    <groupId>org.parent</groupId>
    <artifactId>parent-pom</artifactId>
    <version>7</version>
  </parent>
  <artifactId>demo</artifactId>
  <name>${project.artifactId}</name>
  <dependencyManagement>
    <dependencies>
      <dependency><groupId>org.managed</groupId><artifactId>m</artifactId><version>1</version></dependency>
    </dependencies>
  </dependencyManagement>
  <dependencies>
    <dependency>
      <groupId>${project.groupId}</groupId><artifactId>core</artifactId><version>${project.version}</version>
      <exclusions><exclusion><groupId>org.excluded</groupId><artifactId>e</artifactId></exclusion></exclusions>
    </dependency>
    <dependency><groupId>org.x</groupId><artifactId>x</artifactId></dependency>
    <dependency><artifactId>x</artifactId><groupId>org.x</groupId></dependency>
    <dependency><groupId>${project.parent.groupId}</groupId><artifactId>y</artifactId><version>${y.version}</version></dependency>
    <dependency><groupId>org.managed</groupId><artifactId>m</artifactId><version>1</version></dependency>
  </dependencies>
  <build><plugins><plugin>
    <dependencies><dependency><groupId>org.plugin</groupId><artifactId>p</artifactId><version>2</version></dependency></dependencies>
  </plugin></plugins></build>
  <profiles><profile><id>extra</id>
    <dependencies><dependency><groupId>org.profile</groupId><artifactId>q</artifactId><version>3</version></dependency></dependencies>
  </profile></profiles>
</project>
)";

// The project has no groupId or version of its own, so it takes "org.parent" and "7" from its
// parent, and ${project.groupId} and ${project.version} in the core dependency resolve to those
// inherited values. The name resolves through the artifactId to "demo".
TEST_F(PomParsers, PomXmlProjectParentAndEveryDependencyList) {
  const JavaMemberInfo member = dir_.extract("META-INF/maven/org.parent/demo/pom.xml", FULL_POM);
  const std::optional<JavaPomProject> project = JavaPomXmlParser::parse_pom_xml(member);
  ASSERT_TRUE(project.has_value());
  EXPECT_EQ(project->path, member.content_path);
  EXPECT_EQ(project->name, "demo");
  EXPECT_EQ(project->artifact_id, "demo");
  EXPECT_EQ(project->group_id, "org.parent");
  EXPECT_EQ(project->version, "7");
  ASSERT_TRUE(project->parent.has_value());
  EXPECT_EQ(project->parent->group_id, "org.parent");
  EXPECT_EQ(project->parent->artifact_id, "parent-pom");
  EXPECT_EQ(project->parent->version, "7");
  // Eight dependency elements give six entries in document order, from the managed, direct, plugin
  // and profile lists alike. The second org.x entry is a duplicate although its children are
  // swapped, and so is the second org.managed one. The groupId inside the exclusion must not leak
  // into core, and ${project.parent.groupId} stays as written.
  EXPECT_EQ(project->dependencies, (std::vector<JavaPomDependency>{
                                       {"org.managed", "m", "1"},
                                       {"org.parent", "core", "7"},
                                       {"org.x", "x", ""},
                                       {"${project.parent.groupId}", "y", "${y.version}"},
                                       {"org.plugin", "p", "2"},
                                       {"org.profile", "q", "3"},
                                   }));
  // A descriptor rescued by the retry also returns a project but leaves an entry here, so an empty
  // list shows that the first attempt succeeded.
  EXPECT_TRUE(ExceptionInfos::get_exception_infos().empty());
}

struct PomCase {
  // Shown by SCOPED_TRACE when a check fails, and the only statement of the rule the case is
  // about.
  const char* label;
  std::string xml;
  JavaPomProject expected;  // path is filled in by the test
};

TEST_F(PomParsers, PomXmlMatchingRules) {
  // In the first case "modelVersion" does not match "version" because the comparison is
  // case-sensitive, but "xversion" does and comes first, so the version is 9 and not 1. The name
  // is "AB": a comment does not interrupt the text, whereas the first child element ends it. In
  // the duplicates case the third entry equals the first as written and is dropped; the remaining
  // two both become version 1 only after resolution, so both stay.
  const std::vector<PomCase> cases = {
      {"no namespace; first child whose name contains the key",
       "<project><modelVersion>4</modelVersion><xversion>9</xversion><version>1</version>"
       "<groupId>g</groupId><artifactId>a</artifactId><name>A<!-- c -->B<b/>C</name></project>",
       {"AB", "", std::nullopt, "g", "a", "9", {}}},
      {"own coordinates win over the parent's",
       "<project><parent><groupId>pg</groupId><version>2</version></parent>"
       "<groupId>g</groupId><version>1</version></project>",
       {"", "", JavaPomParent{"pg", "", "2"}, "g", "", "1", {}}},
      {"the last element named like the parent anywhere is the parent",
       "<project><parent><version>1</version></parent><profiles><profile>"
       "<parent><groupId>late</groupId><version>2</version></parent></profile></profiles></project>",
       {"", "", JavaPomParent{"late", "", "2"}, "late", "", "2", {}}},
      {"no parent child of the root: no parent",
       "<project><build><parent><version>2</version></parent></build></project>",
       {"", "", std::nullopt, "", "", "", {}}},
      {"no dependencies child of the root: lists elsewhere are not read",
       "<project><version>1</version><build><dependencies><dependency><artifactId>d</artifactId></dependency>"
       "</dependencies></build></project>",
       {"", "", std::nullopt, "", "", "1", {}}},
      {"only ${project.version} and ${project.groupId} are resolved, and only whole",
       "<project><groupId>g</groupId><version>1</version><name>${project.name}</name><dependencies>"
       "<dependency><groupId>${project.groupId}.sub</groupId><artifactId>${project.artifactId}</artifactId>"
       "<version>${project.version}-x</version></dependency></dependencies></project>",
       {"${project.name}",
        "",
        std::nullopt,
        "g",
        "",
        "1",
        {{"${project.groupId}.sub", "${project.artifactId}", "${project.version}-x"}}}},
      {"duplicates are dropped before placeholders are resolved",
       "<project><version>1</version><dependencies>"
       "<dependency><artifactId>d</artifactId><version>${project.version}</version></dependency>"
       "<dependency><artifactId>d</artifactId><version>1</version></dependency>"
       "<dependency><artifactId>d</artifactId><version>${project.version}</version></dependency>"
       "</dependencies></project>",
       {"", "", std::nullopt, "", "", "1", {{"", "d", "1"}, {"", "d", "1"}}}},
      {"declared encoding is honoured",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><project><name>Caf\xE9</name></project>",
       {"Caf\xC3\xA9", "", std::nullopt, "", "", "", {}}},
  };
  int n = 0;
  for (const PomCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The counter gives every case its own folder, case1, case2 and so on, so no descriptor
    // overwrites an earlier one.
    const JavaMemberInfo member = dir_.extract("case" + std::to_string(++n) + "/pom.xml", c.xml);
    const std::optional<JavaPomProject> project = JavaPomXmlParser::parse_pom_xml(member);
    ASSERT_TRUE(project.has_value());
    EXPECT_EQ(project->name, c.expected.name);
    EXPECT_EQ(project->path, member.content_path);
    EXPECT_EQ(project->group_id, c.expected.group_id);
    EXPECT_EQ(project->artifact_id, c.expected.artifact_id);
    EXPECT_EQ(project->version, c.expected.version);
    EXPECT_EQ(project->parent.has_value(), c.expected.parent.has_value());
    // A mismatch in presence has already been reported by the check above; this guard only keeps
    // an empty optional from being dereferenced.
    if (project->parent && c.expected.parent) {
      EXPECT_EQ(project->parent->group_id, c.expected.parent->group_id);
      EXPECT_EQ(project->parent->artifact_id, c.expected.parent->artifact_id);
      EXPECT_EQ(project->parent->version, c.expected.parent->version);
    }
    EXPECT_EQ(project->dependencies, c.expected.dependencies);
  }
  EXPECT_TRUE(ExceptionInfos::get_exception_infos().empty());
}

// The xsi prefix is used without being declared, which a namespace-aware parser rejects.
// "<project" stands alone on its line, the form the retry recognises, so joining it with the
// attributes below would change what is tested.
constexpr const char* UNDECLARED_XSI_POM = R"(<?xml version="1.0"?>
<project
    xmlns="http://maven.apache.org/POM/4.0.0"
    xsi:schemaLocation="http://maven.apache.org/POM/4.0.0 http://maven.apache.org/xsd/maven-4.0.0.xsd">
  <groupId>org.rescued</groupId>
  <artifactId>rescued</artifactId>
  <version>1.2</version>
</project>
)";

TEST_F(PomParsers, BareProjectLineIsRetriedWithTheXsiPrefixDeclared) {
  // The first attempt fails on the prefix and the second succeeds, so the caller gets a complete
  // project and yet one exception stays recorded.
  const JavaMemberInfo member = dir_.extract("rescue/pom.xml", UNDECLARED_XSI_POM);
  const std::optional<JavaPomProject> project = JavaPomXmlParser::parse_pom_xml(member);
  ASSERT_TRUE(project.has_value());
  EXPECT_EQ(project->group_id, "org.rescued");
  EXPECT_EQ(project->artifact_id, "rescued");
  EXPECT_EQ(project->version, "1.2");
  const std::vector<ExceptionInfo> infos = ExceptionInfos::get_exception_infos();
  ASSERT_EQ(infos.size(), 1u);
  // A rescued descriptor is recorded under its archive path, while one that fails for good is
  // recorded under its content path.
  EXPECT_EQ(infos[0].name, member.archive_path);
  // Lines count from 1 and columns from 0, so this is the position of the "<project" tag on the
  // second line.
  EXPECT_EQ(infos[0].description, "unbound prefix: line 2, column 0");
  EXPECT_FALSE(log_.contains("Failed to parse the XML file.")) << log_.text();
}

TEST_F(PomParsers, DescriptorFailingBothWaysIsRecordedAndLogged) {
  // The closing tag does not match the open groupId, and no prefix declaration can mend that, so
  // the retry fails as well.
  const JavaMemberInfo member = dir_.extract("broken/pom.xml", "<project>\n  <groupId>g</project>\n");
  EXPECT_FALSE(JavaPomXmlParser::parse_pom_xml(member).has_value());
  const std::vector<ExceptionInfo> infos = ExceptionInfos::get_exception_infos();
  // The retry's failure is recorded instead of the first one.
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].name, member.content_path);
  // Column 14 is the tag name inside the closing tag: two spaces, nine characters of "<groupId>",
  // one "g" and the two characters "</" occupy columns 0 to 13.
  EXPECT_EQ(infos[0].description, "mismatched tag: line 2, column 14");
  EXPECT_TRUE(log_.contains("[ERROR] Failed to parse the XML file. Failed file:" + member.content_path + "\n"))
      << log_.text();
}

TEST_F(PomParsers, RetryReadsTheTextInTheLocaleEncoding) {
  // Latin-1 text without a declaration fails as UTF-8 and again in a UTF-8
  // locale, but reads in a Latin-1 one.
  const std::string xml =
      std::string(UNDECLARED_XSI_POM).replace(std::string(UNDECLARED_XSI_POM).find("1.2"), 3, "1\xE9");
  // The undeclared prefix is still in this text, so even under Latin-1 only the retry can read it.
  const JavaMemberInfo member = dir_.extract("latin1/pom.xml", xml);
  // LC_ALL takes precedence over the other locale variables, so the outcome does not depend on the
  // environment the tests are started in.
  const EnvGuard locale("LC_ALL", "C.UTF-8");
  EXPECT_FALSE(JavaPomXmlParser::parse_pom_xml(member).has_value());
  ASSERT_EQ(ExceptionInfos::get_exception_infos().size(), 1u);
  // rfind with position 0 can match only at the start, which makes this a prefix test; the rest of
  // the message is left open.
  EXPECT_EQ(ExceptionInfos::get_exception_infos()[0].description.rfind("'UTF-8' codec can't decode byte 0xe9", 0), 0u)
      << ExceptionInfos::get_exception_infos()[0].description;

  // The same file is parsed again with nothing but the locale changed, so the different outcome
  // can come only from the encoding used by the retry.
  locale.set("en_US.ISO-8859-1");
  const std::optional<JavaPomProject> project = JavaPomXmlParser::parse_pom_xml(member);
  ASSERT_TRUE(project.has_value());
  // The single Latin-1 byte E9 comes back as the two UTF-8 bytes C3 A9: results are UTF-8 whatever
  // the source encoding.
  EXPECT_EQ(project->version, "1\xC3\xA9");
}

TEST_F(PomParsers, EntityDeclarationsAreRefused) {
  std::string bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE project [\n<!ENTITY l0 \"lol\">\n";
  // Each level refers ten times to the one below. With "lol" at level 0, level 12 would expand to
  // 3 x 10^12 characters, so this test can finish only if nothing is expanded.
  for (int level = 1; level <= 12; ++level) {
    bomb += "<!ENTITY l" + std::to_string(level) + " \"";
    for (int i = 0; i < 10; ++i) bomb += "&l" + std::to_string(level - 1) + ";";
    bomb += "\">\n";
  }
  bomb += "]>\n<project><name>&l12;</name></project>\n";
  // The file really exists, so a parser that did follow the external entity would have content to
  // return instead of failing for lack of a file.
  const std::string secret = dir_.write("secret.txt", "TOPSECRET").string();
  const std::string external = "<?xml version=\"1.0\"?>\n<!DOCTYPE project [<!ENTITY x SYSTEM \"file://" + secret +
                               "\">]>\n<project><name>&x;</name></project>\n";
  // Here the document body refers to no entity at all; the parameter entity is declared and used
  // only inside the document type, and the declaration alone must be enough for refusal.
  const std::string parameter =
      "<!DOCTYPE project [<!ENTITY % p SYSTEM \"file://" + secret + "\"> %p;]>\n<project><name>n</name></project>\n";
  for (const std::string& xml : {bomb, external, parameter}) {
    SCOPED_TRACE(xml);
    // Entries accumulate across calls, so without the reset the second document would already find
    // the first one's entry and break the count of one.
    ExceptionInfos::reset();
    const JavaMemberInfo member = dir_.extract("entities/pom.xml", xml);
    EXPECT_FALSE(JavaPomXmlParser::parse_pom_xml(member).has_value());
    const std::vector<ExceptionInfo> infos = ExceptionInfos::get_exception_infos();
    ASSERT_EQ(infos.size(), 1u);
    // Only the prefix is compared, because the reported position differs between the three
    // documents.
    EXPECT_EQ(infos[0].description.rfind("entity declarations are not allowed: line ", 0), 0u) << infos[0].description;
  }
  // A document type without entities is fine, and its external subset is never fetched.
  const JavaMemberInfo plain =
      dir_.extract("doctype/pom.xml",
                   "<!DOCTYPE project SYSTEM \"http://127.0.0.1:9/project.dtd\"><project><name>n</name></project>");
  const std::optional<JavaPomProject> project = JavaPomXmlParser::parse_pom_xml(plain);
  ASSERT_TRUE(project.has_value());
  EXPECT_EQ(project->name, "n");
}

TEST_F(PomParsers, NestedDependencyListsGiveEachDependencyOnce) {
  // Every list below the first repeats the dependencies below it; read
  // naively, a file of this shape yields a quadratic number of entries.
  constexpr int depth = 20000;
  // Produces a0, then a list holding a1 and a further list, and so on down to "last". Collecting
  // all descendants of every list would give 20001 + 20000 + ... + 1 = 200,030,001 entries instead
  // of 20,001.
  std::string xml = "<project><dependencies>";
  for (int i = 0; i < depth; ++i)
    xml += "<dependency><artifactId>a" + std::to_string(i) + "</artifactId></dependency><dependencies>";
  xml += "<dependency><artifactId>last</artifactId></dependency>";
  // Runs to depth inclusive because the outermost list needs closing too: depth nested lists plus
  // one.
  for (int i = 0; i <= depth; ++i) xml += "</dependencies>";
  xml += "</project>";
  const std::optional<JavaPomProject> project = JavaPomXmlParser::parse_pom_xml(dir_.extract("nested/pom.xml", xml));
  ASSERT_TRUE(project.has_value());
  // Fatal on mismatch, since the loop below indexes the vector without a bounds check.
  ASSERT_EQ(project->dependencies.size(), static_cast<std::size_t>(depth) + 1);
  // Samples 21 positions, from 0 to 19940, which is enough to show document order without 20,000
  // comparisons.
  for (int i = 0; i < depth; i += 997)
    EXPECT_EQ(project->dependencies[i], (JavaPomDependency{"", "a" + std::to_string(i), ""}));
  EXPECT_EQ(project->dependencies.back(), (JavaPomDependency{"", "last", ""}));

  // A nested list whose entries have another name is read on its own.
  const std::optional<JavaPomProject> mixed = JavaPomXmlParser::parse_pom_xml(
      dir_.extract("mixed/pom.xml",
                   "<project><dependencies><dependency><artifactId>outer</artifactId></dependency>"
                   "<dependencies><dependencyX><artifactId>inner</artifactId></dependencyX></dependencies>"
                   "</dependencies></project>"));
  ASSERT_TRUE(mixed.has_value());
  // "dependencyX" still counts as a dependency because its name contains the key, and the inner
  // list adds its entry after the outer one's.
  EXPECT_EQ(mixed->dependencies, (std::vector<JavaPomDependency>{{"", "outer", ""}, {"", "inner", ""}}));
}

TEST_F(PomParsers, OversizedDescriptorIsRefusedUnread) {
  const std::string head = "<project><name>big</name>";
  const std::string tail = "</project>";
  // Pads with spaces between the name and the closing tag to reach exactly the requested size
  // while staying well-formed, so nothing but the size can cause a refusal. The size must be at
  // least that of head and tail together, or the unsigned subtraction wraps around.
  const auto pom_of_size = [&](std::size_t size) {
    return head + std::string(size - head.size() - tail.size(), ' ') + tail;
  };

  // One byte above the limit is refused and exactly the limit, further down, is accepted: the
  // bound is inclusive.
  const JavaMemberInfo member = dir_.extract("big/pom.xml", pom_of_size(JavaPomXmlParser::MAX_POM_XML_BYTES + 1));
  EXPECT_FALSE(JavaPomXmlParser::parse_pom_xml(member).has_value());
  const std::vector<ExceptionInfo> infos = ExceptionInfos::get_exception_infos();
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].name, member.content_path);
  EXPECT_EQ(infos[0].description.rfind("File too large: ", 0), 0u) << infos[0].description;
  EXPECT_TRUE(log_.contains("Failed to parse the XML file. Failed file:" + member.content_path)) << log_.text();

  const std::optional<JavaPomProject> fits =
      JavaPomXmlParser::parse_pom_xml(dir_.extract("fits/pom.xml", pom_of_size(JavaPomXmlParser::MAX_POM_XML_BYTES)));
  ASSERT_TRUE(fits.has_value());
  EXPECT_EQ(fits->name, "big");
}

TEST_F(PomParsers, PomXmlMembersByFolder) {
  const std::vector<JavaMemberInfo> members = {
      dir_.extract("META-INF/maven/g/a/pom.xml", "<project><artifactId>a</artifactId></project>"),
      dir_.member("META-INF/maven/g/gone/pom.xml"),
      dir_.extract("META-INF/maven/g/bad/pom.xml", "<project>"),
  };
  const PomXmlMap projects = JavaPomXmlParser::parse(members);
  // Every member gets an entry, even when no project could be read. This differs from the
  // pom.properties parser, which leaves missing files out of its result.
  ASSERT_EQ(projects.size(), 3u);
  const auto a = projects.find((dir_.path() / "META-INF/maven/g/a").string());
  ASSERT_NE(a, projects.end());
  ASSERT_TRUE(a->second.has_value());
  EXPECT_EQ(a->second->artifact_id, "a");
  const auto gone = projects.find((dir_.path() / "META-INF/maven/g/gone").string());
  // The key has to be present with an empty value; looking only for a missing project would not
  // notice a dropped entry.
  ASSERT_NE(gone, projects.end());
  EXPECT_FALSE(gone->second.has_value());
  const auto bad = projects.find((dir_.path() / "META-INF/maven/g/bad").string());
  ASSERT_NE(bad, projects.end());
  EXPECT_FALSE(bad->second.has_value());
  // Only the broken descriptor is recorded; the vanished one passes silently.
  const std::vector<ExceptionInfo> infos = ExceptionInfos::get_exception_infos();
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].name, members[2].content_path);
  EXPECT_FALSE(log_.contains(members[1].content_path)) << log_.text();
}

}  // namespace
}  // namespace kavrin
