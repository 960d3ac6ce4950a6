/*
 * Builds small jars, wars, zips and tars in scratch folders, runs the Java, zip and tar archive
 * parsers on them, and checks the records, relationships, log lines and failures that come out.
 * The fixture compiles its native libraries and Java classes once for the suite, and the tests
 * pack those bytes into archives of their own. Rule lists, categories, package owners and the
 * failure list are process-wide state, so SetUp resets them and TearDown does so again. Messages
 * are compared as text, so rewording one in the parsers means changing it here as well.
 */
#include "collector/java/parser/archive_parser.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "archive_fixtures.h"
#include "collector/archive/check_decompress_tool.h"
#include "collector/compatibility/judge_compatibility_util.h"
#include "collector/os/package_owners.h"
#include "collector/java/classfile/java_class_parser.h"
#include "collector/java/parser/java_shared_object_parser.h"
#include "collector/profile/profile_files.h"
#include "collector/profile/scan_rule.h"
#include "collector/util/category_util.h"
#include "format/kavrin_json/exception_infos.h"
#include "format/kavrin_json/identifiers.h"
#include "native_library_fixtures.h"

namespace kavrin {
namespace {

namespace fs = std::filesystem;
using test::EnvGuard;
using test::LogCapture;
using test::make_raw_zip;
using test::make_tar;
using test::make_zip;
using test::mode_of;
using test::RawZipEntry;
using test::ScratchDir;
using test::TarEntry;
using test::ZipEntry;
using testing_native::build_library;
using testing_native::JNI_SOURCE;
using testing_native::registering_source;
using testing_native::Target;
using Architecture = ComponentMetadataElementArchitectureEnum;
using Compatibility = ComponentMetadataElementCompatibilityEnum;

// A zip's bytes, for nesting into another archive.
std::string zip_bytes(const std::vector<ZipEntry>& entries) {
  // The archive has to exist as a file for make_zip, so it is written to a scratch folder and read
  // back. The return expression reads the bytes while scratch is still in scope.
  ScratchDir scratch;
  const fs::path path = scratch.path() / "a.zip";
  make_zip(path, entries);
  return test::read_file(path);
}

// A tar's bytes, made in the same way as a zip's. The filter is a libarchive constant such as
// ARCHIVE_FILTER_GZIP or ARCHIVE_FILTER_NONE; the scratch name stays a.tar whichever is used, and
// the caller picks a fitting name when it stores the bytes.
std::string tar_bytes(const std::vector<TarEntry>& entries, int filter) {
  ScratchDir scratch;
  const fs::path path = scratch.path() / "a.tar";
  make_tar(path, entries, filter);
  return test::read_file(path);
}

// A jar nested `depth` times: c1.jar holds c2.jar ... holds c<depth>.jar.
std::string jar_chain(int from, int depth) {
  // The jar being built is number `from`, and the recursion ends when `from` reaches `depth`. So
  // jar_chain(1, 1) is a jar with nothing but a manifest, and jar_chain(2, 6) is c2.jar with
  // c3.jar to c6.jar inside one another. The outermost jar's name is not in the bytes; the caller
  // gives it.
  std::vector<ZipEntry> entries{{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}};
  if (from < depth) entries.push_back({"c" + std::to_string(from + 1) + ".jar", jar_chain(from + 1, depth)});
  return zip_bytes(entries);
}

// Keeps the order of the records, so a comparison with the returned list also checks that members
// are reported before the archive that holds them.
std::vector<std::string> paths_of(const ArchiveParseResult& result) {
  std::vector<std::string> paths;
  for (const SoftwareComponentPtr& record : result.packages) paths.push_back(record->file.location.path);
  return paths;
}

// Shared ground for the tests: libraries and classes built once and kept in static members, and
// per-test state in dir_ with the archives under "scan", the extraction root under tmp() and the
// output under out(). The parse helpers also check that no extraction folder is left behind.
class ArchiveParserTest : public testing_native::SuiteLibraries {
 public:  // the helpers are used from lambdas in case tables too
  // Googletest runs this once, before the first test of the suite. The results go into static
  // members because no fixture object exists yet.
  static void SetUpTestSuite() {
    // Each library gets a folder of its own below the suite's folder, as several share the file
    // names libjni.so and libreg.so.
    const fs::path root = suite_dir();
    x86_ = build_library(root / "x86", "libjni.so", JNI_SOURCE, Target::X86_64);
    arm_ = build_library(root / "arm", "libjni.so", JNI_SOURCE, Target::AARCH64);
    x86_stripped_ = build_library(root / "x86s", "libjni.so", JNI_SOURCE, Target::X86_64, true);
    arm32_ = build_library(root / "arm32", "libjni.so", JNI_SOURCE, Target::ARM32);
    // Two libraries registering natives: one names com.example.Native, the
    // other only a class this archive does not hold.
    onload_ = build_library(root / "onload", "libreg.so", registering_source("com/example/Native"), Target::AARCH64,
                            true);
    onload_x86_ = build_library(root / "onload86", "libreg.so", registering_source("com/example/Native"),
                                Target::X86_64, true);
    onload_other_ = build_library(root / "onload_other", "libreg.so", registering_source("org/other/Native"),
                                  Target::AARCH64, true);
    const fs::path src = root / "java/com/example";
    // One native method and one ordinary method. Two tests search the compiled class for the bytes
    // "plain" and change the first letter to damage it, so that method name has to stay. Expected
    // reasons also spell out com.example.Native.sum(int,int).
    test::write_file(src / "Native.java",
                     "package com.example;\npublic class Native {\n"
                     "  public native int sum(int a, int b);\n  public int plain() { return 1; }\n}\n");
    // The counterpart without native methods: an archive holding just this class must get no
    // native function info file.
    test::write_file(src / "Plain.java", "package com.example;\npublic class Plain {\n  int f() { return 2; }\n}\n");
    // The package and class name matter here, not the body: the tests expect the native methods of
    // exactly this class to be set aside as loading only on macOS or Windows, even when the
    // archive bundles no library.
    test::write_file(root / "java/org/apache/log4j/nt/NTEventLogAppender.java",
                     "package org.apache.log4j.nt;\npublic class NTEventLogAppender {\n"
                     "  private native int registerEventSource(String server, String source);\n}\n");
    // System.loadLibrary("reg") stands for libreg.so on Linux, which is the file name given to the
    // registering libraries above. The cases about a library loaded by name depend on the two
    // agreeing.
    test::write_file(src / "Loader.java",
                     "package com.example;\npublic class Loader {\n  static { System.loadLibrary(\"reg\"); }\n}\n");
    // A single javac run compiles the four sources, so a JDK has to be on the PATH. With -d the
    // classes land in folders that follow their packages, which is where the reads below look for
    // them.
    const ProcessResult javac =
        run_process({"javac", "-d", (root / "classes").string(), (src / "Native.java").string(),
                     (src / "Plain.java").string(), (src / "Loader.java").string(),
                     (root / "java/org/apache/log4j/nt/NTEventLogAppender.java").string()},
                    {std::chrono::minutes(3), std::nullopt});
    // A failed ASSERT leaves this function at once, so the class files are not read when they were
    // not built. The compiler's own error output is the message.
    ASSERT_TRUE(javac.ok()) << javac.err;
    native_class_ = test::read_file(root / "classes/com/example/Native.class");
    plain_class_ = test::read_file(root / "classes/com/example/Plain.class");
    loader_class_ = test::read_file(root / "classes/com/example/Loader.class");
    nt_class_ = test::read_file(root / "classes/org/apache/log4j/nt/NTEventLogAppender.class");
    // The method texts come from the class parser itself. Tests that compare the info file line by
    // line build their expectation from them and need no copy of the parser's format.
    native_methods_ = JavaClassParser::parse_java_class_file((root / "classes/com/example/Native.class").string())
                          .native_methods;
  }

  // Gives each test the same blank state, whatever ran before it in the process.
  void SetUp() override {
    JudgeCompatibilityUtil::reset();
    // Each emplace() puts in a default-constructed rule set, so no list decides a verdict unless a
    // test adds an entry. The tests that do so write through ->build_in, which needs the rule set
    // to be there already.
    JudgeCompatibilityUtil::JAVA_WHITELIST_RULES.emplace();
    JudgeCompatibilityUtil::JAVA_BLACKLIST_RULES.emplace();
    JudgeCompatibilityUtil::JAVA_REPLACEABLE_RULES.emplace();
    ExceptionInfos::reset();
    CategoryUtil::reset();
    // Stands for the scanned directory and is handed to each parser as the parent. Its id,
    // "directory-id", is what the tests look for as the parent of top-level records.
    dir_pkg_ = std::make_shared<SoftwareComponent>();
    dir_pkg_->name = dir_.path().string();
    dir_pkg_->file.type = FileTypeEnum::DIRECTORY;
    dir_pkg_->found_by = "directory";
    dir_pkg_->id = "directory-id";
    // Nothing of this machine's packages decides; a test owns what it needs.
    PackageOwners::set_sources({dir_.path() / "dpkg"});
  }
  // Undoes the process-wide settings, so the rules, middleware list and package sources of one
  // test do not reach a later suite in the same program.
  void TearDown() override {
    JudgeCompatibilityUtil::reset();
    CategoryUtil::reset();
    ExceptionInfos::reset();
    PackageOwners::reset();
  }

  // A scratch dpkg database in which each package, of the given
  // architecture, installed the given paths.
  void own(const std::vector<std::tuple<std::string, std::string, std::vector<fs::path>>>& packages) const {
    // Collects the stanzas of all packages first, because dpkg keeps them together in one status
    // file, while the installed paths go to one list file per package. Call it once per test with
    // every package that test needs.
    std::string status;
    for (const auto& [name, architecture, paths] : packages) {
      // For {"libjni-jni", "amd64", ...} this gives a stanza from "Package: libjni-jni" to
      // "Version: 1.0-1". The empty line behind it ends the stanza, as the Debian control format
      // requires.
      status += "Package: " + name + "\nStatus: install ok installed\nArchitecture: " + architecture +
                "\nVersion: 1.0-1\n\n";
      // The paths are only written down as text, one per line. They need not exist yet, so a test
      // may declare an owner for a jar that it creates later.
      std::string list;
      for (const fs::path& path : paths) list += path.string() + "\n";
      test::write_file(dir_.path() / "dpkg/info" / (name + ".list"), list);
    }
    test::write_file(dir_.path() / "dpkg/status", status);
    // The same folder SetUp named, set again now that the database has been written.
    PackageOwners::set_sources({dir_.path() / "dpkg"});
  }

  // Built from tmp_name_ on each call, so a test can change the depth of the extraction root,
  // provided it does so before it parses.
  fs::path tmp() const { return dir_.path() / tmp_name_; }
  fs::path out() const { return dir_.path() / "report"; }

  // Stores an archive below "scan" and returns its path. The name may contain folders, as in
  // "jdk1/lib/jrt-fs.jar", which lets two archives share a file name.
  fs::path put(const std::string& name, const std::string& bytes) const { return dir_.write("scan/" + name, bytes); }

  // Parses a jar or war as one found on disk. That means nesting level 1, where the zip and tar
  // helpers below start at 0. Without a dictionary no library on disk implements any native
  // method; the default argument lives until the call has finished, so it outlives the parser.
  ArchiveParseResult parse_jar(const fs::path& file, const SoNativeDic& dic = {}) {
    JavaArchiveParser parser(file.string(), file.string(), 1, dir_pkg_, tmp(), out(), dic);
    ArchiveParseResult result = parser.parse();
    // Checked while the parser is still alive: the extraction folders must be gone when parse()
    // returns, not only once the parser is destroyed.
    expect_temp_root_empty();
    return result;
  }
  // Parses a zip that merely wraps Java archives. It starts at level 0 because the wrapper takes
  // no level of its own, so a jar inside it is treated like a jar lying on disk.
  ArchiveParseResult parse_zip(const fs::path& file) {
    ZipWrappedJavaArchiveParser parser(file.string(), file.string(), 0, dir_pkg_, tmp(), out(), dic_);
    ArchiveParseResult result = parser.parse();
    expect_temp_root_empty();
    return result;
  }
  // The tar counterpart of parse_zip(), with the same level 0 and the same empty library
  // dictionary. It takes plain and gzip-compressed tars alike.
  ArchiveParseResult parse_tar(const fs::path& file) {
    TarWrappedJavaArchiveParser parser(file.string(), file.string(), 0, dir_pkg_, tmp(), out(), dic_);
    ArchiveParseResult result = parser.parse();
    expect_temp_root_empty();
    return result;
  }
  // Every extraction folder is gone once its archive is done.
  void expect_temp_root_empty() const {
    // A root that was never created counts as empty, since an archive may be refused before
    // anything is extracted.
    if (!fs::exists(tmp())) return;
    // The message names the first leftover entry. Googletest evaluates the streamed part only when
    // the check fails, so the iterator is not dereferenced on an empty folder.
    EXPECT_TRUE(fs::is_empty(tmp())) << fs::directory_iterator(tmp())->path();
  }

  // Filled in SetUpTestSuite() and only read afterwards. A test that needs a library in some other
  // place copies it there or packs its bytes into an archive.
  static inline fs::path x86_, arm_, x86_stripped_, arm32_, onload_, onload_x86_, onload_other_;
  static inline std::string native_class_, plain_class_, loader_class_, nt_class_;
  // The native methods of com.example.Native in the parser's own wording. Tests assert that the
  // list is not empty before they rely on it, as an empty one would make their loops prove
  // nothing.
  static inline std::vector<std::string> native_methods_;
  // Declared before the other per-test members, so it is destroyed after them.
  ScratchDir dir_;
  std::string tmp_name_ = "tmp";  // the temporary root, below dir_
  // Puts each test under a UTF-8 locale; one of them stores a member whose name is made of Chinese
  // characters.
  EnvGuard locale_{"LC_ALL", "C.UTF-8"};
  // Stays empty: the wrapper helpers pass it on where no library on disk is to be found.
  SoNativeDic dic_;
  SoftwareComponentPtr dir_pkg_;
};

// ---------------------------------------------------------------- records and relationships

TEST_F(ArchiveParserTest, WarWithTwoLibrariesGivesThemBeforeItselfAndThreeRelationships) {
  // Built once: zip entries carry the time they were made, so a second build
  // may differ in its CRC-32.
  const std::string a_bytes = jar_chain(1, 1);
  // Only the bytes of a.jar are kept in a variable, because only its CRC-32 is checked further
  // down. b.jar can be built in place.
  const fs::path war = put("app.war", zip_bytes({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"},
                                                 {"WEB-INF/lib/a.jar", a_bytes},
                                                 {"WEB-INF/lib/b.jar", jar_chain(1, 1)}}));
  const ArchiveParseResult result = parse_jar(war);
  const std::string w = war.string();
  // Members come first, in the order they have in the archive, and the war comes last. This is an
  // ASSERT because the lines below pick records by index.
  ASSERT_EQ(paths_of(result), (std::vector<std::string>{w + "/WEB-INF/lib/a.jar", w + "/WEB-INF/lib/b.jar", w}));
  const SoftwareComponent& own = *result.packages[2];
  const SoftwareComponent& a = *result.packages[0];
  // The relationships run in a different order from the records: the war's own link to the
  // directory is first, then one link per member. Relationship i + 1 therefore belongs to record
  // i.
  ASSERT_EQ(result.relationships.size(), 3u);
  EXPECT_EQ(result.relationships[0].parent, "directory-id");
  EXPECT_EQ(result.relationships[0].child, own.id);
  EXPECT_EQ(result.relationships[1].parent, own.id);
  EXPECT_EQ(result.relationships[1].child, a.id);
  EXPECT_EQ(result.relationships[2].parent, own.id);
  EXPECT_EQ(result.relationships[2].child, result.packages[1]->id);
  // No middleware list is set in this test, so everything falls into the category for Java
  // applications.
  for (const auto& relationship : result.relationships) {
    EXPECT_EQ(relationship.relationship_type, RelationshipTypeEnum::CONTAINS);
    EXPECT_EQ(relationship.category, CategoryEnum::APP_JAVA);
  }

  // The record of the war itself.
  EXPECT_EQ(own.metadata_type, ComponentMetadataTypeEnum::JAVA_WAR);
  EXPECT_EQ(a.metadata_type, ComponentMetadataTypeEnum::JAVA_JAR);
  EXPECT_EQ(own.found_by, "java-archive");
  // The war holds no native library, so there is no architecture to report. That does not count
  // against it, as the verdict on the next line shows.
  EXPECT_EQ(own.architecture, Architecture::UNKNOWN);
  EXPECT_EQ(own.compatibility, Compatibility::FULLY_COMPATIBLE);
  EXPECT_EQ(own.file.type, FileTypeEnum::ARCHIVE);
  // A file on disk is identified by the SHA-1 of its path alone. Members need more than that,
  // because one archive can hold the same name twice.
  EXPECT_EQ(own.file.location.id, gen_path_sha1(w));
  ASSERT_TRUE(own.file.file_metadata);
  // The checksum and the size are those of the war file as it lies on disk.
  EXPECT_EQ(own.file.file_metadata->check_sum.value, gen_file_sha256(war));
  EXPECT_EQ(own.file.file_metadata->size, static_cast<std::int64_t>(fs::file_size(war)));
  // No native method was found, so no info file was written and the path stays empty.
  EXPECT_EQ(own.native_method_path, "");
  // A member's location id carries its CRC-32.
  EXPECT_EQ(a.file.location.id, gen_path_sha1(w + "/WEB-INF/lib/a.jar/" + std::to_string(test::crc32_of(a_bytes))));
}

// A wrapper gets no record of its own, so its members hang directly from whatever the wrapper lies
// in: the scanned directory, or an installation the folder belongs to.
TEST_F(ArchiveParserTest, ZipOnDiskHangsItsJarFromTheDirectoryOrTheInstallation) {
  // Main.class lies directly in the wrapper. It is expected to give no record and no parse, only
  // an information line in the log.
  const fs::path zip = put("bundle.zip", zip_bytes({{"x.jar", jar_chain(1, 1)}, {"Main.class", plain_class_}}));
  {
    // The capture lives in this inner block, so it covers just the first of the two parses.
    LogCapture log(dir_.path() / "logs");
    const ArchiveParseResult result = parse_zip(zip);
    ASSERT_EQ(paths_of(result), std::vector<std::string>{zip.string() + "/x.jar"});
    ASSERT_EQ(result.relationships.size(), 1u);
    EXPECT_EQ(result.relationships[0].parent, "directory-id");
    EXPECT_EQ(result.packages[0]->category, CategoryEnum::APP_JAVA);
    EXPECT_TRUE(
        log.has_line_ending("[INFO] The class file in the package is not parsed. " + zip.string() + "/Main.class"))
        << log.text();
  }
  // Declares the folder "scan" to be a middleware installation with the id "tomcat-id". The same
  // zip is then parsed again: the parent changes from "directory-id" to that id, and the category
  // changes for the relationship as well as for the jar's record.
  CategoryUtil::set_middleware_list({{(dir_.path() / "scan").string(), "tomcat-id"}});
  const ArchiveParseResult result = parse_zip(zip);
  ASSERT_EQ(result.relationships.size(), 1u);
  EXPECT_EQ(result.relationships[0].parent, "tomcat-id");
  EXPECT_EQ(result.relationships[0].category, CategoryEnum::MIDDLEWARE);
  EXPECT_EQ(result.packages[0]->category, CategoryEnum::MIDDLEWARE);
}

TEST_F(ArchiveParserTest, NestingDepthDecidesHowFarArchivesAreOpened) {
  // Each case is run by a lambda that takes the fixture as its argument. The table therefore needs
  // no captures, but the helpers have to be public.
  struct Case {
    std::string name;
    std::function<ArchiveParseResult(ArchiveParserTest&)> run;
    std::size_t records;
    std::string cut = "";  // the archive named in the failure list, none when empty
  };
  // Six jars parsed from disk give five records, c1 to c5, with c6 cut off. The same six in a zip
  // give six, because the wrapper starts one level lower, and only a seventh jar is cut.
  const std::vector<Case> cases{
      // Levels 1 to 5 from disk; the fifth is recorded, not opened.
      {"six jars from disk", [](ArchiveParserTest& t) { return t.parse_jar(t.put("c1.jar", jar_chain(1, 6))); }, 5,
       "/c5.jar/c6.jar"},
      // A wrapper on disk starts at level 0.
      {"six jars in a zip",
       [](ArchiveParserTest& t) { return t.parse_zip(t.put("w.zip", zip_bytes({{"c1.jar", jar_chain(1, 6)}}))); }, 6},
      {"seven jars in a zip",
       [](ArchiveParserTest& t) { return t.parse_zip(t.put("w.zip", zip_bytes({{"c1.jar", jar_chain(1, 7)}}))); }, 6,
       "/c6.jar/c7.jar"},
      // A zip between two jars keeps the outer level, so one more jar is seen.
      {"jar in zip in jar",
       [](ArchiveParserTest& t) {
         // Plain nesting of c1.jar to c6.jar would lose the sixth. Here z.zip stands between
         // c1.jar and c2.jar without using up a level, so all six are recorded and nothing is cut.
         // The zip itself gives no record.
         return t.parse_jar(t.put("c1.jar", zip_bytes({{"z.zip", zip_bytes({{"c2.jar", jar_chain(2, 6)}})}})));
       },
       6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The failure list grows over the whole process, so it is emptied before each case; otherwise
    // the count below would include earlier cases.
    ExceptionInfos::reset();
    EXPECT_EQ(c.run(*this).packages.size(), c.records);
    // The archive below the cut is named in the failure list.
    const auto exceptions = ExceptionInfos::get_exception_infos();
    // One failure when something is cut, none otherwise. It has to be an ASSERT, since
    // exceptions[0] is read next.
    ASSERT_EQ(exceptions.size(), c.cut.empty() ? 0u : 1u);
    if (c.cut.empty()) continue;
    EXPECT_TRUE(exceptions[0].name.ends_with(c.cut)) << exceptions[0].name;
    EXPECT_EQ(exceptions[0].description, "Not analysed. Archives are nested too deep.");
  }
}

// Two members with one name must not overwrite each other. Both are extracted, and each record
// describes its own bytes.
TEST_F(ArchiveParserTest, RepeatedMemberNamesAreBothExtracted) {
  const std::string first = jar_chain(1, 1);
  // A different manifest from that of the first jar, so the two members differ in CRC-32 and in
  // checksum.
  const std::string second = zip_bytes({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\nImplementation-Title: two\n"}});
  const std::uint32_t crc1 = test::crc32_of(first);
  const std::uint32_t crc2 = test::crc32_of(second);
  const fs::path zip = dir_.path() / "scan/dup.zip";
  // make_raw_zip gets a bare path and not one from put(), so the folder is created here first.
  fs::create_directories(zip.parent_path());
  // The raw writer takes the declared size and the CRC-32 from the test and does not compute them.
  // They have to be the true ones here, or the members would count as damaged.
  make_raw_zip(zip, {{"lib/x.jar", first, first.size(), 0, 0, crc1}, {"lib/x.jar", second, second.size(), 0, 0, crc2}});
  const ArchiveParseResult result = parse_zip(zip);
  ASSERT_EQ(result.packages.size(), 2u);
  const std::string path = zip.string() + "/lib/x.jar";
  // The path is the same for both, so only the CRC-32 at the end keeps the two ids apart.
  EXPECT_EQ(result.packages[0]->file.location.id, gen_path_sha1(path + "/" + std::to_string(crc1)));
  EXPECT_EQ(result.packages[1]->file.location.id, gen_path_sha1(path + "/" + std::to_string(crc2)));
  // The checksum of the second record is that of the second member's bytes, which shows that it
  // was not read from the first one's extracted copy.
  EXPECT_EQ(result.packages[1]->file.file_metadata->check_sum.value, gen_text_sha256(second));
}

TEST_F(ArchiveParserTest, OnlyANameOf255CharactersIsRefusedWhateverTheTemporaryFolder) {
  // An install root as deep as a real one: the scanner's own folders must
  // not cost a member its place.
  tmp_name_ = std::string(120, 't');
  // The extraction root has a name of 120 characters here. Together with a member name of 254
  // characters the path on disk is far beyond 255, and the member is still expected to be taken.
  LogCapture log(dir_.path() / "logs");
  // A name of n characters: folders of 50 characters, then a jar name.
  auto name_of = [](std::size_t n) {
    // For n = 200 the loop adds three folders of 50 characters and stops with 50 left, which
    // become 46 times 'n' and ".jar". For n = 254 it adds four folders and leaves 54.
    std::string name;
    while (n - name.size() > 60) name += std::string(49, 'd') + "/";
    // The last part has between 11 and 60 characters whenever n is above 60, so no single file
    // name comes near the limit of a file system. Just the total length is put to the test.
    return name + std::string(n - name.size() - 4, 'n') + ".jar";
  };
  // Characters, not bytes, count: 244 bytes of Chinese in one file name.
  std::string chinese;
  // Each of these characters takes three bytes in UTF-8. Eighty of them and ".jar" make 84
  // characters and 244 bytes, which still fits into the 255 bytes that Linux file systems commonly
  // allow for one name.
  for (int i = 0; i < 80; ++i) chinese += "\u4e2d";
  chinese += ".jar";
  struct Case {
    std::string name;
    bool recorded;
  };
  // The order matters: the refused names are entries 3 and 4, and the loop at the end finds them
  // with cases[3 + i]. "short.jar" comes after them to show that a refusal does not stop the
  // members that follow.
  const std::vector<Case> cases{{name_of(200), true}, {name_of(254), true}, {chinese, true},
                                {name_of(255), false}, {name_of(400), false}, {"short.jar", true}};
  std::vector<ZipEntry> entries;
  for (const Case& c : cases) entries.push_back({c.name, jar_chain(1, 1)});
  const fs::path jar = put("outer.jar", zip_bytes(entries));
  const ArchiveParseResult result = parse_jar(jar);

  // The expected list is drawn from the table itself, so a new case needs no second entry here.
  // The outer jar is added last, as it is recorded after its members.
  std::vector<std::string> recorded;
  for (const Case& c : cases)
    if (c.recorded) recorded.push_back(jar.string() + "/" + c.name);
  recorded.push_back(jar.string());
  EXPECT_EQ(paths_of(result), recorded);
  // What is refused is a failure of the scan, not only a log line.
  const auto exceptions = ExceptionInfos::get_exception_infos();
  // One failure for each refused name, in the order of the members.
  ASSERT_EQ(exceptions.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string content_path = jar.string() + "/" + cases[3 + i].name;
    EXPECT_EQ(exceptions[i].name, content_path);
    EXPECT_EQ(exceptions[i].description, "Not analysed. The name in the archive has 255 characters or more.");
    EXPECT_TRUE(log.has_line_ending(
        "[WARNING] The decompression path of the file exceeds the maximum number of characters.Exception file:" +
        content_path + "."))
        << log.text();
  }
}

TEST_F(ArchiveParserTest, TwoManifestsHideTheArchiveAndEverythingInIt) {
  LogCapture log(dir_.path() / "logs");
  const std::string manifest = "Manifest-Version: 1.0\n";
  const std::string inner = jar_chain(1, 1);
  const fs::path jar = dir_.path() / "scan/twice.jar";
  fs::create_directories(jar.parent_path());
  // A raw zip again, as the manifest has to be in it twice. Both copies are the same, so it is the
  // repetition and not a contradiction that makes the parser give up on the jar.
  make_raw_zip(jar, {{"META-INF/MANIFEST.MF", manifest, manifest.size(), 0, 0, test::crc32_of(manifest)},
                     {"META-INF/MANIFEST.MF", manifest, manifest.size(), 0, 0, test::crc32_of(manifest)},
                     {"in.jar", inner, inner.size(), 0, 0, test::crc32_of(inner)}});
  const ArchiveParseResult result = parse_jar(jar);
  // Neither twice.jar nor the intact in.jar inside it is recorded. The failure list further down
  // has one entry, for the outer jar, and none for the inner one.
  EXPECT_TRUE(result.packages.empty());
  EXPECT_TRUE(result.relationships.empty());
  EXPECT_TRUE(log.has_line_ending("[WARNING] More than one manifest file found in this package: " + jar.string() + "."))
      << log.text();
  const auto exceptions = ExceptionInfos::get_exception_infos();
  ASSERT_EQ(exceptions.size(), 1u);
  EXPECT_EQ(exceptions[0].name, jar.string());
  EXPECT_EQ(exceptions[0].description, "Not analysed. More than one manifest file in the package.");
}

// ---------------------------------------------------------------- native methods

TEST_F(ArchiveParserTest, NativeMethodsAreJudgedByTheLibrariesBehindThem) {
  // These dictionaries stand for libraries found on disk, each with a single library. The byte
  // strings after them are the same libraries made ready to be bundled in the archive.
  const SoNativeDic x86_dic = JavaSharedObjectParser::get_so_natives({x86_.string()});
  const SoNativeDic arm_dic = JavaSharedObjectParser::get_so_natives({arm_.string()});
  const SoNativeDic onload_dic = JavaSharedObjectParser::get_so_natives({onload_.string()});
  const SoNativeDic onload_other_dic = JavaSharedObjectParser::get_so_natives({onload_other_.string()});
  const std::string onload_x86_bytes = test::read_file(onload_x86_);
  const std::string onload_other_bytes = test::read_file(onload_other_);
  const std::string x86_bytes = test::read_file(x86_);
  const std::string arm_bytes = test::read_file(arm_);
  const std::string arm32_bytes = test::read_file(arm32_);
  const std::string x86_stripped_bytes = test::read_file(x86_stripped_);
  const std::string onload_bytes = test::read_file(onload_);
  // A case combines the libraries on disk with the entries bundled in the jar, and says which
  // library the info file must name and what the verdict must be.
  struct Case {
    std::string name;
    // A pointer, so that several cases can share one dictionary. The dictionaries, including the
    // empty one, are declared before the table and so outlive it.
    const SoNativeDic* dic;
    // Despite the name, this also carries Loader.class in the cases about loading by name. Only
    // entries ending in ".so" count as libraries below.
    std::vector<ZipEntry> libraries;
    std::string implemented_by;  // the library named on each native method's line; empty: not found
    Compatibility expected;
    // The verb in the info file: "implemented" when an exported symbol names the method,
    // "registered" when the library registers its natives at load time.
    std::string how = "implemented";
  };
  const SoNativeDic none;
  // Content paths of the members of <case>/native.jar.
  const auto member = [&](const std::string& name, const std::string& path) {
    // Has to yield the path that put() gives the case's jar further down, followed by the member's
    // path. The case name is therefore part of it and must be repeated exactly.
    return (dir_.path() / "scan" / name / "native.jar" / path).string();
  };
  // The named library and the verdict are separate outcomes. In "own x86_64" the aarch64 library
  // on disk is named as the implementation, yet the verdict remains "to be confirmed" because of
  // the x86 library in the jar. In "own twins" the bundled aarch64 build covers the x86 copy, and
  // the jar is fully compatible.
  const std::vector<Case> cases{
      {"none", &none, {}, "", Compatibility::COMPATIBLE_VALIDATE},
      {"on disk x86_64", &x86_dic, {}, x86_.string() + " (x86_64)", Compatibility::COMPATIBLE_VALIDATE},
      {"on disk aarch64", &arm_dic, {}, arm_.string() + " (aarch64)", Compatibility::FULLY_COMPATIBLE},
      // An aarch64 implementation is preferred; the x86 library the archive
      // holds still needs confirming.
      {"own x86_64", &arm_dic, {{"lib/x86/libjni.so", x86_bytes}},
       arm_.string() + " (aarch64)", Compatibility::COMPATIBLE_VALIDATE},
      {"own x86_64 alone", &none, {{"lib/x86/libjni.so", x86_bytes}},
       member("own x86_64 alone", "lib/x86/libjni.so") + " (x86_64)", Compatibility::COMPATIBLE_VALIDATE},
      {"own aarch64", &x86_dic, {{"lib/arm/libjni.so", arm_bytes}},
       member("own aarch64", "lib/arm/libjni.so") + " (aarch64)", Compatibility::FULLY_COMPATIBLE},
      // Twins for two machines: the aarch64 one implements, the x86 copy is forgiven.
      {"own twins", &none, {{"lib/x86/libjni.so", x86_bytes}, {"lib/arm/libjni.so", arm_bytes}},
       member("own twins", "lib/arm/libjni.so") + " (aarch64)", Compatibility::FULLY_COMPATIBLE},
      {"own stripped", &none, {{"lib/libjni.so", x86_stripped_bytes}},
       member("own stripped", "lib/libjni.so") + " (x86_64)", Compatibility::COMPATIBLE_VALIDATE},
      {"own 32-bit ARM", &none, {{"lib/armhf/libjni.so", arm32_bytes}},
       member("own 32-bit ARM", "lib/armhf/libjni.so") + " (ARM)", Compatibility::COMPATIBLE_VALIDATE},
      // No symbol names the method: the library registering natives does.
      {"registered", &none, {{"lib/libreg.so", onload_bytes}},
       member("registered", "lib/libreg.so") + " (aarch64)", Compatibility::FULLY_COMPATIBLE, "registered"},
      // A library on disk registers the natives of the archive that loads it by name.
      {"loaded by name", &onload_dic, {{"com/example/Loader.class", loader_class_}},
       onload_.string() + " (aarch64)", Compatibility::FULLY_COMPATIBLE, "registered"},
      {"on disk but never loaded", &onload_dic, {}, "", Compatibility::COMPATIBLE_VALIDATE},
      // A library registers only the classes its bytes name.
      {"registering another class", &none, {{"lib/libreg.so", onload_other_bytes}}, "",
       Compatibility::COMPATIBLE_VALIDATE},
      {"loaded by name, registering another class", &onload_other_dic, {{"com/example/Loader.class", loader_class_}},
       "", Compatibility::COMPATIBLE_VALIDATE},
      // The aarch64 library beside it registers another class: the x86 one
      // naming this class registers it.
      {"registered by the one naming the class",
       &none,
       {{"lib/arm/libreg.so", onload_other_bytes}, {"lib/x86/libreg.so", onload_x86_bytes}},
       member("registered by the one naming the class", "lib/x86/libreg.so") + " (x86_64)",
       Compatibility::COMPATIBLE_VALIDATE,
       "registered"},
  };
  // Each case gets its jar in a folder named after it, so the info files, whose folder depends on
  // the jar's path, stay apart as well.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Plain.class is always there and must leave no trace in the info file, as it has no native
    // method.
    std::vector<ZipEntry> entries{{"com/example/Native.class", native_class_}, {"com/example/Plain.class", plain_class_}};
    entries.insert(entries.end(), c.libraries.begin(), c.libraries.end());
    const fs::path jar = put(c.name + "/native.jar", zip_bytes(entries));
    const ArchiveParseResult result = parse_jar(jar, *c.dic);
    std::size_t libraries = 0;
    // The comparison adds one for each ".so" entry and zero for a class. "loaded by name" thus has
    // one entry but no library, and exactly one record is expected.
    for (const ZipEntry& e : c.libraries) libraries += e.name.ends_with(".so");
    ASSERT_EQ(result.packages.size(), 1 + libraries);
    // The jar's own record is the last; the bundled libraries come before it.
    const SoftwareComponent& own = *result.packages.back();
    EXPECT_EQ(own.compatibility, c.expected);
    // Leaves out the last record, which is the jar itself. Writing i + 1 < size avoids a
    // subtraction on an unsigned number.
    for (std::size_t i = 0; i + 1 < result.packages.size(); ++i) {
      EXPECT_EQ(result.packages[i]->found_by, "java-so");
      EXPECT_EQ(result.packages[i]->category, own.category);
      // Offset by one because relationship 0 links the directory to the jar.
      EXPECT_EQ(result.relationships[i + 1].parent, own.id);
    }

    // The folder joins the jar's file name and the SHA-1 of its full path, so the many archives
    // here that are all called native.jar do not share one.
    const fs::path info =
        out() / "native_function" / ("native.jar_" + gen_path_sha1(jar.string())) / "native_function_info_in_class";
    EXPECT_EQ(own.native_method_path, info.string());
    // The whole file is compared, not just a part: the content path of the class, a line for each
    // of its native methods, and an empty line that closes the class. With an aarch64 library on
    // disk a method line ends in ": implemented by", the library's path and "(aarch64)".
    std::string expected = jar.string() + "/com/example/Native.class\n";
    ASSERT_FALSE(native_methods_.empty());
    const std::string suffix =
        c.implemented_by.empty() ? ": not found" : ": " + c.how + " by " + c.implemented_by;
    for (const std::string& method : native_methods_) expected += method + suffix + "\n";
    expected += "\n";
    EXPECT_EQ(test::read_file(info), expected);
    // The file may be read and written by its owner only, and both folders above it are closed to
    // others as well.
    EXPECT_EQ(mode_of(info), 0600u);
    EXPECT_EQ(mode_of(info.parent_path()), 0700u);
    EXPECT_EQ(mode_of(out() / "native_function"), 0700u);
  }
}

TEST_F(ArchiveParserTest, AListedReleaseThatBundlesNoLibraryIsJudgedByTheLibrariesThatImplementIt) {
  // Puts version 1.0 of jni-lib on the white list. The pom.properties packed below has to name the
  // same artifact and version for the rule to apply.
  JudgeCompatibilityUtil::JAVA_WHITELIST_RULES->build_in["jni-lib"] = {"1.0"};
  // Three copies with different standing: an x86_64 library that a package installed, an aarch64
  // library, and an x86_64 library that nobody owns.
  const fs::path system_x86 = testing_native::copy_library(x86_, dir_.path() / "usr/lib/jni/libjni.so");
  const fs::path system_arm = testing_native::copy_library(arm_, dir_.path() / "usr/lib/arm/libjni.so");
  const fs::path hand_x86 = testing_native::copy_library(x86_, dir_.path() / "opt/lib/libjni.so");
  // Only the first copy gets an owner. That is the whole difference between "install the arm64
  // build" and "to be confirmed" for what are otherwise the same library bytes.
  own({{"libjni-jni", "amd64", {system_x86}}});
  const std::string pom = "groupId=com.example\nartifactId=jni-lib\nversion=1.0\n";
  // Names an artifact that is on no list, so the verdict comes from the native methods alone.
  const std::string unlisted_pom = "groupId=com.example\nartifactId=other-lib\nversion=1.0\n";
  const std::string x86_bytes = test::read_file(x86_);
  // The beginning shared by three expected reasons. It appears when a listed jar bundles no
  // library but libraries on disk implement its natives; the rest of the reason then tells what
  // those libraries are.
  const std::string rebuilt = "listed as compatible for its upstream release, which bundles aarch64 libraries; this "
                              "copy bundles none and its native methods are implemented outside it: ";
  // An empty reason is an expectation of its own: the verdict is then the plain one of the list,
  // with nothing to explain.
  struct Case {
    std::string name;
    std::vector<fs::path> on_disk;
    std::vector<ZipEntry> bundled;
    Compatibility expected;
    std::string reason;
    std::string properties = "";  // pom.properties; the listed release when empty
  };
  // The first three cases change just the library on disk and go from replacement over
  // confirmation to fully compatible. With nothing on disk, or with a library bundled in the jar,
  // the white list has the last word.
  for (const Case& c : std::vector<Case>{
           {"a distribution's x86_64 library", {system_x86}, {}, Compatibility::COMPATIBLE_REPLACEMENT,
            rebuilt + "native methods implemented by " + system_x86.string() +
                ", compatible after replacement: install the arm64 build of libjni-jni"},
           {"an x86_64 library nobody owns", {hand_x86}, {}, Compatibility::COMPATIBLE_VALIDATE,
            rebuilt + "libraries that are no aarch64 builds and that no package installed"},
           {"an aarch64 library", {system_arm}, {}, Compatibility::FULLY_COMPATIBLE, rebuilt + "aarch64 libraries"},
           // Nothing implements them: the list is all there is to go by.
           {"no library at all", {}, {}, Compatibility::FULLY_COMPATIBLE, ""},
           // Bundled libraries decide as the list says, whatever is on disk.
           {"a bundled library", {hand_x86}, {{"lib/linux-x86-64/libjni.so", x86_bytes}},
            Compatibility::FULLY_COMPATIBLE, ""},
           // Not listed: the natives decide, and nobody's x86_64 library leaves it to be confirmed.
           {"not listed", {hand_x86}, {}, Compatibility::COMPATIBLE_VALIDATE,
            "native method com.example.Native.sum(int,int) is implemented only by " + hand_x86.string() + " (x86_64)",
            unlisted_pom},
       }) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> paths;
    for (const fs::path& library : c.on_disk) paths.push_back(library.string());
    // Built anew for each case from exactly the libraries the case names; the other copies lie on
    // disk but are unknown to the parser.
    const SoNativeDic dic = JavaSharedObjectParser::get_so_natives(paths);
    std::vector<ZipEntry> entries{{"com/example/Native.class", native_class_},
                                  {"META-INF/maven/com.example/lib/pom.properties",
                                   c.properties.empty() ? pom : c.properties}};
    entries.insert(entries.end(), c.bundled.begin(), c.bundled.end());
    // The file name carries the same artifact and version as the pom.properties in the jar, so the
    // two sources do not contradict each other.
    const fs::path jar = put(c.name + (c.properties.empty() ? "/jni-lib-1.0.jar" : "/other-lib-1.0.jar"), zip_bytes(entries));
    const ArchiveParseResult result = parse_jar(jar, dic);
    ASSERT_FALSE(result.packages.empty());
    // Bundled libraries may come before it, so the jar's record is taken from the end.
    const SoftwareComponent& own_record = *result.packages.back();
    EXPECT_EQ(own_record.compatibility, c.expected);
    EXPECT_EQ(own_record.reason, c.reason);
  }
}

// An installed package vouches for its jar. Natives that nothing on disk implements then no longer
// ask for confirmation, and the architecture of the package settles the verdict.
TEST_F(ArchiveParserTest, AJarAnOsPackageInstalledIsNotToBeConfirmedForNativesNothingHereImplements) {
  const fs::path system_x86 = testing_native::copy_library(x86_, dir_.path() / "usr/lib/jni/libjni.so");
  const fs::path hand_x86 = testing_native::copy_library(x86_, dir_.path() / "opt/lib/libjni.so");
  // These two paths have to match what put() makes of the folder names "owned" and "amd64" in the
  // loop below; otherwise the package database would describe jars that do not exist.
  const fs::path owned_jar = dir_.path() / "scan/owned/native.jar";
  const fs::path amd64_jar = dir_.path() / "scan/amd64/native.jar";
  // "all" is Debian's mark for a package that does not depend on the architecture, so a jar from
  // it is compatible as it is. A jar from an amd64 package leads to the advice to install that
  // package's arm64 build.
  own({{"libjni-jni", "amd64", {system_x86}}, {"libnative-java", "all", {owned_jar}},
       {"libnative-amd64", "amd64", {amd64_jar}}});
  // Closes the reason in the two cases where the package decided although no library implements
  // the natives.
  const std::string unused = "; native methods that no library on disk implements are not in use here";
  struct Case {
    std::string folder;
    std::vector<fs::path> on_disk;
    Compatibility expected;
    std::string reason;
  };
  // The jar is the same in every case; what changes is its owner and the libraries on disk. The
  // second and third case show that ownership of the jar settles nothing once a library does
  // implement the natives: then the standing of that library counts.
  for (const Case& c : std::vector<Case>{
           {"owned", {}, Compatibility::FULLY_COMPATIBLE,
            "compatible: installed by the package libnative-java (all)" + unused},
           // Every native implemented by a package's library: that library decides.
           {"owned", {system_x86}, Compatibility::COMPATIBLE_REPLACEMENT,
            "native methods implemented by " + system_x86.string() +
                ", compatible after replacement: install the arm64 build of libjni-jni"},
           // A library nobody owns is still to be confirmed.
           {"owned", {hand_x86}, Compatibility::COMPATIBLE_VALIDATE,
            "native method com.example.Native.sum(int,int) is implemented only by " + hand_x86.string() + " (x86_64)"},
           {"amd64", {}, Compatibility::COMPATIBLE_REPLACEMENT,
            "compatible after replacement: install the arm64 build of libnative-amd64" + unused},
           {"nobody's", {}, Compatibility::COMPATIBLE_VALIDATE,
            "native method com.example.Native.sum(int,int) is implemented by no library in the scanned folders"},
       }) {
    // The number of libraries is part of the trace because the folder "owned" appears in three
    // cases.
    SCOPED_TRACE(c.folder + " with " + std::to_string(c.on_disk.size()) + " libraries");
    std::vector<std::string> paths;
    for (const fs::path& library : c.on_disk) paths.push_back(library.string());
    const fs::path jar = put(c.folder + "/native.jar", zip_bytes({{"com/example/Native.class", native_class_}}));
    const ArchiveParseResult result = parse_jar(jar, JavaSharedObjectParser::get_so_natives(paths));
    // The jar bundles no library, so its own record is the only one.
    ASSERT_EQ(result.packages.size(), 1u);
    EXPECT_EQ(result.packages[0]->compatibility, c.expected);
    EXPECT_EQ(result.packages[0]->reason, c.reason);
  }
}

// Natives are set aside in two ways: because the archive bundles libraries for macOS and Windows
// only, or because the class is known to be of use there only. What is left is judged as usual.
TEST_F(ArchiveParserTest, NativesThatOnlyLoadOnMacOsOrWindowsDoNotMakeAJarToBeConfirmed) {
  const std::string x86_bytes = test::read_file(x86_);
  // marked_class names the class whose methods must be marked in the info file. When it is empty,
  // the file must contain no such mark at all.
  struct Case {
    std::string name;
    std::vector<ZipEntry> entries;
    Compatibility expected;
    std::string reason;
    std::string marked_class;  // the class whose methods the info file marks; empty: none
  };
  // The macOS and Windows entries hold only a few bytes, so they are not complete libraries. The
  // DLL's bytes are given with an explicit length of 4, because a plain C string would end at its
  // first zero byte and leave just "MZ". In the third case both classes share one reason: first
  // what was set aside, then the verdict on the rest.
  for (const Case& c : std::vector<Case>{
           {"only macOS and Windows libraries",
            {{"com/example/Native.class", native_class_},
             {"META-INF/native/osx/libjni.jnilib", "\xca\xfe\xba\xbe"},
             {"META-INF/native/windows64/jni.dll", std::string("MZ\0\0", 4)}},
            Compatibility::FULLY_COMPATIBLE,
            "native methods of 1 class (com/example/Native) load only on macOS or Windows: the archive bundles only "
            "such libraries (libjni.jnilib); judged without them",
            "com/example/Native.class"},
           {"log4j's NT event logger",
            {{"org/apache/log4j/nt/NTEventLogAppender.class", nt_class_}, {"com/example/Plain.class", plain_class_}},
            Compatibility::FULLY_COMPATIBLE,
            "native methods of 1 class (org/apache/log4j/nt/NTEventLogAppender) load only on macOS or Windows; "
            "judged without them",
            "org/apache/log4j/nt/NTEventLogAppender.class"},
           // The other natives are judged as ever.
           {"NT logger beside other natives",
            {{"org/apache/log4j/nt/NTEventLogAppender.class", nt_class_}, {"com/example/Native.class", native_class_}},
            Compatibility::COMPATIBLE_VALIDATE,
            "native methods of 1 class (org/apache/log4j/nt/NTEventLogAppender) load only on macOS or Windows; "
            "judged without them; native method com.example.Native.sum(int,int) is implemented by no library in the "
            "scanned folders",
            "org/apache/log4j/nt/NTEventLogAppender.class"},
           // A Linux library beside them: nothing is set aside.
           {"a Linux library too",
            {{"com/example/Native.class", native_class_},
             {"META-INF/native/osx/libjni.jnilib", "\xca\xfe\xba\xbe"},
             {"META-INF/native/linux64/libjni.so", x86_bytes}},
            Compatibility::COMPATIBLE_VALIDATE,
            "native method com.example.Native.sum(int,int) is implemented only by " +
                (dir_.path() / "scan/a Linux library too/n.jar/META-INF/native/linux64/libjni.so").string() +
                " (x86_64)",
            ""},
       }) {
    SCOPED_TRACE(c.name);
    const fs::path jar = put(c.name + "/n.jar", zip_bytes(c.entries));
    // Called without a dictionary, so the libraries in the archive are the only ones there are.
    const ArchiveParseResult result = parse_jar(jar);
    ASSERT_FALSE(result.packages.empty());
    const SoftwareComponent& own_record = *result.packages.back();
    EXPECT_EQ(own_record.compatibility, c.expected);
    EXPECT_EQ(own_record.reason, c.reason);
    // The set-aside methods are still listed, marked.
    const std::string info = test::read_file(own_record.native_method_path);
    if (!c.marked_class.empty()) {
      EXPECT_NE(info.find(jar.string() + "/" + c.marked_class + "\n"), std::string::npos) << info;
      EXPECT_NE(info.find(": loads only on macOS or Windows\n"), std::string::npos) << info;
    } else {
      // The bundled Linux library keeps the natives in play, so nothing may be marked although a
      // macOS library lies beside it.
      EXPECT_EQ(info.find("loads only on"), std::string::npos) << info;
    }
  }
}

// The rule that decided an archive's verdict is its reason: a list, or
// what it contains when that raised the verdict.
TEST_F(ArchiveParserTest, TheListOrTheContainedArchiveThatDecidedIsTheReason) {
  // Version 6.0.1 is black-listed, while two other versions are on the white list. The expected
  // advice names 6.4.6: the other one, 5.18.4, is older than the version to be replaced.
  JudgeCompatibilityUtil::JAVA_BLACKLIST_RULES->build_in["rocksdbjni"] = {"6.0.1"};
  JudgeCompatibilityUtil::JAVA_WHITELIST_RULES->build_in["rocksdbjni"] = {"6.4.6", "5.18.4"};
  // The replaceable list holds a pattern in place of a set of versions. The case below expects
  // "0*" to cover version 1.8.
  JudgeCompatibilityUtil::JAVA_REPLACEABLE_RULES->build_in["leveldbjni-all"] = "0*";
  // A jar with a native method whose name and version come from its pom.properties, which is what
  // the lists are searched for.
  const auto jar_of = [&](const std::string& artifact, const std::string& version) {
    return zip_bytes({{"com/example/Native.class", native_class_},
                      {"META-INF/maven/org.x/" + artifact + "/pom.properties",
                       "groupId=org.x\nartifactId=" + artifact + "\nversion=" + version + "\n"}});
  };
  // The full reason, including the replacement found on the white list. It is expected only for
  // the listed jar itself; a war that holds the jar gives a shorter reason.
  const std::string black =
      "rocksdbjni 6.0.1 is on the built-in black list: its native part has no aarch64 build; replace with ≥ 6.4.6 "
      "(on the white list)";
  struct Case {
    std::string name;
    std::string bytes;
    Compatibility expected;
    std::string reason;
  };
  // In the wars the verdict climbs from the inner jar to the outer archive: INCOMPATIBLE inside
  // makes the war INCOMPATIBLE, and its reason names the jar that caused it. In plain.war nothing
  // raises the verdict, so the reason is empty.
  for (const Case& c : std::vector<Case>{
           {"rocksdbjni-6.0.1.jar", jar_of("rocksdbjni", "6.0.1"), Compatibility::INCOMPATIBLE, black},
           {"leveldbjni-all-1.8.jar", jar_of("leveldbjni-all", "1.8"), Compatibility::COMPATIBLE_REPLACEMENT,
            "leveldbjni-all 1.8 is on the built-in replaceable list: its native part is built for other machines; "
            "replace it with its aarch64 build"},
           // A plain war holding the black-listed jar says so.
           {"app.war", zip_bytes({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"},
                                  {"WEB-INF/lib/rocksdbjni-6.0.1.jar", jar_of("rocksdbjni", "6.0.1")}}),
            Compatibility::INCOMPATIBLE, "contains rocksdbjni 6.0.1 (incompatible)"},
           // Its own native method is the first word; what it holds raised it.
           {"native.war", zip_bytes({{"WEB-INF/classes/com/example/Native.class", native_class_},
                                     {"WEB-INF/lib/rocksdbjni-6.0.1.jar", jar_of("rocksdbjni", "6.0.1")}}),
            Compatibility::INCOMPATIBLE, "contains rocksdbjni 6.0.1 (incompatible)"},
           {"plain.war", zip_bytes({{"WEB-INF/lib/plain.jar", zip_bytes({{"com/example/Plain.class", plain_class_}})}}),
            Compatibility::FULLY_COMPATIBLE, ""},
       }) {
    SCOPED_TRACE(c.name);
    const ArchiveParseResult result = parse_jar(put(c.name, c.bytes));
    ASSERT_FALSE(result.packages.empty());
    // The outermost archive is the last record, so this is the war where there is one and the jar
    // otherwise.
    const SoftwareComponent& own_record = *result.packages.back();
    EXPECT_EQ(own_record.compatibility, c.expected);
    EXPECT_EQ(own_record.reason, c.reason);
  }
}

// Two JDKs each have a lib/jrt-fs.jar. Were the info folder named after the file alone, the second
// parse would replace what the first had written.
TEST_F(ArchiveParserTest, SameNamedArchivesKeepTheirOwnNativeFunctionInfo) {
  const std::string x86_bytes = test::read_file(x86_);
  const std::string arm_bytes = test::read_file(arm_);
  // The same class in both jars, but a library for a different machine, so the two info files can
  // be told apart by their content.
  const fs::path first = put("jdk1/lib/jrt-fs.jar", zip_bytes({{"com/example/Native.class", native_class_},
                                                               {"lib/libjni.so", x86_bytes}}));
  const fs::path second = put("jdk2/lib/jrt-fs.jar", zip_bytes({{"com/example/Native.class", native_class_},
                                                                {"lib/libjni.so", arm_bytes}}));
  // The first path is kept while the second jar is parsed, and both files are read only after
  // that. The check therefore also covers the first file surviving the second parse.
  const std::string first_path = parse_jar(first).packages.back()->native_method_path;
  const std::string second_path = parse_jar(second).packages.back()->native_method_path;
  EXPECT_NE(first_path, second_path);
  EXPECT_NE(test::read_file(first_path).find(first.string() + "/lib/libjni.so (x86_64)"), std::string::npos);
  EXPECT_NE(test::read_file(second_path).find(second.string() + "/lib/libjni.so (aarch64)"), std::string::npos);
}

// When several libraries export the same function, the archive should be matched with the one in
// its own tree, not with whichever was found first. An aarch64 build takes precedence over
// nearness.
TEST_F(ArchiveParserTest, EachJdkTreesArchivesNameTheLibraryOfTheirOwnTree) {
  // Two JDK-like trees, each exporting the same JNI function from its own
  // library; an archive on disk and one nested in a war in each tree.
  const fs::path jdk1 = dir_.path() / "scan/jvm/jdk1";
  const fs::path jdk2 = dir_.path() / "scan/jvm/jdk2";
  // Both trees get identical bytes, so only the location can tell one library from the other.
  testing_native::copy_library(x86_, jdk1 / "lib/libjni.so");
  testing_native::copy_library(x86_, jdk2 / "lib/libjni.so");
  // An aarch64 build farther from both trees.
  testing_native::copy_library(arm_, dir_.path() / "scan/arm/libjni.so");
  // One jar, used directly on disk and once more inside a war, so that nearness is also put to the
  // test for an archive whose path runs through another archive.
  const std::string jar = zip_bytes({{"com/example/Native.class", native_class_}});
  const std::string war = zip_bytes({{"WEB-INF/lib/native.jar", jar}});
  for (const fs::path& jdk : {jdk1, jdk2}) {
    put("jvm/" + jdk.filename().string() + "/lib/native.jar", jar);
    put("jvm/" + jdk.filename().string() + "/webapps/app.war", war);
  }
  // One expected library per tree. In the first two cases the names differ between the trees while
  // the search order is swapped, so a parser that took the first or the last library found would
  // fail in one tree.
  struct Case {
    const char* label;
    std::vector<fs::path> libraries;  // in the order found
    std::string named_in_jdk1, named_in_jdk2;
    Compatibility expected;
  };
  const std::string x86_1 = (jdk1 / "lib/libjni.so").string() + " (x86_64)";
  const std::string x86_2 = (jdk2 / "lib/libjni.so").string() + " (x86_64)";
  const std::string arm = (dir_.path() / "scan/arm/libjni.so").string() + " (aarch64)";
  // All three cases use the same archives. With the aarch64 build in the dictionary both trees
  // name it, though each has an x86_64 library nearer by, and the verdict rises to fully
  // compatible.
  for (const Case& c : std::vector<Case>{
           {"first tree found first", {jdk1 / "lib/libjni.so", jdk2 / "lib/libjni.so"}, x86_1, x86_2,
            Compatibility::COMPATIBLE_VALIDATE},
           {"second tree found first", {jdk2 / "lib/libjni.so", jdk1 / "lib/libjni.so"}, x86_1, x86_2,
            Compatibility::COMPATIBLE_VALIDATE},
           // The aarch64 build implements it for both, and is the one named.
           {"an aarch64 twin farther away", {jdk1 / "lib/libjni.so", dir_.path() / "scan/arm/libjni.so",
                                             jdk2 / "lib/libjni.so"}, arm, arm, Compatibility::FULLY_COMPATIBLE}}) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> paths;
    for (const fs::path& library : c.libraries) paths.push_back(library.string());
    const SoNativeDic dic = JavaSharedObjectParser::get_so_natives(paths);
    for (const fs::path& jdk : {jdk1, jdk2}) {
      // Picks the expectation by tree; the archive on disk and the one in the war must agree on
      // it.
      const std::string& named = jdk == jdk1 ? c.named_in_jdk1 : c.named_in_jdk2;
      for (const fs::path& archive : {jdk / "lib/native.jar", jdk / "webapps/app.war"}) {
        SCOPED_TRACE(archive);
        const ArchiveParseResult result = parse_jar(archive, dic);
        // The jar's own record, nested or not, is the first with native methods.
        const SoftwareComponentPtr* native = nullptr;
        // Points into result.packages, which lives until the end of this loop body. The extra test
        // for null keeps the first match: for the war that is the nested jar, as members come
        // before their archive.
        for (const SoftwareComponentPtr& record : result.packages)
          if (!record->native_method_path.empty() && !native) native = &record;
        // Has to stop the test, since the pointer is dereferenced on the next line.
        ASSERT_NE(native, nullptr);
        EXPECT_EQ((*native)->compatibility, c.expected);
        const std::string text = test::read_file((*native)->native_method_path);
        ASSERT_FALSE(native_methods_.empty());
        EXPECT_NE(text.find(native_methods_.front() + ": implemented by " + named + "\n"), std::string::npos) << text;
      }
    }
  }
}

// An info file left by an earlier run must be replaced in content and in permissions, and so must
// the wide permissions of the folder that holds it.
TEST_F(ArchiveParserTest, NativeFunctionInfoFileIsReplacedWithItsMode) {
  const fs::path jar = put("n.jar", zip_bytes({{"com/example/Native.class", native_class_}}));
  // Works out the folder the parser will choose, from the file name and the SHA-1 of the path, to
  // have old content waiting there.
  const fs::path folder = out() / "native_function" / ("n.jar_" + gen_path_sha1(jar.string()));
  fs::create_directories(folder);
  // Opened to everybody on purpose, as is the file below. The checks at the end expect 0700 and
  // 0600 again, so applying the modes to newly created entries alone would not do.
  fs::permissions(out() / "native_function", fs::perms::all);
  const fs::path info = folder / "native_function_info_in_class";
  test::write_file(info, "old content that is longer than the new one, by far, by far, by far, by far\n");
  fs::permissions(info, fs::perms::all);
  const ArchiveParseResult result = parse_jar(jar);
  ASSERT_EQ(result.packages.size(), 1u);
  EXPECT_EQ(result.packages.back()->native_method_path, info.string());
  // rfind() with position 0 looks at the very start of the text and nowhere else, so a result of 0
  // means that the text begins with this line.
  EXPECT_EQ(test::read_file(info).rfind(jar.string() + "/com/example/Native.class\n", 0), 0u);
  EXPECT_EQ(test::read_file(info).find("old content"), std::string::npos);
  EXPECT_EQ(mode_of(info), 0600u);
  EXPECT_EQ(mode_of(out() / "native_function"), 0700u);
  // An archive without native methods writes nothing.
  const fs::path plain = put("p.jar", zip_bytes({{"com/example/Plain.class", plain_class_}}));
  // An empty path alone could hide a stray folder, so the loop below also checks that nothing in
  // the output is named after p.jar.
  EXPECT_EQ(parse_jar(plain).packages.back()->native_method_path, "");
  for (const auto& entry : fs::directory_iterator(out() / "native_function"))
    EXPECT_NE(entry.path().filename().string().rfind("p.jar", 0), 0u) << entry.path();
}

// A class that cannot be parsed costs no more than itself: the jar is still recorded.
TEST_F(ArchiveParserTest, BrokenClassIsLoggedAndSkipped) {
  LogCapture log(dir_.path() / "logs");
  // The bytes begin like a class file and then make no sense. The blank after the last escape is
  // needed: a 'b' directly behind it would be read as one more hexadecimal digit.
  const fs::path jar = put("b.jar", zip_bytes({{"Bad.class", "\xca\xfe\xba\xbe broken"}}));
  const ArchiveParseResult result = parse_jar(jar);
  ASSERT_EQ(result.packages.size(), 1u);
  // No native method could be read from the broken class, so there is nothing in the jar that
  // speaks against it.
  EXPECT_EQ(result.packages[0]->compatibility, Compatibility::FULLY_COMPATIBLE);
  EXPECT_TRUE(log.has_line_ending("[ERROR] Failed to parse the bytecode of this file. Exception file:" + jar.string() +
                                  "/Bad.class."))
      << log.text();
}

// ---------------------------------------------------------------- tar wrappers and links

TEST_F(ArchiveParserTest, TarLinksInheritTheVerdictOfTheirTarget) {
  LogCapture log(dir_.path() / "logs");
  // Seven members, three records. The real library, the link to it and the link to a library of
  // the host are reported; the links to /dev/zero, to a FIFO and to nothing are not, nor is the
  // FIFO itself.
  const fs::path tar = put("dist.tar.gz", tar_bytes({{TarEntry::FILE, "lib/libjni.so", test::read_file(arm_)},
                                                      {TarEntry::SYMLINK, "lib/libjni.so.1", "libjni.so"},
                                                      {TarEntry::SYMLINK, "lib/host.so", x86_.string()},
                                                      {TarEntry::SYMLINK, "lib/zero.so", "/dev/zero"},
                                                      {TarEntry::FIFO, "lib/pipe", ""},
                                                      {TarEntry::SYMLINK, "lib/pipe.so", "pipe"},
                                                      {TarEntry::SYMLINK, "lib/gone.so", "nowhere.so"}},
                                                     ARCHIVE_FILTER_GZIP));
  // A real FIFO for a link to lead to.
  const fs::path fifo = dir_.path() / "fifo";
  // Opening a FIFO for reading normally waits until somebody writes to it, and nobody does here. A
  // parser that followed the link would hang at this point.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path tar2 = put("fifo.tar", tar_bytes({{TarEntry::SYMLINK, "f.so", fifo.string()}}, ARCHIVE_FILTER_NONE));
  EXPECT_TRUE(parse_tar(tar2).packages.empty());

  const ArchiveParseResult result = parse_tar(tar);
  const std::string t = tar.string();
  // libjni.so.1 is listed although its name does not end in ".so": its target is a library that
  // has a record.
  ASSERT_EQ(paths_of(result), (std::vector<std::string>{t + "/lib/libjni.so", t + "/lib/libjni.so.1", t + "/lib/host.so"}));
  const SoftwareComponent& library = *result.packages[0];
  const SoftwareComponent& inner_link = *result.packages[1];
  const SoftwareComponent& host_link = *result.packages[2];
  EXPECT_EQ(library.architecture, Architecture::AARCH64);
  EXPECT_EQ(inner_link.found_by, "java-soft-link");
  EXPECT_EQ(inner_link.architecture, library.architecture);
  EXPECT_EQ(inner_link.compatibility, library.compatibility);
  // The link leads to a real x86_64 library on this machine, yet the architecture stays unknown.
  // What the host happens to have there says nothing about what the tar brings along.
  EXPECT_EQ(host_link.architecture, Architecture::UNKNOWN);
  EXPECT_EQ(host_link.compatibility, Compatibility::COMPATIBLE_VALIDATE);
  ASSERT_EQ(result.relationships.size(), 3u);
  // The tar has no record, so the links hang from the directory just as the library does.
  for (const auto& relationship : result.relationships) EXPECT_EQ(relationship.parent, "directory-id");
  EXPECT_TRUE(log.has_line_ending("[INFO] Start scanning soft link: libjni.so.1.")) << log.text();
  // A dangling link is a warning in the log and gives no record.
  EXPECT_TRUE(log.has_line_ending("[WARNING] The file specified by the soft link does not exist.FilePath:" + t +
                                  "/lib/gone.so"))
      << log.text();
}

TEST_F(ArchiveParserTest, LinksToLibrariesWithoutARecordReadTheLibraryTheyReach) {
  // No record names libin.so.2 or libold.so.1: neither ends in ".so".
  const fs::path tar = put("libs.tar", tar_bytes({{TarEntry::FILE, "lib/libin.so.2", test::read_file(arm_)},
                                                  {TarEntry::SYMLINK, "lib/libin.so", "libin.so.2"},
                                                  {TarEntry::FILE, "lib/libold.so.1", test::read_file(arm32_)},
                                                  {TarEntry::SYMLINK, "lib/libold.so", "libold.so.1"},
                                                  {TarEntry::SYMLINK, "lib/host.so", x86_.string()}},
                                                 ARCHIVE_FILTER_NONE));
  // Here no verdict can be inherited, because the targets inside the tar have no records. The
  // parser has to read the library that the link reaches.
  const ArchiveParseResult result = parse_tar(tar);
  const std::string t = tar.string();
  // Only the links appear. The versioned files they lead to are members of the tar but are not
  // reported themselves.
  ASSERT_EQ(paths_of(result), (std::vector<std::string>{t + "/lib/libin.so", t + "/lib/libold.so", t + "/lib/host.so"}));
  struct Case {
    Architecture architecture;
    Compatibility compatibility;
  };
  // In the order of the records above. The first link reaches an aarch64 library and takes over
  // its architecture; the second reaches a 32-bit ARM one, which counts as unknown and is left to
  // be confirmed.
  const std::vector<Case> cases{{Architecture::AARCH64, Compatibility::FULLY_COMPATIBLE},
                                {Architecture::UNKNOWN, Compatibility::COMPATIBLE_VALIDATE},
                                // The host's file is not what the archive ships.
                                {Architecture::UNKNOWN, Compatibility::COMPATIBLE_VALIDATE}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(paths_of(result)[i]);
    EXPECT_EQ(result.packages[i]->architecture, cases[i].architecture);
    EXPECT_EQ(result.packages[i]->compatibility, cases[i].compatibility);
  }
  // Only the library that was read and is of another machine says why.
  const auto exceptions = ExceptionInfos::get_exception_infos();
  // host.so is unknown as well but is not listed, because its target was not read. The entry is
  // for libold.so alone, and its text names the machine found.
  ASSERT_EQ(exceptions.size(), 1u);
  EXPECT_EQ(exceptions[0].name, t + "/lib/libold.so");
  EXPECT_EQ(exceptions[0].description, "Architecture not known. The library is built for another machine (ARM).");
}

TEST_F(ArchiveParserTest, TarLinksToAJarAreThatJar) {
  // The pom.properties give the jar a group, a name and a version, so the test can see whether the
  // link takes over all of them.
  const std::string jar = zip_bytes({{"META-INF/maven/org.example/glue/pom.properties",
                                      "groupId=org.example\nartifactId=glue\nversion=2.3\n"}});
  const fs::path tar = put("dist.tar", tar_bytes({{TarEntry::FILE, "lib/glue-2.3.jar", jar},
                                                   {TarEntry::SYMLINK, "lib/glue.jar", "glue-2.3.jar"}},
                                                  ARCHIVE_FILTER_NONE));
  const ArchiveParseResult result = parse_tar(tar);
  const std::string t = tar.string();
  // The target comes first because it is stored first; the records below are picked by that order.
  ASSERT_EQ(paths_of(result), (std::vector<std::string>{t + "/lib/glue-2.3.jar", t + "/lib/glue.jar"}));
  const SoftwareComponent& target = *result.packages[0];
  const SoftwareComponent& link = *result.packages[1];
  ASSERT_EQ(target.name, "glue");
  // Makes sure there is a purl to compare. Two empty ones would also be equal and would prove
  // nothing.
  ASSERT_FALSE(target.purl.empty());
  EXPECT_EQ(link.found_by, "java-soft-link");
  EXPECT_EQ(link.name, target.name);
  EXPECT_EQ(link.version, "2.3");
  EXPECT_EQ(link.supplier, "org.example");
  EXPECT_EQ(link.purl, target.purl);
  EXPECT_EQ(link.compatibility, target.compatibility);
  EXPECT_EQ(link.metadata_type, ComponentMetadataTypeEnum::JAVA_JAR);
  // The destination keeps both ends as content paths, first the link and then its target, with " >
  // " between them.
  EXPECT_EQ(link.file.file_metadata->link_destination, t + "/lib/glue.jar > " + t + "/lib/glue-2.3.jar");
}

// /proc/self/mem is the scanner's own memory, a device or a FIFO may act,
// block or never end: a link member leading there, directly or through a
// hard link, is never opened and is one failure; its siblings are reported.
TEST_F(ArchiveParserTest, LinkMembersToKernelFilesDevicesAndFifosAreRefusedFailures) {
  // A FIFO that really exists on the host, so it is the kind of file that makes the link refused
  // and not a missing target.
  const fs::path fifo = dir_.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // lib/hard.so is a hard link to the symbolic link mem.so, not to a file. It has to be recognised
  // as leading to /proc/self/mem too, though its own entry names only a member of the tar.
  const fs::path tar = put("hostile.tar", tar_bytes({{TarEntry::FILE, "lib/libjni.so", test::read_file(x86_)},
                                                      {TarEntry::SYMLINK, "lib/mem.so", "/proc/self/mem"},
                                                      {TarEntry::HARDLINK, "lib/hard.so", "lib/mem.so"},
                                                      {TarEntry::SYMLINK, "lib/null.so", "/dev/null"},
                                                      {TarEntry::SYMLINK, "lib/fifo.so", fifo.string()}},
                                                     ARCHIVE_FILTER_NONE));
  const ArchiveParseResult result = parse_tar(tar);
  const std::string t = tar.string();
  // The ordinary library stored before the links is the only record.
  EXPECT_EQ(paths_of(result), std::vector<std::string>{t + "/lib/libjni.so"});
  struct Case {
    std::string member;
    std::string reason;
  };
  // The hard link is listed under its own name but with the same destination as the link it stands
  // for.
  const std::vector<Case> cases = {
      {"lib/mem.so", "Not analysed. The link leads into a kernel pseudo file system: '/proc/self/mem'"},
      {"lib/hard.so", "Not analysed. The link leads into a kernel pseudo file system: '/proc/self/mem'"},
      {"lib/null.so", "Not analysed. The link leads to a device, a FIFO or a socket: '/dev/null'"},
      {"lib/fifo.so", "Not analysed. The link leads to a device, a FIFO or a socket: '" + fifo.string() + "'"},
  };
  std::vector<ExceptionInfo> failures = ExceptionInfos::get_exception_infos();
  // Equal counts, together with the search by name below, mean that each refused member is listed
  // once and that nothing else failed.
  ASSERT_EQ(failures.size(), cases.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    // Looked up by name, so the order of the failures is left open here.
    const auto found = std::find_if(failures.begin(), failures.end(),
                                    [&](const ExceptionInfo& info) { return info.name == t + "/" + c.member; });
    ASSERT_NE(found, failures.end());
    EXPECT_EQ(found->description, c.reason);
  }
}

// "tar czf x.tgz ." names every member "./...", while a link's chain is
// normalised: the link still finds its target's verdict.
TEST_F(ArchiveParserTest, LinksInADotSlashTarFindTheirTarget) {
  // Both names start with "./" while the link's text is just "libjni.so". Without bringing the two
  // forms together, the target's record would not be found and the link would have no verdict to
  // take over.
  const fs::path tar = put("dot.tgz", tar_bytes({{TarEntry::FILE, "./lib/libjni.so", test::read_file(arm_)},
                                                  {TarEntry::SYMLINK, "./lib/libjni.so.1", "libjni.so"}},
                                                 ARCHIVE_FILTER_GZIP));
  const ArchiveParseResult result = parse_tar(tar);
  // Only the number of records and their verdicts are checked; how "./" shows up in the reported
  // paths is left open.
  ASSERT_EQ(result.packages.size(), 2u);
  const SoftwareComponent& library = *result.packages[0];
  const SoftwareComponent& link = *result.packages[1];
  EXPECT_EQ(link.found_by, "java-soft-link");
  EXPECT_EQ(library.architecture, Architecture::AARCH64);
  EXPECT_EQ(link.architecture, Architecture::AARCH64);
  EXPECT_EQ(link.compatibility, Compatibility::FULLY_COMPATIBLE);
}

TEST_F(ArchiveParserTest, MemberBelowALinkIsNeitherWrittenNorReadThroughIt) {
  LogCapture log(dir_.path() / "logs");
  // The link leads to a folder of the "host" holding a library.
  const fs::path host = dir_.path() / "host";
  // Plays the part of a folder outside the archive. It lies in the scratch folder, so nothing real
  // is at stake if the test fails.
  fs::create_directories(host);
  fs::copy_file(x86_, host / "x.so");
  // The link has to come first: once "lib" is a link to the host folder, writing lib/x.so through
  // it would replace the host's library with the word "replacement".
  const fs::path tar = put("evil.tar", tar_bytes({{TarEntry::SYMLINK, "lib", host.string()},
                                                   {TarEntry::FILE, "lib/x.so", "replacement"}},
                                                  ARCHIVE_FILTER_NONE));
  const ArchiveParseResult result = parse_tar(tar);
  // The member is not reported either. A record for it would mean that the host's x.so had been
  // read in its place.
  EXPECT_TRUE(result.packages.empty()) << paths_of(result).size();
  // Compared with the library it was copied from, byte for byte, so even a partial write would
  // show.
  EXPECT_EQ(test::read_file(host / "x.so"), test::read_file(x86_));
  EXPECT_TRUE(log.has_line_ending(
      "[ERROR] The decompression path of the file not found. Exception file:" + tar.string() + "/lib/x.so."))
      << log.text();
  const auto exceptions = ExceptionInfos::get_exception_infos();
  ASSERT_EQ(exceptions.size(), 1u);
  EXPECT_EQ(exceptions[0].name, tar.string() + "/lib/x.so");
  // Only requires that some reason is given, without fixing its wording.
  EXPECT_FALSE(exceptions[0].description.empty());
}

TEST_F(ArchiveParserTest, JavaArchiveMemberFailureUsesItsOwnText) {
  LogCapture log(dir_.path() / "logs");
  const fs::path jar = dir_.path() / "scan/enc.jar";
  fs::create_directories(jar.parent_path());
  // secret.txt is the member that cannot be extracted, and in.jar follows it. Two records are
  // expected, in.jar and the outer jar, so the failure of one member holds up neither.
  make_zip(jar, {{"secret.txt", "hidden", ZIP_CM_STORE, false, true}, {"in.jar", jar_chain(1, 1)}});
  const ArchiveParseResult result = parse_jar(jar);
  EXPECT_EQ(result.packages.size(), 2u);
  // This wording has two blanks before "Exception file:" and one after it, unlike the line for a
  // tar member in the test above. Both are compared as they are, so the two texts cannot be merged
  // without changing a test.
  EXPECT_TRUE(log.has_line_ending(
      "[ERROR] The decompression path of the file not found.  Exception file: " + jar.string() + "/secret.txt."))
      << log.text();
  const auto exceptions = ExceptionInfos::get_exception_infos();
  ASSERT_EQ(exceptions.size(), 1u);
  EXPECT_EQ(exceptions[0].name, jar.string() + "/secret.txt");
}

// Classes are parsed from memory and members nobody reads are only checked:
// what they give must be what the extracted files gave. A damaged class is
// still parsed as far as its data goes and listed as a failure, a member
// below a member that is a file fails as on disk, and "%key" manifest values
// still find the plugin properties.
TEST_F(ArchiveParserTest, MembersKeptInMemoryGiveWhatExtractedFilesGave) {
  // Works on a copy, since the class bytes are shared by the whole suite.
  std::string damaged = native_class_;
  // Turns the method name "plain" into "qlain". The length stays the same, so the class can still
  // be parsed and its offsets in the archive remain right.
  const std::size_t at = damaged.find("plain");
  ASSERT_NE(at, std::string::npos);
  damaged[at] = 'q';  // still a valid class; the stored CRC no longer fits
  const fs::path jar = dir_.path() / "scan/widget.jar";
  fs::create_directories(jar.parent_path());
  // The order of the last members creates the conflicts. data/blob.bin makes "data" a folder
  // before a file of that name arrives, and "cfg" is a file before cfg/late.txt needs it as a
  // folder.
  make_zip(jar, {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\nBundle-Name: %pluginName\nBundle-Vendor: %providerName\n"
                                          "Bundle-Version: 2.1.0\n"},
                 {"plugin.properties", "pluginName=widgetcore\nproviderName=Acme Widgets\n"},
                 {"com/example/Native.class", native_class_},
                 {"data/blob.bin", std::string(70000, '\x7f')},
                 {"data", "a file where a folder is"},
                 {"cfg", "a file"},
                 {"cfg/late.txt", "below a file"}});
  std::string bytes = test::read_file(jar);
  // The class can only be found as it is because it was stored without compression. The damage is
  // done after the zip was made, so that the recorded CRC-32 is still that of the intact class.
  const std::size_t stored = bytes.find(native_class_);
  ASSERT_NE(stored, std::string::npos);  // stored, not deflated
  bytes.replace(stored, damaged.size(), damaged);
  test::write_file(jar, bytes);

  const ArchiveParseResult result = parse_jar(jar);
  ASSERT_EQ(result.packages.size(), 1u);
  const SoftwareComponent& record = *result.packages[0];
  // The manifest holds "%pluginName" and "%providerName"; the name and the supplier must come out
  // as the values that plugin.properties gives for these keys, while the version is taken
  // directly.
  EXPECT_EQ(record.name, "widgetcore");
  EXPECT_EQ(record.supplier, "Acme Widgets");
  EXPECT_EQ(record.version, "2.1.0");
  ASSERT_FALSE(record.native_method_path.empty());
  // The native method of the damaged class is still reported, in addition to the failure for the
  // class.
  EXPECT_NE(test::read_file(record.native_method_path).find("sum"), std::string::npos);
  std::vector<std::string> failed;
  for (const auto& info : ExceptionInfos::get_exception_infos()) failed.push_back(info.name + ": " + info.description);
  // Three failures in the order of the members. The reason texts for the last two are the system's
  // usual ones for the two kinds of conflict.
  ASSERT_EQ(failed.size(), 3u) << testing::PrintToString(failed);
  EXPECT_EQ(failed[0].rfind(jar.string() + "/com/example/Native.class: ", 0), 0u) << failed[0];
  EXPECT_EQ(failed[1].rfind(jar.string() + "/data: ", 0), 0u) << failed[1];
  EXPECT_NE(failed[1].find("Is a directory"), std::string::npos) << failed[1];
  EXPECT_EQ(failed[2].rfind(jar.string() + "/cfg/late.txt: ", 0), 0u) << failed[2];
  EXPECT_NE(failed[2].find("Not a directory"), std::string::npos) << failed[2];
}

// ---------------------------------------------------------------- configuration members

TEST_F(ArchiveParserTest, ConfigurationMemberOverTheBoundIsOneFailureAndTheOthersAreScanned) {
  // Points the scan rules at the source tree. This is process-wide and is taken back below, as
  // TearDown knows nothing of it.
  set_scan_rule_root(KAVRIN_SOURCE_DIR);
  fs::create_directories(out());
  const fs::path jar = dir_.path() / "scan/app.jar";
  fs::create_directories(jar.parent_path());
  // Blanks behind a real setting: read whole, it would give an item.
  std::string huge = "spring.datasource.url=jdbc:mysql://db:3306/big\n";
  // One byte over the bound, 20971521 against 20971520, so the file is the smallest one that must
  // be refused. Both numbers are expected in the failure's text.
  huge.resize(MAX_PROFILE_FILE_SIZE + 1, ' ');
  // Deflated, because the long run of blanks shrinks to very little. The small application.yml
  // beside it must still be scanned.
  make_zip(jar, {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"},
                 {"BOOT-INF/classes/application.properties", huge, ZIP_CM_DEFLATE},
                 {"BOOT-INF/classes/application.yml", "spring:\n  datasource:\n    url: jdbc:mysql://db:3306/small\n"}});
  const ScratchDir logs;
  LogCapture log(logs.path());
  // Set up by hand and not through parse_jar(), because the configuration records are read from
  // the parser itself after parsing.
  JavaArchiveParser parser(jar.string(), jar.string(), 1, dir_pkg_, tmp(), out(), dic_);
  // Declared outside the block so that the limit on file sizes covers just the call to parse() and
  // is lifted before the checks.
  ArchiveParseResult result;
  {
    // Never written out either: a file past 1 MiB could not be.
    test::FileSizeLimit no_large_files(1 << 20);
    result = parser.parse();
  }
  // Taken back before the first ASSERT, so that a failing check cannot leave the rule root set for
  // later tests.
  set_scan_rule_root({});
  ASSERT_EQ(result.packages.size(), 1u);

  std::vector<std::string> names;
  // Keeps only the records of configuration files and drops other kinds that share the list.
  for (const Component& record : parser.profiles().archive_profiles_entities_dict.artifacts)
    if (record.type == ComponentTypeEnum::PROFILES) names.push_back(record.name);
  EXPECT_EQ(names, std::vector<std::string>{"application.yml"}) << log.text();
  const auto failures = ExceptionInfos::get_exception_infos();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].name, jar.string() + "/BOOT-INF/classes/application.properties");
  EXPECT_NE(failures[0].description.find("larger than 20971520 bytes"), std::string::npos) << failures[0].description;
  EXPECT_NE(failures[0].description.find("20971521 bytes"), std::string::npos) << failures[0].description;
  EXPECT_TRUE(log.contains("Skipped the configuration file " + failures[0].name + ": larger than 20971520 bytes"));
  // The refused file must not turn up in the collected output either.
  EXPECT_FALSE(fs::exists(out() / "source/profiles/app_java/spring_boot/application.properties"));
  // Done here explicitly, as parse_jar() was not used.
  expect_temp_root_empty();
}

// ---------------------------------------------------------------- extraction folders

TEST_F(ArchiveParserTest, SameNamedArchivesOpenAtOnceKeepTheirOwnFolders) {
  // The inner same.zip is parsed while the outer one's members still lie in
  // its folder; y.jar comes after it.
  const fs::path zip = put("same.zip", zip_bytes({{"same.zip", zip_bytes({{"x.jar", jar_chain(1, 1)}})},
                                                  {"y.jar", jar_chain(1, 1)}}));
  // Folders named after the archive alone would coincide for the outer and the inner same.zip.
  // Cleaning up after the inner one would then take y.jar away before it is parsed.
  const ArchiveParseResult result = parse_zip(zip);
  EXPECT_EQ(paths_of(result),
            (std::vector<std::string>{zip.string() + "/same.zip/x.jar", zip.string() + "/y.jar"}));
}

// Wrappers use up no jar level, so they need a bound of their own. The test stands on both sides
// of it: the last depth that is opened, and the first that is not.
TEST_F(ArchiveParserTest, WrappersInWrappersStopAtAFixedDepth) {
  struct Case {
    int wrappers;
    std::size_t records;
  };
  for (const Case& c : std::vector<Case>{{ArchiveParser::MAX_WRAPPER_DEPTH, 1}, {ArchiveParser::MAX_WRAPPER_DEPTH + 1, 0}}) {
    SCOPED_TRACE(c.wrappers);
    LogCapture log(dir_.path() / "logs");
    // This zip is already the first wrapper, so the loop starts at 1 and adds the others around
    // it. With three wrappers it runs twice, and x.jar lies three zips deep counting the file on
    // disk.
    std::string bytes = zip_bytes({{"x.jar", jar_chain(1, 1)}});
    std::string content = "/x.jar";
    for (int i = 1; i < c.wrappers; ++i) {
      bytes = zip_bytes({{"w.zip", bytes}});
      content = "/w.zip" + content;
    }
    const fs::path zip = put("w.zip", bytes);
    ExceptionInfos::reset();
    EXPECT_EQ(parse_zip(zip).packages.size(), c.records);
    // The warning, the missing record and the failure belong together: all three are expected one
    // level past the bound and none of them at the bound.
    const bool cut = log.text().find("[WARNING] Too many archives nested in one another, not opened: ") != std::string::npos;
    EXPECT_EQ(cut, c.records == 0);
    EXPECT_EQ(ExceptionInfos::get_exception_infos().size(), c.records == 0 ? 1u : 0u);
  }
}

TEST_F(ArchiveParserTest, ArchivesThatFailThePreCheckGiveNothing) {
  const fs::path jar = put("text.jar", "just text");
  // A jar's bytes under a tar name: valid as a zip, but not what the tar parser asks for.
  const fs::path tgz = put("zip.tgz", jar_chain(1, 1));
  EXPECT_TRUE(parse_jar(jar).packages.empty());
  EXPECT_TRUE(parse_jar(jar).relationships.empty());
  EXPECT_TRUE(parse_tar(tgz).packages.empty());
}

// A nested archive is read into memory when it fits and written to disk when
// it does not; either way it gives the same records and the same failures.
TEST_F(ArchiveParserTest, NestedArchivesInMemoryGiveWhatWrittenOnesGave) {
  // Held first and kept until its siblings are parsed, it leaves no room in
  // memory for anything larger than its margin, so they are written.
  constexpr std::size_t MARGIN = 1000;
  // Leaves 200 bytes for the zip's own headers. The two checks below make sure that the finished
  // zip ends up between 2000 and 1000 bytes short of the limit, whatever the headers really take.
  const std::string filler_text(ArchiveParser::MAX_NESTED_IN_MEMORY - MARGIN - 200, 'f');
  std::string filler = zip_bytes({{"f.txt", filler_text}});
  ASSERT_LE(filler.size(), ArchiveParser::MAX_NESTED_IN_MEMORY - MARGIN);
  // Fewer than 2000 bytes are then left in memory beside the filler, so it can really push its
  // siblings out.
  ASSERT_GT(filler.size(), ArchiveParser::MAX_NESTED_IN_MEMORY - 2 * MARGIN);
  // 3000 bytes. A jar that stores them uncompressed is already larger than the room left beside
  // the filler.
  const std::string padding(3 * MARGIN, 'p');  // every nested archive below is larger than the margin

  // Damaged in the same way as the single class in the earlier test, but inside a jar that will
  // itself be nested. The method name is found because the member is stored uncompressed.
  std::string damaged = zip_bytes({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"},
                                   {"com/example/Native.class", native_class_},
                                   {"pad.txt", padding}});
  const std::size_t stored = damaged.find("plain");
  ASSERT_NE(stored, std::string::npos);
  damaged[stored] = 'q';  // the member's CRC no longer fits
  std::string truncated = zip_bytes({{"a.txt", padding}, {"b.txt", "b"}});
  // The closing record of a zip without a comment takes 22 bytes. Cutting 30 removes it and also a
  // piece of the directory entry before it.
  truncated.resize(truncated.size() - 30);
  const fs::path bomb_file = dir_.path() / "bomb.jar";
  // huge.bin only claims its size and carries no data, so the file stays small. pad.txt is there
  // to give it a size that does not fit beside the filler.
  make_raw_zip(bomb_file, {{"huge.bin", "", CheckDecompressTool::MAX_FILE_SIZE, 0, 0, 0}, {"pad.txt", padding, padding.size(), 0, 0, test::crc32_of(padding)}});
  const std::string bomb = test::read_file(bomb_file);
  const std::string good = zip_bytes({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\nImplementation-Title: inner\n"
                                                               "Implementation-Version: 1.2\n"},
                                      {"com/example/Native.class", native_class_},
                                      {"pad.txt", padding}});
  std::string broken_tar = tar_bytes({{TarEntry::FILE, "lib/inner-1.2.jar", good}}, ARCHIVE_FILTER_GZIP);
  // Half of a gzip stream: it still begins like a proper archive and breaks off in the middle.
  broken_tar.resize(broken_tar.size() / 2);

  // One member for each case, together with the number of records and the one failure that both
  // ways of reading must give.
  struct Case {
    std::string name;
    std::string member;  // stored as "in/<member>" in the outer zip
    std::string bytes;
    std::size_t records;
    std::string failure;  // a part of the one failure expected, or "" for none
  };
  // The damaged jar is the only case with a record as well as a failure, because one bad class
  // does not make the jar unreadable. "a jar in a jar" gives two records, one for each jar.
  const std::vector<Case> cases{
      {"a jar", "inner-1.2.jar", good, 1, ""},
      {"a jar in a jar", "outer.jar", zip_bytes({{"lib/inner-1.2.jar", good}, {"pad.txt", padding}}), 2, ""},
      {"a damaged nested zip", "damaged.jar", damaged, 1, "CRC error"},
      {"a truncated nested zip", "truncated.jar", truncated, 0, "not a valid zip archive"},
      {"a bomb", "bomb.jar", bomb, 0, "exceed the budget"},
      {"a tar member", "dist.tar.gz", tar_bytes({{TarEntry::FILE, "lib/inner-1.2.jar", good}}, ARCHIVE_FILTER_GZIP), 1, ""},
      {"a damaged tar", "dist.tar.gz", broken_tar, 0, "tar"},
  };
  // Joins name and description into one text, so that a single comparison covers both, and the
  // order too.
  const auto failures = [&] {
    std::vector<std::string> texts;
    for (const auto& info : ExceptionInfos::get_exception_infos()) texts.push_back(info.name + ": " + info.description);
    return texts;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExceptionInfos::reset();
    // Here the member is alone in the outer zip and can be held in memory.
    const fs::path held = put(c.name + "/held/outer.zip", zip_bytes({{"in/" + c.member, c.bytes}}));
    const ArchiveParseResult in_memory = parse_zip(held);
    const std::vector<std::string> in_memory_failures = failures();

    // Empties the list between the two runs, so that the second does not inherit the failures of
    // the first.
    ExceptionInfos::reset();
    // The filler is stored first, so it is held when the member's turn comes. It is deflated
    // within the outer zip, which keeps the file on disk small, and it contains no jar, so it adds
    // no record.
    const fs::path written = put(c.name + "/written/outer.zip",
                                 zip_bytes({{"filler.zip", filler, ZIP_CM_DEFLATE}, {"in/" + c.member, c.bytes}}));
    const ArchiveParseResult on_disk = parse_zip(written);
    std::vector<std::string> on_disk_failures = failures();

    // The same, named after its own outer archive.
    std::vector<std::string> expected_paths;
    // Swaps the outer archive's path at the front and keeps the rest:
    // ".../written/outer.zip/in/inner-1.2.jar" becomes ".../held/outer.zip/in/inner-1.2.jar".
    for (const std::string& path : paths_of(on_disk)) expected_paths.push_back(held.string() + path.substr(written.string().size()));
    EXPECT_EQ(paths_of(in_memory), expected_paths);
    EXPECT_EQ(in_memory.packages.size(), c.records);
    // The failures carry the path at the front too and get the same swap. After it the two lists
    // have to be equal text for text.
    for (std::string& text : on_disk_failures)
      if (text.starts_with(written.string())) text = held.string() + text.substr(written.string().size());
    EXPECT_EQ(in_memory_failures, on_disk_failures);
    if (c.failure.empty()) {
      EXPECT_TRUE(in_memory_failures.empty()) << testing::PrintToString(in_memory_failures);
    } else {
      ASSERT_EQ(in_memory_failures.size(), 1u) << testing::PrintToString(in_memory_failures);
      EXPECT_NE(in_memory_failures[0].find(c.failure), std::string::npos) << in_memory_failures[0];
      // The failure is named after the nested member or something inside it, not after the outer
      // zip, which is in order itself.
      EXPECT_EQ(in_memory_failures[0].rfind(held.string() + "/in/", 0), 0u) << in_memory_failures[0];
    }
  }
}

// Each archive left out as hostile or broken is named in the failure list
// with its reason, not only in the log.
TEST_F(ArchiveParserTest, RefusedArchivesAreListedWithTheirReason) {
  const std::string good = jar_chain(1, 1);
  // Long enough to be a plausible archive before its end is cut off, so the missing directory is
  // what makes it invalid.
  std::string truncated = zip_bytes({{"a.txt", std::string(4000, 'a')}, {"b.txt", "b"}});
  truncated.resize(truncated.size() - 30);  // the end of the central directory is gone
  struct Case {
    std::string name;
    std::string outer;  // bytes of outer.zip holding the refused member "bad.jar"
    std::string reason;
  };
  // Each outer zip is valid and holds a single bad member. In the first three cases that member is
  // a readable zip as well, and only the name of its entry, leading upwards, starting at the root
  // or starting with a backslash, is the reason to refuse it.
  const std::vector<Case> cases{
      {"zip-slip", zip_bytes({{"bad.jar", zip_bytes({{"../../evil.txt", "x"}})}}), "outside the archive"},
      {"absolute", zip_bytes({{"bad.jar", zip_bytes({{"/etc/evil.txt", "x"}})}}), "outside the archive"},
      {"backslash", zip_bytes({{"bad.jar", zip_bytes({{"\\evil.txt", "x"}})}}), "outside the archive"},
      {"not a zip", zip_bytes({{"bad.jar", "just text"}}), "not a valid zip archive"},
      {"truncated", zip_bytes({{"bad.jar", truncated}}), "not a valid zip archive"},
      {"not a tar", zip_bytes({{"bad.tar.gz", "just text"}}), "not a valid tar archive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExceptionInfos::reset();
    const fs::path zip = put(c.name + "/outer.zip", c.outer);
    EXPECT_TRUE(parse_zip(zip).packages.empty());
    const auto exceptions = ExceptionInfos::get_exception_infos();
    ASSERT_EQ(exceptions.size(), 1u);
    // Stops at "/bad." because the member is bad.jar in some cases and bad.tar.gz in another.
    EXPECT_EQ(exceptions[0].name.rfind(zip.string() + "/bad.", 0), 0u) << exceptions[0].name;
    EXPECT_EQ(exceptions[0].description.rfind("Not analysed. ", 0), 0u) << exceptions[0].description;
    EXPECT_NE(exceptions[0].description.find(c.reason), std::string::npos) << exceptions[0].description;
  }
  // A budget bomb: one member declaring more than the budget.
  ExceptionInfos::reset();
  const fs::path bomb = dir_.path() / "scan/bomb.jar";
  // The size is only declared; the entry has no data at all. The refusal thus has to come from the
  // archive's directory, before anything is unpacked.
  make_raw_zip(bomb, {{"huge.bin", "", CheckDecompressTool::MAX_FILE_SIZE, 0, 0, 0}});
  EXPECT_TRUE(parse_jar(bomb).packages.empty());
  const auto exceptions = ExceptionInfos::get_exception_infos();
  ASSERT_EQ(exceptions.size(), 1u);
  // This archive lies on disk, so its failure carries the plain file path and not a path inside an
  // outer archive.
  EXPECT_EQ(exceptions[0].name, bomb.string());
  EXPECT_NE(exceptions[0].description.find("exceed the budget"), std::string::npos) << exceptions[0].description;
}

}  // namespace
}  // namespace kavrin
