/*
 * Pins down how an archive gets its name, version, supplier and package URL when its file name,
 * its manifest, its embedded Maven files and an identity given from outside disagree. The small
 * pieces are tested first: splitting a file name, refining a supplier and building a URL. The
 * precedence tests then write the members of a made-up archive to disk, hand them to the parser as
 * sorted lists and compare the complete result. The last tests check which Maven records stay
 * available after the search and what is logged when there are none.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/text_util.h"
#include "collector/java/parser/filename_parser.h"
#include "collector/java/parser/java_package_info.h"
#include "collector/java/parser/java_pom_properties_parser.h"
#include "java_metadata_fixtures.h"

namespace kavrin {

// GoogleTest finds this printer by argument-dependent lookup, so it has to sit in the namespace of
// JavaPackageInfo and outside the unnamed one. Without it a failed comparison would not show the
// fields by name.
void PrintTo(const JavaPackageInfo& info, std::ostream* os) {
  *os << "{name=" << info.name << ", version=" << info.version << ", supplier=" << info.supplier
      << ", purl=" << info.purl << "}";
}

namespace {

using test::ExtractionDir;
using test::ParserLog;
using test::ScratchDir;

// ---------------------------------------------------------------- file name

struct FilenameCase {
  std::string filename;
  std::string name;
  std::string version;
};

// Covers both outcomes: a match splits the file name and drops its last extension, and no match
// leaves the whole file name as the name with an empty version.
TEST(FilenameParser, NameAndVersionFromTheFileName) {
  // A release word needs a digit after it or a build number before it: "guava-r09" gives "r09" and
  // "ant-build1234-final" gives "build1234-final", but "foo-rc" does not match. Because that
  // pattern goes first, "spring-core-5.3.1-rc1" splits before "rc1" and leaves 5.3.1 in the name.
  // A version ends at a blank, as in "2.0 final", and only the last extension goes, so
  // "x-1.0.tar.gz" has version "1.0.tar".
  const std::vector<FilenameCase> cases = {
      {"commons-lang3-3.12.0.jar", "commons-lang3", "3.12.0"},
      {"guava-r09.jar", "guava", "r09"},
      // The release pattern is tried first.
      {"spring-core-5.3.1-rc1.jar", "spring-core-5.3.1", "rc1"},
      {"ant-build1234-final.war", "ant", "build1234-final"},
      {"README.jar", "README.jar", ""},
      {"foo-rc.jar", "foo-rc.jar", ""},
      {"-1.0.jar", "-1.0.jar", ""},
      {"my lib-2.0 final.jar", "my lib", "2.0"},
      {"a.b-c-2.ear", "a.b-c", "2"},
      {"x-1.0.tar.gz", "x", "1.0.tar"},
      {"noext-7", "noext", "7"},
      {"org.eclipse.core.runtime_3.7.0.v20110110.jar", "org.eclipse.core.runtime_3.7.0.v20110110.jar", ""},
      {"caf\xE9-1.0.jar", "caf\xE9", "1.0"},
      {"caf\xC3\xA9-2.jar", "caf\xC3\xA9", "2"},
  };
  for (const FilenameCase& c : cases) {
    SCOPED_TRACE(c.filename);
    FilenameParser parser(c.filename);
    // The constructor only stores the file name. Name and version stay empty until parse_filename
    // runs, so callers have to call it before reading them.
    EXPECT_TRUE(parser.name.empty());
    EXPECT_TRUE(parser.version.empty());
    parser.parse_filename();
    EXPECT_EQ(parser.filename, c.filename);
    EXPECT_EQ(parser.name, c.name);
    EXPECT_EQ(parser.version, c.version);
  }
}

TEST(FilenameParser, NoMatchIsLoggedAtDebugLevel) {
  ScratchDir dir;
  ParserLog log(dir.path() / "logs");
  // The matching name has to come first: the log accumulates, and after README.jar the message
  // would be there whatever this call did.
  FilenameParser("commons-io-2.11.0.jar").parse_filename();
  EXPECT_FALSE(log.contains("Cannot get name")) << log.text();
  FilenameParser("README.jar").parse_filename();
  EXPECT_TRUE(log.contains("[DEBUG] Cannot get name and version from filename: README.jar.\n")) << log.text();
}

// ---------------------------------------------------------------- supplier and URL

TEST(JavaPackageInfoParser, RefineSupplier) {
  // A value that starts with a digit is treated as a version with a vendor in brackets, and the
  // text from the first "(" to the next ")" is taken. "11 (a(b)c)" therefore gives "a(b", and "1.8
  // ()" gives an empty supplier. Without a closing bracket after the opening one the value is kept
  // whole, and so is "Oracle (Sun)", which starts with a letter.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1.8.0_292 (Oracle Corporation)", "Oracle Corporation"},
      {"17.0.2+8 (Eclipse Adoptium) (extra)", "Eclipse Adoptium"},
      {"11 (a(b)c)", "a(b"},
      {"1.8 ()", ""},
      {"1.8 (unclosed", "1.8 (unclosed"},
      {"1.8 )(x", "1.8 )(x"},
      {"Apache Maven 3.6.3", "Apache Maven 3.6.3"},
      {"Oracle (Sun)", "Oracle (Sun)"},
      {"org.apache", "org.apache"},
      {"", ""},
  };
  for (const auto& [supplier, expected] : cases) {
    SCOPED_TRACE(supplier);
    EXPECT_EQ(JavaPackageInfoParser::refine_supplier(supplier), expected);
  }
}

TEST(JavaPackageInfoParser, GeneratePackageUrl) {
  struct Case {
    std::string name, version, supplier, purl;
  };
  // An empty version or supplier drops its separator along with it, and an empty name gives no URL
  // at all. Each part is percent-encoded by itself, so a slash inside one becomes %2F and cannot
  // be read as the boundary between group and name: "x/y" and "a b/c" give "x%2Fy/a%20b%2Fc".
  const std::vector<Case> cases = {
      {"foo", "1.0", "org.x", "pkg:maven/org.x/foo@1.0"},
      {"foo", "", "org.x", "pkg:maven/org.x/foo"},
      {"foo", "1.0", "", "pkg:maven/foo@1.0"},
      {"a b/c", "1 /2#3", "x/y", "pkg:maven/x%2Fy/a%20b%2Fc@1%20%2F2%233"},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.purl);
    EXPECT_EQ(JavaPackageInfoParser::generate_package_url(c.name, c.version, c.supplier), c.purl);
  }
}

// ---------------------------------------------------------------- precedence

using Members = std::vector<std::pair<std::string, std::string>>;  // stored name, content

// A well-formed descriptor whose artifact id and version differ from the records beside it. Cases
// that use it depend on its being there, and an "any" or "x" in a result would mean that its
// values had replaced those of pom.properties.
constexpr const char* POM_XML = "<project><artifactId>any</artifactId><version>x</version></project>";

// The member lists as the archive parser sorts an archive's members.
JavaPackageInfoParser parser_for(const ScratchDir& dir, const std::string& folder, const std::string& filename,
                                 const Members& members) {
  // Filled in the order of members, which the cases about the first or last match depend on.
  std::vector<JavaMemberInfo> pom_properties, pom_xml, manifest, properties;
  for (const auto& [name, content] : members) {
    // A member carries two paths: the extracted file that is read, and its place inside the
    // archive. The archive itself is not written, only its members.
    const JavaMemberInfo member{dir.write(folder + "/" + name, content).string(), "/opt/" + filename + "/" + name, 0};
    // The manifest needs the exact stored name, while the Maven files are known by their ending in
    // any folder. The tests are separate ifs, not a chain, because a pom.properties also ends in
    // ".properties" and belongs in both lists.
    if (name == "META-INF/MANIFEST.MF") manifest.push_back(member);
    if (ends_with(name, "pom.xml")) pom_xml.push_back(member);
    if (ends_with(name, "pom.properties")) pom_properties.push_back(member);
    if (ends_with(name, ".properties")) properties.push_back(member);
  }
  // The callback holds its own copy of the properties list because it can be called after this
  // function has returned. The plugin properties are built only when it is called.
  return JavaPackageInfoParser((dir.path() / filename).string(), filename, std::move(pom_properties),
                               std::move(pom_xml), std::move(manifest),
                               [properties] { return build_plugin_properties(properties); });
}

struct PrecedenceCase {
  const char* label;
  std::string filename;
  Members members;
  JavaPackageInfo expected;
};

// Each case compares all four fields at once, so a value taken from the wrong source shows even
// when the name is right.
TEST(JavaPackageInfoParser, PrecedenceOfPomManifestAndFileName) {
  const std::string eclipse = "org.eclipse.core.runtime_3.7.0.v20110110.jar";
  // Both "foo" and "foo-bar" are prefixes of this file name, so two pom.properties records can
  // claim the archive and the search has to choose between them.
  const std::string foo_bar = "foo-bar-1.0.jar";
  const std::string foo_properties = "META-INF/maven/g.foo/foo/pom.properties";
  // Lies in the same folder as the foo pom.properties, which is how a record is paired with its
  // descriptor. Leaving it out of a case makes a foo match that does not end the search.
  const std::string foo_xml = "META-INF/maven/g.foo/foo/pom.xml";
  const std::string foo_bar_properties = "META-INF/maven/g.foobar/foo-bar/pom.properties";
  const std::string foo_bar_xml = "META-INF/maven/g.foobar/foo-bar/pom.xml";
  const std::string foo_props = "groupId=g.foo\nartifactId=foo\nversion=1\n";
  const std::string foo_bar_props = "groupId=g.foobar\nartifactId=foo-bar\nversion=1.0-SNAPSHOT\n";
  // Differs from is_foo_bar in name, version and group, so the result tells which of the two
  // records was chosen.
  const JavaPackageInfo is_foo = {"foo", "1", "g.foo", "pkg:maven/g.foo/foo@1"};
  const JavaPackageInfo is_foo_bar = {"foo-bar", "1.0-SNAPSHOT", "g.foobar", "pkg:maven/g.foobar/foo-bar@1.0-SNAPSHOT"};
  // Used by the version 0 cases. There a pom version of 0 counts as unknown: with "Bundle-Version:
  // 4.5" the result is 4.5, and if the manifest also says 0 or nothing, "lib-9.9.jar" supplies
  // 9.9. Name and group still come from the pom record.
  const std::string lib_properties = "META-INF/maven/g/lib/pom.properties";
  // The sources are tried in the order pom.properties, the archive's own pom.xml, manifest, file
  // name, and each field left empty is filled from a later one. A file name of the form
  // artifact-version does beat a manifest title: "gradle-core-4.4.1.jar" stays gradle-core
  // although its title is "Gradle". Names are compared without digits, case and separators, so
  // "maven3-core" and "maven-core" both become "mavencore" and match. A vendor such as
  // "Eclipse.org" or an unresolved "${groupId}" is reported as supplier but left out of the URL,
  // where only a Maven group may stand.
  const std::vector<PrecedenceCase> cases = {
      {"no metadata: the file name",
       "commons-lang3-3.12.0.jar",
       {},
       {"commons-lang3", "3.12.0", "", "pkg:maven/commons-lang3@3.12.0"}},
      {"pom files first",
       "commons-lang3-3.12.0.jar",
       {{"META-INF/MANIFEST.MF", "Bundle-Name: Apache Commons Lang\nBundle-Version: 9\nBundle-Vendor: ASF\n"},
        {"META-INF/maven/org.apache.commons/commons-lang3/pom.properties",
         "groupId=org.apache.commons\nartifactId=commons-lang3\nversion=3.12.0\n"},
        {"META-INF/maven/org.apache.commons/commons-lang3/pom.xml", POM_XML}},
       {"commons-lang3", "3.12.0", "org.apache.commons", "pkg:maven/org.apache.commons/commons-lang3@3.12.0"}},
      {"eclipse bundle with a manifest",
       eclipse,
       {{"META-INF/MANIFEST.MF",
         "Manifest-Version: 1.0\nBundle-Name: %unknownKey\nBundle-Version: 3.7.0.v20110110\nBundle-Vendor: "
         "%providerName\n"},
        {"plugin.properties", "providerName=Eclipse.org\n"}},
       // A vendor from the manifest is no Maven group.
       {"org.eclipse.core.runtime", "3.7.0.v20110110", "Eclipse.org",
        "pkg:maven/org.eclipse.core.runtime@3.7.0.v20110110"}},
      {"eclipse bundle without a manifest: the file-name patterns decide",
       eclipse,
       {},
       {"org.eclipse.core.runtime_3.7.0.v20110110", "", "", "pkg:maven/org.eclipse.core.runtime_3.7.0.v20110110"}},
      {"%pluginName with a blank gives way to the file name",
       "coretools-1.2.jar",
       {{"META-INF/MANIFEST.MF", "Bundle-Name: %pluginName\n"}, {"plugin.properties", "pluginName=Core Tools\n"}},
       {"coretools", "1.2", "", "pkg:maven/coretools@1.2"}},
      {"Name: org/foo/ wins and is no name",
       "foo-impl-2.0.jar",
       {{"META-INF/MANIFEST.MF", "Name: org/foo/\nImplementation-Title: foo\n"}},
       {"foo-impl", "2.0", "", "pkg:maven/foo-impl@2.0"}},
      {"manifest name and quoted version",
       "widget.jar",
       {{"META-INF/MANIFEST.MF", "Implementation-Title: Widget\nImplementation-Version: '2.5'\n"}},
       {"Widget", "2.5", "", "pkg:maven/Widget@2.5"}},
      // Build tools, build users and JDK vendors supply nothing.
      {"Created-By names no supplier",
       "tool-1.0.jar",
       {{"META-INF/MANIFEST.MF", "Created-By: 1.8.0_292 (Oracle Corporation)\n"}},
       {"tool", "1.0", "", "pkg:maven/tool@1.0"}},
      {"Created-By of a build tool names no supplier",
       "tool-1.0.jar",
       {{"META-INF/MANIFEST.MF", "Created-By: Maven JAR Plugin 3.3.0\nBuilt-By: jenkins\nBuild-Jdk: 17\n"}},
       {"tool", "1.0", "", "pkg:maven/tool@1.0"}},
      // Debian renames: the artifact id matches once digits, case and separators are set aside.
      {"digits and separators set aside",
       "maven3-core.jar",
       {{"META-INF/maven/org.apache.maven/maven-core/pom.properties",
         "groupId=org.apache.maven\nartifactId=maven-core\nversion=3.8.7\n"}},
       {"maven-core", "3.8.7", "org.apache.maven", "pkg:maven/org.apache.maven/maven-core@3.8.7"}},
      {"underscores against hyphens",
       "error-prone-annotations.jar",
       {{"META-INF/maven/com.google.errorprone/error_prone_annotations/pom.properties",
         "groupId=com.google.errorprone\nartifactId=error_prone_annotations\nversion=2.18.0\n"}},
       {"error_prone_annotations", "2.18.0", "com.google.errorprone",
        "pkg:maven/com.google.errorprone/error_prone_annotations@2.18.0"}},
      {"the file name ends the artifact id",
       "sisu-inject.jar",
       {{"META-INF/maven/org.eclipse.sisu/org.eclipse.sisu.inject/pom.properties",
         "groupId=org.eclipse.sisu\nartifactId=org.eclipse.sisu.inject\nversion=0.3.4\n"}},
       {"org.eclipse.sisu.inject", "0.3.4", "org.eclipse.sisu", "pkg:maven/org.eclipse.sisu/org.eclipse.sisu.inject@0.3.4"}},
      {"a symbolic name with parameters names the archive",
       "spec.jar",
       {{"META-INF/MANIFEST.MF", "Bundle-SymbolicName: org.apache.geronimo.specs.annotation_1.3;singleton:=true\n"},
        {"META-INF/maven/org.apache.geronimo.specs/geronimo-annotation_1.3_spec/pom.properties",
         "groupId=org.apache.geronimo.specs\nartifactId=geronimo-annotation_1.3_spec\nversion=1.3\n"},
        {"META-INF/maven/x/org.apache.geronimo.specs.annotation/pom.properties",
         "groupId=x\nartifactId=org.apache.geronimo.specs.annotation\nversion=9\n"}},
       {"org.apache.geronimo.specs.annotation", "9", "x", "pkg:maven/x/org.apache.geronimo.specs.annotation@9"}},
      {"an automatic module name names the archive",
       "renamed.jar",
       {{"META-INF/MANIFEST.MF", "Automatic-Module-Name: com.example.widgets\n"},
        {"META-INF/maven/com.example/widgets/pom.properties",
         "groupId=com.example\nartifactId=widgets\nversion=2.1\n"}},
       {"widgets", "2.1", "com.example", "pkg:maven/com.example/widgets@2.1"}},
      {"another project's only record does not name the archive",
       "guice.jar",
       {{"META-INF/MANIFEST.MF", "Bundle-Name: guice\nBundle-Version: 4.2.3\n"},
        {"META-INF/maven/cglib/cglib/pom.properties", "groupId=cglib\nartifactId=cglib\nversion=3.3.0\n"}},
       {"guice", "4.2.3", "", "pkg:maven/guice@4.2.3"}},
      {"pom version 0 gives way to the manifest",
       "lib-9.9.jar",
       {{lib_properties, "groupId=g\nartifactId=lib\nversion=0\n"},
        {"META-INF/MANIFEST.MF", "Bundle-Version: 4.5\nBundle-Vendor: other\n"}},
       {"lib", "4.5", "g", "pkg:maven/g/lib@4.5"}},
      {"pom version 0 and manifest version 0 give way to the file name",
       "lib-9.9.jar",
       {{lib_properties, "groupId=g\nartifactId=lib\nversion=0\n"}, {"META-INF/MANIFEST.MF", "Bundle-Version: 0\n"}},
       {"lib", "9.9", "g", "pkg:maven/g/lib@9.9"}},
      {"pom version 0 and no manifest version give way to the file name",
       "lib-9.9.jar",
       {{lib_properties, "groupId=g\nartifactId=lib\nversion=0\n"}},
       {"lib", "9.9", "g", "pkg:maven/g/lib@9.9"}},
      {"record without version or group takes the descriptor's (its parent's)",
       "lib-9.9.jar",
       {{lib_properties, "artifactId=lib\n"},
        {"META-INF/maven/g/lib/pom.xml",
         "<project><parent><groupId>pg</groupId><version>3</version></parent><artifactId>lib</artifactId></project>"}},
       {"lib", "3", "pg", "pkg:maven/pg/lib@3"}},
      {"first match with a descriptor wins (foo first)",
       foo_bar,
       {{foo_properties, foo_props}, {foo_xml, POM_XML}, {foo_bar_properties, foo_bar_props}, {foo_bar_xml, POM_XML}},
       is_foo},
      {"first match with a descriptor wins (foo-bar first)",
       foo_bar,
       {{foo_bar_properties, foo_bar_props}, {foo_bar_xml, POM_XML}, {foo_properties, foo_props}, {foo_xml, POM_XML}},
       is_foo_bar},
      {"a match without a descriptor does not stop the search",
       foo_bar,
       {{foo_properties, foo_props}, {foo_bar_properties, foo_bar_props}, {foo_bar_xml, POM_XML}},
       is_foo_bar},
      {"no descriptor at all: the last match",
       foo_bar,
       {{foo_bar_properties, foo_bar_props}, {foo_properties, foo_props}},
       is_foo},
      {"a broken descriptor still stops the search",
       foo_bar,
       {{foo_properties, foo_props},
        {foo_xml, "<project>"},
        {foo_bar_properties, foo_bar_props},
        {foo_bar_xml, POM_XML}},
       is_foo},
      {"artifact id that is no prefix of the file name: nothing from the pom files",
       foo_bar,
       {{"META-INF/maven/g/baz/pom.properties", "groupId=g\nartifactId=baz\nversion=7\n"},
        {"META-INF/maven/g/baz/pom.xml", POM_XML}},
       {"foo-bar", "1.0", "", "pkg:maven/foo-bar@1.0"}},
      {"empty artifact id never matches",
       foo_bar,
       {{"META-INF/maven/g/x/pom.properties", "groupId=g\nversion=7\n"}},
       {"foo-bar", "1.0", "", "pkg:maven/foo-bar@1.0"}},
      {"a pom.properties group that is no group id is no namespace",
       "lib-1.0.jar",
       {{lib_properties, "groupId=${groupId}\nartifactId=lib\nversion=1.0\n"}},
       {"lib", "1.0", "${groupId}", "pkg:maven/lib@1.0"}},
      // A title many jars share ("Gradle") names none of them.
      {"a file named <artifact>-<version> beats a manifest title",
       "gradle-core-4.4.1.jar",
       {{"META-INF/MANIFEST.MF", "Implementation-Title: Gradle\nImplementation-Version: 4.4.1\n"}},
       {"gradle-core", "4.4.1", "", "pkg:maven/gradle-core@4.4.1"}},
      {"a name never keeps .jar", "README.jar", {}, {"README", "", "", "pkg:maven/README"}},
      {"a manifest title ending in .jar", "x.jar", {{"META-INF/MANIFEST.MF", "Implementation-Title: tool.jar\n"}},
       {"tool", "", "", "pkg:maven/tool"}},
      {"the archive's own pom.xml before the manifest",
       "foo.jar",
       {{"META-INF/MANIFEST.MF", "Implementation-Title: FooThing\nImplementation-Version: 9\n"},
        {"META-INF/maven/g.foo/foo/pom.xml",
         "<project><groupId>g.foo</groupId><artifactId>foo</artifactId><version>2.0</version></project>"}},
       {"foo", "2.0", "g.foo", "pkg:maven/g.foo/foo@2.0"}},
      {"its own pom.xml with group and version from the parent",
       "foo-core.jar",
       {{"META-INF/maven/g/foo-core/pom.xml",
         "<project><parent><groupId>pg</groupId><version>3.1</version></parent><artifactId>foo-core</artifactId>"
         "</project>"}},
       {"foo-core", "3.1", "pg", "pkg:maven/pg/foo-core@3.1"}},
      {"an unresolved version in its own pom.xml gives way to the manifest",
       "foo.jar",
       {{"META-INF/MANIFEST.MF", "Bundle-Version: 4.0\n"},
        {"META-INF/maven/g/foo/pom.xml",
         "<project><groupId>g</groupId><artifactId>foo</artifactId><version>${revision}</version></project>"}},
       {"foo", "4.0", "g", "pkg:maven/g/foo@4.0"}},
      {"another module's pom.xml does not name the archive",
       "foo-1.0.jar",
       {{"META-INF/maven/g/bar/pom.xml",
         "<project><groupId>g</groupId><artifactId>bar</artifactId><version>7</version></project>"}},
       {"foo", "1.0", "", "pkg:maven/foo@1.0"}},
  };
  ScratchDir dir;
  ParserLog log(dir.path() / "logs");
  int n = 0;
  for (const PrecedenceCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case gets its own folder, case1, case2 and so on. Many cases use the same member names,
    // and in a shared folder a later one would overwrite the files of an earlier one.
    JavaPackageInfoParser parser = parser_for(dir, "case" + std::to_string(++n), c.filename, c.members);
    EXPECT_EQ(parser.parse_package_info(), c.expected);
  }
}

// Adds to a precedence case the coordinates that are set on the parser from outside. An empty
// version in them means that it is not known and has to come from the archive.
struct IdentityCase {
  const char* label;
  std::string filename;
  MavenCoordinates identity;
  Members members;
  JavaPackageInfo expected;
};

TEST(JavaPackageInfoParser, TheDistributionsIdentityBeforeTheArchivesOwnPomAndManifest) {
  const MavenCoordinates logging{"org.apache.commons", "commons-logging", "1.2"};
  // Gives another name, version and vendor than the identity, so a field taken from the manifest
  // by mistake changes the result.
  const std::string logging_manifest = "Bundle-SymbolicName: org.apache.commons.logging\nBundle-Name: logging\n"
                                       "Bundle-Version: 1.2.0\nBundle-Vendor: The Apache Software Foundation\n";
  // The identity ranks below a matching pom.properties and above the archive's own pom.xml and the
  // manifest. An empty version is filled in that same order: for cdi-api the pom.xml gives "1.2"
  // and the manifest's "1.2.0.qualifier" is not used, and only without a pom.xml does the manifest
  // supply the version.
  const std::vector<IdentityCase> cases = {
      {"the identity before the manifest",
       "commons-logging-1.2.jar",
       logging,
       {{"META-INF/MANIFEST.MF", logging_manifest}},
       {"commons-logging", "1.2", "org.apache.commons", "pkg:maven/org.apache.commons/commons-logging@1.2"}},
      {"pom.properties naming the archive before the identity",
       "commons-logging-1.2.jar",
       logging,
       {{"META-INF/maven/commons-logging/commons-logging/pom.properties",
         "groupId=commons-logging\nartifactId=commons-logging\nversion=1.2\n"}},
       {"commons-logging", "1.2", "commons-logging", "pkg:maven/commons-logging/commons-logging@1.2"}},
      {"a placeholder version: the archive's own pom.xml gives it",
       "cdi-api.jar",
       {"javax.enterprise", "cdi-api", ""},
       {{"META-INF/MANIFEST.MF", "Bundle-Version: 1.2.0.qualifier\n"},
        {"META-INF/maven/javax.enterprise/cdi-api/pom.xml",
         "<project><groupId>javax.enterprise</groupId><artifactId>cdi-api</artifactId><version>1.2</version>"
         "</project>"}},
       {"cdi-api", "1.2", "javax.enterprise", "pkg:maven/javax.enterprise/cdi-api@1.2"}},
      {"a placeholder version and no pom.xml: the manifest gives it",
       "cdi-api.jar",
       {"javax.enterprise", "cdi-api", ""},
       {{"META-INF/MANIFEST.MF", "Bundle-Version: 1.2\n"}},
       {"cdi-api", "1.2", "javax.enterprise", "pkg:maven/javax.enterprise/cdi-api@1.2"}},
  };
  ScratchDir dir;
  ParserLog log(dir.path() / "logs");
  int n = 0;
  for (const IdentityCase& c : cases) {
    SCOPED_TRACE(c.label);
    JavaPackageInfoParser parser = parser_for(dir, "identity" + std::to_string(++n), c.filename, c.members);
    // Has to happen before parse_package_info, which works out the result from whatever identity
    // is set by then.
    parser.set_distribution_identity(c.identity);
    EXPECT_EQ(parser.parse_package_info(), c.expected);
  }
}

TEST(JavaPackageInfoParser, ChosenPomRecordsAreKept) {
  ScratchDir dir;
  ParserLog log(dir.path() / "logs");
  // The project has no group or version of its own, only those of its parent, and the dependency
  // refers to both by placeholder. The placeholders can only resolve once the parent's values have
  // been taken over.
  const std::string pom =
      "<project><parent><groupId>g</groupId><version>5</version></parent><artifactId>foo</artifactId>"
      "<dependencies><dependency><groupId>${project.groupId}</groupId><artifactId>dep</artifactId>"
      "<version>${project.version}</version></dependency></dependencies></project>";
  // The foo-bar record matches first but has no descriptor, so the search goes on to foo, which
  // has one. The foo record holds just an artifact id, so "5" and "g" in the result have to come
  // from the parent in the descriptor.
  JavaPackageInfoParser parser = parser_for(dir, "kept", "foo-bar-1.0.jar",
                                            {{"META-INF/maven/g/foo-bar/pom.properties", "artifactId=foo-bar\n"},
                                             {"META-INF/maven/g/foo/pom.properties", "artifactId=foo\n"},
                                             {"META-INF/maven/g/foo/pom.xml", pom}});
  // This call does the search and fills the two records read below, so it has to come before them.
  EXPECT_EQ(parser.get_package_info_from_pom_info(), (NameVersionSupplier{"foo", "5", "g"}));
  // ASSERT ends the test here if the record is empty. With EXPECT the test would go on to
  // dereference an empty optional, which is undefined behaviour.
  ASSERT_TRUE(parser.pom_properties_info().has_value());
  // The kept record names the place inside the archive, not the scratch file that was read.
  EXPECT_EQ(parser.pom_properties_info()->path, "/opt/foo-bar-1.0.jar/META-INF/maven/g/foo/pom.properties");
  EXPECT_EQ(parser.pom_properties_info()->artifact_id, "foo");
  ASSERT_TRUE(parser.pom_xml_info().has_value());
  EXPECT_EQ(parser.pom_xml_info()->path, "/opt/foo-bar-1.0.jar/META-INF/maven/g/foo/pom.xml");
  // The dependency's ${project.version} is the version the project took from its parent.
  EXPECT_EQ(parser.pom_xml_info()->dependencies, (std::vector<JavaPomDependency>{{"g", "dep", "5"}}));

  // A match without a descriptor keeps no project.
  JavaPackageInfoParser bare =
      parser_for(dir, "bare", "foo-1.jar", {{"META-INF/maven/g/foo/pom.properties", "artifactId=foo\n"}});
  // The version stays empty although the file is called foo-1.jar: this step reads the Maven files
  // only, and parse_package_info is what falls back to the file name.
  EXPECT_EQ(bare.get_package_info_from_pom_info(), (NameVersionSupplier{"foo", "", ""}));
  EXPECT_TRUE(bare.pom_properties_info().has_value());
  EXPECT_FALSE(bare.pom_xml_info().has_value());

  // No match keeps nothing.
  JavaPackageInfoParser other =
      parser_for(dir, "other", "bar-1.jar", {{"META-INF/maven/g/foo/pom.properties", "artifactId=foo\n"}});
  // The artifact id "foo" does not fit "bar-1.jar", so the only record present is turned down and
  // all fields stay empty.
  EXPECT_EQ(other.get_package_info_from_pom_info(), NameVersionSupplier{});
  EXPECT_FALSE(other.pom_properties_info().has_value());
  EXPECT_FALSE(other.pom_xml_info().has_value());
}

TEST(JavaPackageInfoParser, NoPomPropertiesIsLogged) {
  ExtractionDir dir;
  ParserLog log(dir.path() / "logs");
  JavaPackageInfoParser none = parser_for(dir, "none", "a-1.jar", {});
  // Having no Maven files is a normal outcome: the result is empty and the reason goes to the log.
  EXPECT_EQ(none.get_package_info_from_pom_info(), NameVersionSupplier{});
  // The message names the archive by its full path on disk, not by the bare file name that is also
  // handed to the parser.
  const std::string none_line =
      "] The file could not find properties. Exception file:" + (dir.path() / "a-1.jar").string() + ".\n";
  EXPECT_TRUE(log.contains(none_line)) << log.text();

  // A pom.properties member that vanished after extraction counts as none.
  const JavaMemberInfo gone = dir.member("gone/META-INF/maven/g/b/pom.properties");
  // Built directly instead of through parser_for, which would write the member to disk. The
  // pom.xml and manifest lists are empty and the callback yields no properties, so the vanished
  // member is the only input.
  JavaPackageInfoParser vanished((dir.path() / "b-1.jar").string(), "b-1.jar", {gone}, {}, {}, [] { return PropertiesMap{}; });
  EXPECT_EQ(vanished.get_package_info_from_pom_info(), NameVersionSupplier{});
  EXPECT_TRUE(
      log.contains("] The file could not find properties. Exception file:" + (dir.path() / "b-1.jar").string() + ".\n"))
      << log.text();
  // The vanished member is reported by its path inside the archive, in addition to the line about
  // the archive itself. Together they tell a lost file from an archive that had no pom.properties.
  EXPECT_TRUE(log.contains("] File not found. Real_path:" + gone.archive_path + ".\n")) << log.text();
}

}  // namespace
}  // namespace kavrin
