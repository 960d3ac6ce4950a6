/*
 * Pins down how a jar manifest becomes sections of key and value pairs, and how a name, a version
 * and a supplier are picked from them. Most tests run a table of labelled cases through one
 * function and compare the whole result, so a changed rule shows up under its label. The file
 * tests write manifests into a scratch folder, parse them by path and read the captured log for
 * the expected message. One of them also parses the same bytes from memory and demands equal
 * sections and equal log lines.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "collector/java/parser/java_manifest_parser.h"
#include "java_metadata_fixtures.h"

namespace kavrin {
namespace {

using test::ParserLog;
using test::ScratchDir;

// The label is printed through SCOPED_TRACE when a case fails, which is the only way to tell which
// row of the table broke.
struct TextCase {
  const char* label;
  std::string text;
  JavaManifest expected;
};

TEST(JavaManifestText, SectionsLinesAndContinuations) {
  // The expected result for four inputs that differ only in line ends, so LF, CR LF, CR and a mix
  // of them must all split into the same two sections.
  const JavaManifest two_sections = {{{"Manifest-Version", "1.0"}, {"Created-By", "Maven"}},
                                     {{"Name", "org/foo/"}, {"Implementation-Title", "foo"}}};
  const std::vector<TextCase> cases = {
      {"LF", "Manifest-Version: 1.0\nCreated-By: Maven\n\nName: org/foo/\nImplementation-Title: foo\n", two_sections},
      {"CR LF", "Manifest-Version: 1.0\r\nCreated-By: Maven\r\n\r\nName: org/foo/\r\nImplementation-Title: foo\r\n",
       two_sections},
      {"CR only", "Manifest-Version: 1.0\rCreated-By: Maven\r\rName: org/foo/\rImplementation-Title: foo\r",
       two_sections},
      {"mixed ends, no final end",
       "Manifest-Version: 1.0\r\nCreated-By: Maven\r\n\nName: org/foo/\rImplementation-Title: foo", two_sections},
      {"continuation lines join without a gap",
       "Implementation-Title: very-long-\n name-of\n   -the-archive  \nBundle-Name: x\n",
       {{{"Implementation-Title", "very-long-name-of-the-archive"}, {"Bundle-Name", "x"}}}},
      {"continuation over CR LF", "Class-Path: a.jar b\r\n .jar\r\n", {{{"Class-Path", "a.jar b.jar"}}}},
      {"continuation at a section start is ignored",
       " orphan\n\n lost\nA: 1\n\n again\nB: 2\n",
       {{{"A", "1"}}, {{"B", "2"}}}},
      {"continuation never reaches into the previous section", "A: 1\n\n more\n", {{{"A", "1"}}}},
      {"a blank-only line continues with nothing", "A: 1\n \nB: 2\n", {{{"A", "1"}, {"B", "2"}}}},
      {"runs of empty lines open no empty section", "\n\nA: 1\n\n\n\nB: 2\n\n\n", {{{"A", "1"}}, {{"B", "2"}}}},
      {"split at the first colon, both sides trimmed",
       "Url :  http://x:8080/a  \n\tTabbed:\tv\t\n",
       {{{"Url", "http://x:8080/a"}, {"Tabbed", "v"}}}},
      {"lines without a colon or with an empty key are ignored", "junk\n: value\n  : value\nA: 1\n", {{{"A", "1"}}}},
      {"an ignored line keeps the last key for continuations", "A: 1\njunk\n 2\n", {{{"A", "12"}}}},
      {"a repeated key replaces the earlier value", "A: 1\nB: 2\nA: 3\n", {{{"A", "3"}, {"B", "2"}}}},
      {"empty value is kept", "Name:\nA: 1\n", {{{"Name", ""}, {"A", "1"}}}},
      {"nothing", "", {}},
      {"UTF-8 text", "Bundle-Vendor: Société Générale\n", {{{"Bundle-Vendor", "Société Générale"}}}},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(parse_java_manifest_text(c.text), c.expected);
  }
}

// GoogleTest builds a new fixture for each test, so the files and log messages of one test are not
// mixed with those of another.
class JavaManifestFile : public testing::Test {
 protected:
  // Must stay declared before log_, because members are initialised in declaration order and log_
  // takes its folder from dir_. Destruction runs the other way round, so the log goes before the
  // folder that holds it.
  ScratchDir dir_;
  ParserLog log_{dir_.path() / "logs"};
};

TEST_F(JavaManifestFile, ReadsTheFileWithAnyLineEnds) {
  const std::string crlf = dir_.write("crlf/MANIFEST.MF", "Manifest-Version: 1.0\r\nBundle-Version: 2.1\r\n").string();
  const std::string cr = dir_.write("cr/MANIFEST.MF", "Manifest-Version: 1.0\rBundle-Version: 2.1\r").string();
  const JavaManifest expected = {{{"Manifest-Version", "1.0"}, {"Bundle-Version", "2.1"}}};
  EXPECT_EQ(parse_java_manifest(crlf), expected);
  EXPECT_EQ(parse_java_manifest(cr), expected);
  // Equal sections alone would not show a warning raised on the way, so the log is searched too.
  // It is also streamed into the failure message.
  EXPECT_EQ(log_.text().find("[WARNING]"), std::string::npos) << log_.text();
}

TEST_F(JavaManifestFile, MissingFileIsLoggedAndGivesNoSections) {
  // Nothing is written under this path, so neither the folder nor the file exists when the parser
  // looks for it.
  const std::string missing = (dir_.path() / "META-INF" / "MANIFEST.MF").string();
  EXPECT_TRUE(parse_java_manifest(missing).empty());
  // The pattern starts at the bracket that closes the log level, so the test fixes the text and
  // the path but not the level.
  EXPECT_TRUE(log_.contains("] File not found. Real_path:" + missing + ".\n")) << log_.text();
}

TEST_F(JavaManifestFile, NonUtf8ManifestGivesNoSectionsWithAWarning) {
  // \xE9 is é in Latin-1, but in UTF-8 it opens a three-byte sequence, and the "t" after it cannot
  // continue one. The expected result is empty although the first and last lines are plain ASCII:
  // one bad byte discards the whole manifest, not just its own line.
  const std::string latin1 =
      dir_.write("MANIFEST.MF", "Manifest-Version: 1.0\nBundle-Vendor: Soci\xE9t\xE9\nBundle-Version: 1\n").string();
  EXPECT_TRUE(parse_java_manifest(latin1).empty());
  EXPECT_TRUE(log_.contains("[WARNING] Manifest file encoding error. Invalid file:" + latin1)) << log_.text();
}

TEST_F(JavaManifestFile, UnreadableManifestGivesNoSections) {
  // Writing a file x below MANIFEST.MF makes MANIFEST.MF itself a folder. The path therefore
  // exists but cannot be read as a file, which must give a different message from a missing one.
  const std::string folder = dir_.write("as_dir/MANIFEST.MF/x", "").parent_path().string();
  EXPECT_TRUE(parse_java_manifest(folder).empty());
  EXPECT_TRUE(log_.contains("[WARNING] Manifest file could not be read. Invalid file:" + folder)) << log_.text();
}

// A manifest read into memory gives what its extracted file gave, log lines included.
TEST_F(JavaManifestFile, ManifestInMemoryGivesWhatItsFileGave) {
  // The three inputs cover a manifest with a continuation line, one that fails the encoding check
  // and an empty one. The two ways of reading must agree on failures as well as on results.
  for (const std::string& bytes : {std::string("Manifest-Version: 1.0\r\nBundle-Version: 2.1\r\n Continued\r\n"),
                                   std::string("Manifest-Version: 1.0\nBundle-Vendor: Soci\xE9t\xE9\n"), std::string()}) {
    SCOPED_TRACE(bytes);
    const std::string path = dir_.write("on_disk/MANIFEST.MF", bytes).string();
    // The log text keeps growing during the test, so its length before a call marks where the
    // lines of that call begin.
    const std::size_t logged = log_.text().size();
    const JavaManifest from_file = parse_java_manifest(JavaMemberInfo{path, "a.jar/META-INF/MANIFEST.MF", 0});
    std::string file_lines = log_.text().substr(logged);
    // With the file gone, the second parse can only succeed by using the bytes it is handed. If
    // the file stayed, a parser that ignored them and read the disk would still pass.
    std::filesystem::remove(path);
    const std::size_t before_memory = log_.text().size();
    const JavaManifest from_memory = parse_java_manifest(
        JavaMemberInfo{path, "a.jar/META-INF/MANIFEST.MF", 0, std::make_shared<const std::string>(bytes)});
    std::string memory_lines = log_.text().substr(before_memory);
    EXPECT_EQ(from_memory, from_file);
    // The log lines, without their time stamps.
    const auto texts = [](const std::string& lines) {
      std::vector<std::string> kept;
      // Without a final newline, end is npos: substr then takes the rest of the text, and at moves
      // to the size so that the loop ends.
      for (std::size_t at = 0; at < lines.size();) {
        const std::size_t end = lines.find('\n', at);
        const std::string line = lines.substr(at, end - at);
        // "[time] [LEVEL] text": keep what follows the time stamp.
        const std::size_t level = line.find("] [");
        // Adding 2 skips the "] " that closes the time stamp and keeps the bracket of the level,
        // so "[time] [WARNING] text" becomes "[WARNING] text". A line without that pattern is kept
        // whole.
        kept.push_back(level == std::string::npos ? line : line.substr(level + 2));
        at = end == std::string::npos ? lines.size() : end + 1;
      }
      return kept;
    };
    EXPECT_EQ(texts(memory_lines), texts(file_lines));
  }
  // Two empty lists of log lines would also compare equal, so this makes sure that the badly
  // encoded input did log its warning.
  EXPECT_TRUE(log_.contains("[WARNING] Manifest file encoding error. Invalid file:")) << log_.text();
}

struct NameCase {
  const char* label;
  JavaManifest sections;
  PropertiesMap plugin_properties;
  std::string file_name;
  std::string expected;
};

TEST(JavaManifestName, RulesInOrder) {
  // The key "empty" separates a reference that resolves to an empty value, which ends the search
  // with "", from an unknown one such as "%nothing", which goes on to the key list and comes back
  // as written.
  const PropertiesMap plugin = {{"pluginName", "Core Tools"}, {"empty", ""}};
  const std::string eclipse = "org.eclipse.core.runtime_3.7.0.v20110110.jar";
  // The cases fix this order: a %reference in the main section, the symbolic name if the Maven
  // bundle plugin made the manifest, the Eclipse-style file name, then the key list. For
  // "org.foo.bar" the second rule gives "bar" even with an Eclipse file name, and the third cuts
  // "org.eclipse.core.runtime_3.7.0.v20110110.jar" at the underscore. In the key list the first
  // key present decides: a Name of "org/foo/" is rejected as a path, and Implementation-Title is
  // not tried after it.
  const std::vector<NameCase> cases = {
      {"no sections", {}, plugin, eclipse, ""},
      {"%reference resolved", {{{"Bundle-Name", "%pluginName"}}}, plugin, "x.jar", "Core Tools"},
      {"all leading % stripped", {{{"Bundle-Name", "%%%pluginName"}}}, plugin, "x.jar", "Core Tools"},
      {"reference beats the eclipse file name", {{{"Bundle-Name", "%pluginName"}}}, plugin, eclipse, "Core Tools"},
      {"reference to an empty value",
       {{{"Bundle-Name", "%empty"}, {"Implementation-Title", "t"}}},
       plugin,
       "x.jar",
       ""},
      {"unresolved reference falls through to the key list",
       {{{"Bundle-Name", "%nothing"}}},
       plugin,
       "x.jar",
       "%nothing"},
      {"reference only from the main section",
       {{{"Implementation-Title", "main"}}, {{"Bundle-Name", "%pluginName"}}},
       plugin,
       "x.jar",
       "main"},
      {"bundle plugin: text after the last dot",
       {{{"Created-By", "Apache Maven Bundle Plugin 5.1.1"},
         {"Bundle-SymbolicName", "org.foo.bar"},
         {"Bundle-Name", "B"}}},
       plugin,
       eclipse,
       "bar"},
      {"bundle plugin: the parameters are no part of the name",
       {{{"Created-By", "Apache Maven Bundle Plugin"},
         {"Bundle-SymbolicName", "org.apache.geronimo.specs.geronimo-annotation_1.3_spec;singleton=true"}}},
       plugin,
       "x.jar",
       "3_spec"},
      {"bundle plugin: symbolic name without a dot",
       {{{"Created-By", "Apache Maven Bundle Plugin"}, {"Bundle-SymbolicName", "bar"}}},
       plugin,
       "x.jar",
       "bar"},
      {"bundle plugin with an empty symbolic name falls through",
       {{{"Created-By", "Apache Maven Bundle Plugin"}, {"Bundle-SymbolicName", ""}, {"Bundle-Name", "B"}}},
       plugin,
       "x.jar",
       "B"},
      {"other Created-By ignores the symbolic name",
       {{{"Created-By", "Bnd-6.3"}, {"Bundle-SymbolicName", "org.foo.bar"}, {"Bundle-Name", "B"}}},
       plugin,
       "x.jar",
       "B"},
      {"eclipse file name",
       {{{"Manifest-Version", "1.0"}, {"Bundle-Name", "Core Runtime"}}},
       plugin,
       eclipse,
       "org.eclipse.core.runtime"},
      {"javax. file name without _ keeps the whole name",
       {{{"Manifest-Version", "1.0"}}},
       plugin,
       "javax.servlet.jar",
       "javax.servlet.jar"},
      {"com.sun. anywhere in the name",
       {{{"Manifest-Version", "1.0"}}},
       plugin,
       "lib-com.sun.xml_2.2.jar",
       "lib-com.sun.xml"},
      {"Name first even when others follow",
       {{{"Name", "n"}, {"Bundle-Name", "b"}, {"Implementation-Title", "t"}}},
       plugin,
       "x.jar",
       "n"},
      {"Short-Name before Extension-Name",
       {{{"Short-Name", "s"}, {"Extension-Name", "e"}, {"Implementation-Title", "t"}}},
       plugin,
       "x.jar",
       "s"},
      {"Implementation-Title last", {{{"Implementation-Title", "t"}}}, plugin, "x.jar", "t"},
      {"first present key wins even when empty",
       {{{"Name", ""}, {"Implementation-Title", "foo"}}},
       plugin,
       "x.jar",
       ""},
      {"a path is no name", {{{"Name", "org/foo/"}, {"Implementation-Title", "foo"}}}, plugin, "x.jar", ""},
      {"a class is no name", {{{"Bundle-Name", "Main.class"}}}, plugin, "x.jar", ""},
      {"an xml file is no name", {{{"Extension-Name", "beans.xml"}}}, plugin, "x.jar", ""},
      {"no key at all", {{{"Manifest-Version", "1.0"}}}, plugin, "x.jar", ""},
      {"keys of later sections are not read",
       {{{"Manifest-Version", "1.0"}}, {{"Name", "later"}}},
       plugin,
       "x.jar",
       ""},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(parse_name_from_manifest(c.sections, c.plugin_properties, c.file_name), c.expected);
  }
}

// Shared by the version and the supplier tests, which both need just the sections and one expected
// string.
struct ValueCase {
  const char* label;
  JavaManifest sections;
  std::string expected;
};

TEST(JavaManifestVersion, FirstPresentKeyOfEachSection) {
  // Unlike the name, the version is looked for in later sections too. A key that is present but
  // empty still settles its own section: with an empty Bundle-Version, the Implementation-Version
  // "2" beside it is passed over and the next section gives "3".
  const std::vector<ValueCase> cases = {
      {"quotes removed", {{{"Implementation-Version", "'1.0'"}}}, "1.0"},
      {"Bundle-Version first", {{{"Implementation-Version", "2"}, {"Bundle-Version", "1"}}}, "1"},
      {"Specification-Version before Plugin-Version", {{{"Plugin-Version", "4"}, {"Specification-Version", "3"}}}, "3"},
      {"Plugin-Version alone", {{{"Plugin-Version", "4"}}}, "4"},
      {"an empty first key gives nothing for its section",
       {{{"Bundle-Version", ""}, {"Implementation-Version", "2"}}, {{"Specification-Version", "3"}}},
       "3"},
      {"later sections are read",
       {{{"Manifest-Version", "1.0"}}, {{"Name", "a/"}, {"Implementation-Version", "5"}}},
       "5"},
      {"Manifest-Version is no version", {{{"Manifest-Version", "1.0"}}}, ""},
      {"no sections", {}, ""},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(parse_version_from_manifest(c.sections), c.expected);
  }
}

TEST(JavaManifestSupplier, FirstPresentKeyOfEachSectionAndReferences) {
  const PropertiesMap plugin = {{"providerName", "Eclipse.org"}};
  // Sections are walked as for the version, and a value with leading % signs is then looked up in
  // the plugin properties. "%%providerName" loses both signs and becomes "Eclipse.org", while
  // "%vendor" has no entry and is kept with its sign.
  const std::vector<ValueCase> cases = {
      // The JDK, the build tool and the build user supply nothing.
      {"Created-By is no supplier", {{{"Created-By", "1.8.0_292 (Oracle Corporation)"}}}, ""},
      {"neither are Built-By and Build-Jdk",
       {{{"Created-By", "Maven JAR Plugin 3.3.0"}, {"Built-By", "jenkins"}, {"Build-Jdk", "17.0.2"}}}, ""},
      {"Implementation-Vendor-Id first",
       {{{"Specification-Vendor", "s"},
         {"Created-By", "c"},
         {"Built-By", "b"},
         {"Bundle-Vendor", "v"},
         {"Implementation-Vendor-Id", "org.apache"}}},
       "org.apache"},
      {"Bundle-Vendor whatever the build user", {{{"Built-By", "jenkins"}, {"Bundle-Vendor", "Apache"}}}, "Apache"},
      {"Bundle-Vendor before Specification-Vendor", {{{"Specification-Vendor", "Sun"}, {"Bundle-Vendor", "Apache"}}},
       "Apache"},
      {"Specification-Vendor last", {{{"Specification-Vendor", "Sun"}}}, "Sun"},
      {"%reference resolved", {{{"Bundle-Vendor", "%providerName"}}}, "Eclipse.org"},
      {"%%reference resolved", {{{"Bundle-Vendor", "%%providerName"}}}, "Eclipse.org"},
      {"unknown reference kept", {{{"Bundle-Vendor", "%vendor"}}}, "%vendor"},
      {"an empty first key gives nothing for its section",
       {{{"Bundle-Vendor", ""}, {"Specification-Vendor", "Maven"}}, {{"Specification-Vendor", "later"}}},
       "later"},
      {"nothing", {{{"Manifest-Version", "1.0"}}}, ""},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(parse_supplier_from_manifest(c.sections, plugin), c.expected);
  }
}

}  // namespace
}  // namespace kavrin
