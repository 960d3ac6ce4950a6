/*
 * Runs the scan that turns candidate files into installed databases, middleware and Java runtimes
 * over throwaway trees of compiled executables, zip archives, scripts and text files. A test lays
 * out its tree, index_of, glob_file or a hand-made index maps packages to paths, and binary_parser
 * turns that into artifacts, files and relationships, which the tests match by position. The
 * parser also keeps state outside its return value: a registry of install folders and a store of
 * profile findings. The fixture therefore resets it in its constructor and destructor, and a test
 * that parses afresh resets it again in between. Callbacks in the context replace package queries,
 * profile scanners and Tomcat instance lookup, so a test can record what was asked and choose the
 * answer.
 */
#include "collector/binary/binary_parser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/process_runner.h"
#include "collector/compatibility/judge_compatibility_util.h"
#include "format/kavrin_json/exception_infos.h"
#include "format/kavrin_json/identifiers.h"
#include "java_metadata_fixtures.h"

namespace kavrin {
namespace {

namespace fs = std::filesystem;
using test::ParserLog;
using test::ScratchDir;
using Compat = ComponentMetadataElementCompatibilityEnum;
using Meta = ComponentMetadataTypeEnum;

// A small executable whose read-only data holds the marker bytes, the way a
// real server binary holds its version text.
void compile_binary(const fs::path& target, const std::string& marker, const std::string& compiler = "gcc") {
  // The marker is written as decimal byte values, so NULs, quotes and backslashes need no
  // escaping: a NUL followed by "8" becomes 0,56,. Looping with unsigned char keeps bytes above
  // 127 from turning into negative numbers.
  std::string source = "static const unsigned char marker[] __attribute__((used)) = {";
  for (unsigned char c : marker) source += std::to_string(c) + ",";
  // The closing 0 ends the text like a C string and keeps the array valid for an empty marker.
  source += "0};\nint main(void) { return marker[0]; }\n";
  const fs::path c_file = test::write_file(target.string() + ".c", source);
  // The program is only built here, not run, so a cross compiler can be passed to get a binary for
  // another processor.
  const ProcessResult built = run_process({compiler, "-O0", "-o", target.string(), c_file.string()});
  // Removed before the result is checked, so a failed compile leaves no source behind either and
  // the tree that gets walked and measured holds just the binary.
  fs::remove(c_file);
  // Throwing ends the test at once with the compiler's own output, instead of letting a later
  // assertion fail on an artifact that could not exist.
  if (!built.ok()) throw std::runtime_error("cannot compile " + target.string() + ": " + built.err);
}

// A zip archive with the given members, in order.
void make_zip(const fs::path& target, const std::vector<std::pair<std::string, std::string>>& members) {
  // zip_open creates the archive file but not the folders above it.
  fs::create_directories(target.parent_path());
  int error = 0;
  // ZIP_TRUNCATE discards the content of an archive already at this path, so the result holds just
  // the given members.
  zip_t* archive = zip_open(target.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("cannot create " + target.string());
  for (const auto& [name, data] : members) {
    // The last argument 0 means libzip neither copies nor frees the buffer, and it is read when
    // zip_close writes the archive. The loop must therefore bind members by reference: a copy
    // would be gone by then.
    zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
    // A successful zip_file_add takes over the source. On failure it still belongs to the caller
    // and has to be freed here, and zip_source_free accepts the null of a source that could not be
    // made.
    if (!source || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
      zip_source_free(source);
      zip_discard(archive);
      throw std::runtime_error("cannot add " + name);
    }
  }
  // The members are compressed and written here, so write errors show up at this point. A failed
  // zip_close leaves the archive open, hence the discard that follows.
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    throw std::runtime_error("cannot write " + target.string());
  }
}

// Joins both classifier tables, executables first and marker archives second, reduced to the
// package and glob that an index needs.
std::vector<IndexRow> linux_rows() {
  std::vector<IndexRow> rows;
  // Iterates over pointers to the two tables, so that neither is copied into the initializer list.
  for (const auto* table : {&linux_binary_classifiers(), &middleware_jar_classifiers()})
    for (const BinaryClassifier& row : *table) rows.push_back({row.package, row.file_glob});
  // The result has one row per classifier, so a package with several globs appears several times.
  return rows;
}

// The index the scan would build: every row's glob below the folder.
FileIndex index_of(const fs::path& folder) {
  FileIndex index;
  for (const IndexRow& row : linux_rows()) {
    // A plain recursive walk stands in for the scan's globbing: the name (or
    // the tail of the glob) decides.
    const std::string tail = row.file_glob.substr(3);
    // Creates the package's entry even if nothing matches. Rows that share a package add to the
    // same list.
    auto& list = index[row.package];
    // Linked folders are entered too, so a file below a linked folder is listed once for each path
    // that leads to it. The test with tw2link depends on this.
    for (const auto& entry : fs::recursive_directory_iterator(folder, fs::directory_options::follow_directory_symlink)) {
      const std::string path = entry.path().string();
      // The last part of the tail is matched as a pattern against the file name. If the tail has
      // folders, the path must also end with it literally: "bin/mysql" accepts ".../db/bin/mysql"
      // but not ".../sbin/mysql". Wildcards therefore work only in tails without a slash.
      if (glob_name_match(entry.path().filename().string(), fs::path(tail).filename().string()) &&
          (tail.find('/') == std::string::npos || path.ends_with("/" + tail)))
        list.push_back(path);
    }
    // Directory iteration has no defined order. Sorting makes the order of the artifacts
    // repeatable, which the tests that compare by position need.
    std::sort(list.begin(), list.end());
  }
  // The index holds paths as they were at this moment. Tests use that to remove a file between
  // indexing and parsing.
  return index;
}

// Dereferences without a check, so it is meant for artifacts whose metadata carries a version.
std::string version_of(const Component& artifact) { return *metadata_version(artifact); }

// Gives the part of the metadata that the installation kinds share, whichever kind the variant
// holds. The reference points into the artifact, which must outlive it.
const ArtifactMetadata& metadata_of(const Component& artifact) {
  return std::visit([](const auto& m) -> const ArtifactMetadata& {
    // std::visit compiles this lambda for each alternative of the variant. The compile-time branch
    // is needed because an alternative without ArtifactMetadata as its base could not be returned
    // as one.
    if constexpr (std::is_base_of_v<ArtifactMetadata, std::decay_t<decltype(m)>>) {
      return m;
    } else {
      // Reached if an artifact holds another kind of metadata. The exception fails the test
      // instead of handing back a wrong reference.
      throw std::logic_error("not an installation's metadata");
    }
  }, artifact.metadata);
}

// Gives each test a scratch folder, a captured log and a context set up for Linux. Tests place
// their files, adjust context_ if needed and then call parse().
class BinaryParserTest : public testing::Test {
 protected:
  // The members are already built when this body runs, so dir_ can be used for the paths. State
  // left by an earlier test is dropped first, since the registry and the compatibility lists
  // outlive a single test object.
  BinaryParserTest() {
    reset_binary_parser_state();
    JudgeCompatibilityUtil::reset();
    // Points both white list folders into the scratch folder, where nothing exists yet. Without a
    // call to whitelist() a test therefore runs with no white list at all.
    JudgeCompatibilityUtil::set_list_folders_for_test(dir_.path() / "builtin", dir_.path() / "extend");
    // This folder is named but not created, so tests can check after a parse that nothing was left
    // there.
    context_.tmp_dir = dir_.path() / "install" / "tmp";
    context_.report_path = (dir_.path() / "report").string();
    context_.windows = false;
    // The tree must exist even for a test that puts nothing into it, because index_of throws on a
    // folder it cannot open.
    fs::create_directories(tree());
  }
  // Runs while dir_ still exists and clears entries that name scratch folders about to disappear.
  ~BinaryParserTest() override {
    reset_binary_parser_state();
    JudgeCompatibilityUtil::reset();
  }

  // The scanned files get a subfolder of their own, so the logs, rules, reports and white lists
  // written beside it are not picked up as candidates.
  fs::path tree() const { return dir_.path() / "tree"; }
  // The argument must be relative: joining a path that starts with a slash would replace the tree
  // instead of extending it.
  std::string at(const std::string& relative) const { return (tree() / relative).string(); }
  // Takes only the entries and adds the surrounding object: "mysql": {"versionRule": "8.0.0*"}
  // becomes {"rules": {"mysql": ...}}. Call it before parse(), which gives the verdicts.
  void whitelist(const std::string& rules_json) {
    dir_.write("builtin/middleware_whitelist.json", "{\"rules\": {" + rules_json + "}}");
  }
  // Indexes the tree anew on each call, so files and context settings changed beforehand count. A
  // test that needs a stale or edited index calls binary_parser directly.
  Findings parse() { return binary_parser(index_of(tree()), context_); }

  // Returns the first artifact of that name, or null. The pointer leads into found, so found has
  // to stay alive, and with two installations of one name the later one is not reachable this way.
  const Component* find(const Findings& found, const std::string& name) const {
    for (const Component& artifact : found.artifacts)
      if (artifact.name == name) return &artifact;
    return nullptr;
  }

  // Must stay ahead of log_, whose initializer uses this path. Members are destroyed in reverse
  // order, so the log goes before the folder it lies in.
  ScratchDir dir_;
  ParserLog log_{dir_.path() / "logs"};
  BinaryParserContext context_;
};

// One expected installation. A list of these is compared by index with the artifacts, files and
// relationships the parser returns.
struct Hit {
  std::string name;
  std::string version;
  CategoryEnum category;
  Meta metadata_type;
  std::string evidence;     // relative to the tree
  std::string install_dir;  // relative to the tree, registered with a trailing separator
};

// One installation per classifier kind, each in its own folder. The expected list follows the
// order of the classifier rows and not the order in which the files are made, which is why the
// Apusic text file stands between MongoDB and Vastbase.
TEST_F(BinaryParserTest, BinariesAndTextFilesGiveTheirVersionAndInstallFolder) {
  // The explicit length 12 counts one NUL, the eight letters of "shutdown" and three more NULs.
  // Without it the string would end at the first NUL and be empty.
  compile_binary(at("mysql/bin/mysql"), std::string("\0shutdown\0\0\0", 12) + "8.0.36");
  compile_binary(at("nginx/sbin/nginx"), std::string("\0", 1) + "nginx version: nginx/1.24.0");
  compile_binary(at("redis/bin/redis-server"), "redis-7.2.4");
  compile_binary(at("mongo/bin/mongod"), "--option value 7.0.5 here");
  compile_binary(at("gauss/bin/gaussdb"), "gaussdb-3.0.0");
  compile_binary(at("dm/bin/dmdcs"), std::string("\0", 1) + "DM Database Server V8.1.2-Build(2023)");
  // Here the version stands before the text that identifies it, unlike in the nginx marker, where
  // it follows.
  compile_binary(at("tlq/bin/tl_qmoni"), std::string("\0", 1) + "8.1.15.2" + std::string("\0", 1) + "Tlq_TestLine:");
  // The words around the number are left out of the result: "V2.2 (Build 10)" is expected as 2.2.
  // This installation also keeps the program's own folder, vastbase/bin, as its install folder.
  compile_binary(at("vastbase/bin/vsql"), "Vastbase G100 V2.2 (Build 10)");
  // The install folder of Oracle lies five levels above the program's folder, so from
  // ora/1/2/3/4/bin the steps lead over 4, 3, 2 and 1 to ora.
  compile_binary(at("ora/1/2/3/4/bin/oracle"), "NLSRTL Version 19.0.0.0.0 - Production");
  // Three separate fields are joined with dots, giving 10.1.2.
  dir_.write("tree/aas/lib/etc/aas-version.properties", "major_version=10\nminor_version=1\nupdate_version=2\n");
  dir_.write("tree/was/AppServer/properties/version/WAS.product", "<product><version>9.0.5.14</version></product>");

  const std::vector<Hit> hits = {
      {"mysql", "8.0.36", CategoryEnum::DATABASE, Meta::DATABASE_MYSQL, "mysql/bin/mysql", "mysql"},
      {"nginx", "1.24.0", CategoryEnum::MIDDLEWARE, Meta::MIDDLEWARE_WEB_NGINX, "nginx/sbin/nginx", "nginx"},
      {"GaussDB", "3.0.0", CategoryEnum::DATABASE, Meta::DATABASE_GAUSSDB, "gauss/bin/gaussdb", "gauss"},
      {"oracle", "19.0.0.0.0", CategoryEnum::DATABASE, Meta::DATABASE_ORACLE, "ora/1/2/3/4/bin/oracle", "ora"},
      {"tonglinkq", "8.1.15.2", CategoryEnum::MIDDLEWARE, Meta::MIDDLEWARE_MQ_TONGLINKQ, "tlq/bin/tl_qmoni", "tlq"},
      {"DM", "8.1.2", CategoryEnum::DATABASE, Meta::DATABASE_DM, "dm/bin/dmdcs", "dm"},
      {"Redis", "7.2.4", CategoryEnum::MIDDLEWARE, Meta::DATABASE_REDIS, "redis/bin/redis-server", "redis"},
      {"MongoDB", "7.0.5", CategoryEnum::DATABASE, Meta::DATABASE_MONGODB, "mongo/bin/mongod", "mongo"},
      {"Apusic Application Server", "10.1.2", CategoryEnum::MIDDLEWARE, Meta::MIDDLEWARE_WEB_APUSIC_APPLICATION_SERVER,
       "aas/lib/etc/aas-version.properties", "aas"},
      {"Vastbase G100", "2.2", CategoryEnum::DATABASE, Meta::DATABASE_VASTBASE_G100, "vastbase/bin/vsql",
       "vastbase/bin"},
      {"Websphere Application Server", "9.0.5.14", CategoryEnum::MIDDLEWARE, Meta::MIDDLEWARE_WEB_WEBSPHERE,
       "was/AppServer/properties/version/WAS.product", "was"},
  };
  const Findings found = parse();
  // The three lists are read with one index below, so their sizes have to be right before the loop
  // starts. ASSERT stops the test here instead of reading past an end.
  ASSERT_EQ(found.artifacts.size(), hits.size());
  ASSERT_EQ(found.files.size(), hits.size());
  ASSERT_EQ(found.relationships.size(), hits.size());
  const auto& registry = get_middleware_and_java_runtime_dir();
  for (std::size_t i = 0; i < hits.size(); ++i) {
    SCOPED_TRACE(hits[i].name);
    const Component& artifact = found.artifacts[i];
    const File& file = found.files[i];
    const Relationship& link = found.relationships[i];
    EXPECT_EQ(artifact.name, hits[i].name);
    EXPECT_EQ(version_of(artifact), hits[i].version);
    EXPECT_EQ(artifact.category, hits[i].category);
    EXPECT_EQ(artifact.metadata_type, hits[i].metadata_type);
    EXPECT_EQ(artifact.type, ComponentTypeEnum::BINARY);
    EXPECT_EQ(artifact.found_by, "binary_parser");
    // The id is 32 lowercase hexadecimal digits without separators.
    EXPECT_EQ(artifact.id.size(), 32u);
    EXPECT_EQ(artifact.id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(metadata_of(artifact).number, 1);
    // In this list a dot in the path occurs just in the two text files. They have no executable
    // header to read a processor from, so UNKNOWN is expected, while the programs built by the
    // local gcc are expected to be x86_64.
    const bool is_text = hits[i].evidence.find('.') != std::string::npos || hits[i].name.starts_with("Websphere");
    EXPECT_EQ(metadata_of(artifact).architecture, is_text ? ComponentMetadataElementArchitectureEnum::UNKNOWN
                                                          : ComponentMetadataElementArchitectureEnum::X86_64);
    // Each metadata kind follows the category.
    if (hits[i].category == CategoryEnum::DATABASE) {
      EXPECT_TRUE(std::holds_alternative<Database>(artifact.metadata));
    } else {
      EXPECT_TRUE(std::holds_alternative<Middleware>(artifact.metadata));
    }
    const std::string path = at(hits[i].evidence);
    EXPECT_EQ(file.location.path, path);
    // The file's id is computed from its path, so the same path gives the same id, and the
    // relationship below can refer to it.
    EXPECT_EQ(file.location.id, gen_path_sha1(path));
    EXPECT_EQ(file.type, FileTypeEnum::BINARY);
    ASSERT_TRUE(file.file_metadata);
    EXPECT_EQ(file.file_metadata->check_sum.value, gen_file_sha256(path));
    // The checksum is of the evidence file, but the size is that of the whole installation folder.
    EXPECT_EQ(file.file_metadata->size, install_dir_size(at(hits[i].install_dir)));
    EXPECT_GT(file.file_metadata->size, 0);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The complete st_mode is expected, including the file type bits and not just the permissions.
    EXPECT_EQ(file.file_metadata->mode, static_cast<std::int64_t>(info.st_mode));
    EXPECT_EQ(file.file_metadata->user_id, static_cast<std::int64_t>(info.st_uid));
    EXPECT_EQ(file.file_metadata->group_id, static_cast<std::int64_t>(info.st_gid));
    EXPECT_EQ(file.file_metadata->link_destination, "");
    // The relationship runs from the installation as parent to the file that proves it as child.
    EXPECT_EQ(link.type, RelationshipTypeEnum::EVIDENT_BY);
    EXPECT_EQ(link.parent_id, artifact.id);
    EXPECT_EQ(link.child_id, file.location.id);
    EXPECT_EQ(link.category, hits[i].category);
    // The installation is registered with its verdict, for what lies inside it.
    const InstallDir entry{at(hits[i].install_dir) + "/", artifact.id, metadata_of(artifact).compatibility.member()};
    const auto& list = registry.at(hits[i].category);
    // Looks for the whole entry, so folder, owner id and verdict must agree. The position is left
    // open because several installations share a category's list.
    EXPECT_NE(std::find(list.begin(), list.end(), entry), list.end()) << entry.dir;
  }
  EXPECT_TRUE(log_.contains("Middleware binary start analysis."));
  EXPECT_TRUE(log_.contains("Middleware binary end of analysis."));
  EXPECT_TRUE(log_.contains("Middleware package start analysis."));
  EXPECT_TRUE(log_.contains("Middleware package end of analysis."));
}

// Candidates that cannot give a version are ordinary misses: no artifact, no registered folder and
// no recorded failure.
TEST_F(BinaryParserTest, CandidatesWithoutAVersionGiveNothing) {
  fs::create_directories(tree() / "a/java");                // folders under well-known names
  fs::create_directories(tree() / "b/mysql");
  // The product's name alone is not enough; the text has no version in it.
  compile_binary(at("c/bin/mysql"), "mysql client without any anchor");
  // The same fields as in the Apusic case that gives 10.1.2, but with CRLF line ends, and here no
  // installation is expected.
  dir_.write("tree/d/lib/etc/aas-version.properties", "major_version=10\r\nminor_version=1\r\nupdate_version=2\r\n");
  fs::create_directories(tree() / "e/bin");
  // Opening a FIFO for reading waits for a writer, and none ever comes, so a parser that opened
  // this candidate would hang the test.
  ASSERT_EQ(::mkfifo(at("e/bin/redis-server").c_str(), 0600), 0);  // never opened: it would block
  const Findings found = parse();
  EXPECT_TRUE(found.artifacts.empty());
  EXPECT_TRUE(found.files.empty());
  // The registry keeps its categories and only their lists must be empty.
  for (const auto& [category, list] : get_middleware_and_java_runtime_dir()) EXPECT_TRUE(list.empty());
  EXPECT_TRUE(ExceptionInfos::get_exception_infos().empty());
}

// Other code can use at() for these three categories before anything was parsed, because the reset
// in the fixture's constructor already leaves them in place.
TEST_F(BinaryParserTest, RegistryHoldsEveryCategoryFromTheStart) {
  const auto& registry = get_middleware_and_java_runtime_dir();
  EXPECT_EQ(registry.size(), 3u);
  for (CategoryEnum category : {CategoryEnum::RUNTIME_JAVA, CategoryEnum::MIDDLEWARE, CategoryEnum::DATABASE})
    EXPECT_TRUE(registry.contains(category));
  // The registry itself, not a copy.
  EXPECT_EQ(&get_middleware_and_java_runtime_dir(), &registry);
}

// Both programs lie in usr/bin, so both lead to the install folder usr, and both are databases.
// The second one is still reported as an artifact but adds no second entry for the folder.
TEST_F(BinaryParserTest, SharedInstallFolderIsRegisteredOncePerCategory) {
  compile_binary(at("usr/bin/mysql"), "mysql-5.7.44");
  compile_binary(at("usr/bin/mongod"), "option 6.0.12");
  const Findings found = parse();
  ASSERT_EQ(found.artifacts.size(), 2u);
  const auto& list = get_middleware_and_java_runtime_dir().at(CategoryEnum::DATABASE);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].dir, at("usr") + "/");
  EXPECT_EQ(list[0].id, found.artifacts[0].id);  // owned by the first
  // Together with the id check this shows that the owner is the installation whose classifier row
  // comes first.
  EXPECT_EQ(found.artifacts[0].name, "mysql");
}

// Checks how the install folder is derived from a found path, and which files count towards its
// size.
TEST_F(BinaryParserTest, InstallFolderAndSize) {
  struct Case {
    std::string found;
    std::string hierarchy;
    std::string install_dir;
  };
  // The hierarchy is applied to the folder of the found file, after the path text is tidied.
  // "/opt/x/./y/../lib/catalina.jar" lies in /opt/x/lib, and two steps up from there is /opt. A
  // hierarchy of "." keeps the file's own folder.
  const std::vector<Case> cases = {
      {"/opt/mysql/bin/mysql", "../", "/opt/mysql"},
      {"/u01/app/oracle/product/19c/bin/oracle", "../../../../../", "/u01"},
      {"/usr/bin/vsql", ".", "/usr/bin"},
      {"/opt/x/./y/../lib/catalina.jar", "../../", "/opt"},
      {"/usr/bin/java", "../", "/usr"},
  };
  for (const Case& c : cases) EXPECT_EQ(get_install_dir(c.found, c.hierarchy), c.install_dir) << c.found;
  // Links are not resolved.
  fs::create_directories(tree() / "real/bin");
  // The alias leads to real, yet the expected result keeps the name alias, so the calculation
  // works on the text of the path.
  fs::create_directory_symlink(tree() / "real", tree() / "alias");
  EXPECT_EQ(get_install_dir(at("alias/bin/mysql"), "../"), at("alias"));

  // Shared system folders give 0, with or without a trailing slash, because measuring them would
  // count files of many unrelated packages.
  for (const char* blocked : {"/", "/usr/bin", "/usr/bin/", "/usr/local/bin", "/home", "/opt"})
    EXPECT_EQ(install_dir_size(blocked), 0) << blocked;

  dir_.write("tree/size/a.bin", std::string(100, 'a'));
  dir_.write("tree/size/sub/b.bin", std::string(20, 'b'));
  dir_.write("tree/outside/c.bin", std::string(1000, 'c'));
  // Neither this link nor the linked folder below may add the 1000 bytes outside.
  fs::create_symlink(tree() / "outside/c.bin", tree() / "size/link.bin");
  fs::create_directory_symlink(tree() / "outside", tree() / "size/linked");
  fs::create_hard_link(tree() / "size/a.bin", tree() / "size/sub/a_again.bin");  // one file: counted once
  // 100 bytes of a.bin plus 20 of b.bin. Counting the second name of the hard-linked file would
  // give 220, and following either link would add 1000.
  EXPECT_EQ(install_dir_size(at("size")), 120);
  EXPECT_EQ(install_dir_size(at("size") + "/"), 120);
}

// An installation found among the system's shared folders has no folder of
// its own: it reports what its package installed, else its binary's size,
// never the 0 of a folder that is not walked.
TEST_F(BinaryParserTest, AnInstallationWithoutAFolderOfItsOwnReportsItsPackageOrItsBinary) {
  const std::string binary = dir_.write("tree/sbin/nginx", std::string(1234, 'n')).string();
  dir_.write("tree/own/bin/x", std::string(50, 'x'));
  std::vector<std::string> asked;
  std::optional<std::int64_t> package_size;
  // Captures by reference, so changing package_size later changes the answer without installing
  // the callback again, and asked shows which calls got this far.
  context_.package_size_loader = [&](const std::string& found) {
    asked.push_back(found);
    return package_size;
  };
  // The package's size is given in bytes here: 1336 KiB are 1368064 bytes, far from the 1234 of
  // the binary, so the two sources cannot be confused.
  package_size = 1336 * 1024;
  EXPECT_EQ(installation_size(binary, "/usr", context_), 1336 * 1024);
  EXPECT_EQ(installation_size(binary, "/usr/bin/", context_), 1336 * 1024);  // a block-listed folder too
  // One question per call, and it names the binary found, not its folder.
  EXPECT_EQ(asked, (std::vector<std::string>{binary, binary}));
  package_size.reset();  // no package owns it
  // With no answer from the package the size falls back to that of the binary itself.
  EXPECT_EQ(installation_size(binary, "/usr", context_), 1234);
  // Neither a package nor a file to measure: the result is 0 and not an error.
  EXPECT_EQ(installation_size(at("sbin/missing"), "/usr", context_), 0);
  // An empty callback is allowed and simply skips the package step.
  context_.package_size_loader = nullptr;
  EXPECT_EQ(installation_size(binary, "/opt", context_), 1234);
  // A folder of its own is walked; no package is asked.
  asked.clear();
  // A size no other source could give. Had the package been asked, the result would be 1 and not
  // the 50 bytes of own/bin/x.
  package_size = 1;
  context_.package_size_loader = [&](const std::string& found) {
    asked.push_back(found);
    return package_size;
  };
  EXPECT_EQ(installation_size(at("own/bin/x"), at("own"), context_), 50);
  EXPECT_TRUE(asked.empty());
}

// One installation for each way a verdict can come about: listed but built for another processor,
// listed and native, too old, not listed, and version unreadable.
TEST_F(BinaryParserTest, VerdictsFollowTheWhiteListAndTheArchitecture) {
  // A rule gives the lowest accepted version, followed by a star. The reasons below quote it
  // without the star: "8.0.0*" appears as "≥ 8.0.0". The keys are lower case although artifacts
  // carry names such as Redis.
  whitelist(R"("mysql": {"versionRule": "8.0.0*"}, "redis": {"versionRule": "6.0*"}, "nginx": {"versionRule": "2.0*"})");
  compile_binary(at("mysql/bin/mysql"), "mysql-8.0.36");                          // listed, x86_64
  // Needs the aarch64 cross compiler on the machine; without it compile_binary throws and the test
  // fails. 7.2.4 is above the minimum 6.0 and the processor fits, so no reason is expected.
  compile_binary(at("redis/bin/redis-server"), "redis-7.2.4", "aarch64-linux-gnu-gcc");  // listed, aarch64
  compile_binary(at("nginx/sbin/nginx"), std::string("\0", 1) + "nginx version: nginx/1.24.0");  // below the minimum
  compile_binary(at("gauss/bin/gaussdb"), "gaussdb-3.0.0");                      // not listed
  // A launcher that runs successfully but prints no settings, so no version can be read. Unlike
  // the other products, a Java runtime is still reported then.
  dir_.write("tree/jdk/bin/java", "#!/bin/sh\nexit 0\n");                        // version unknown
  // The owner needs the execute bit, since the launcher is a script that has to be run.
  fs::permissions(tree() / "jdk/bin/java", fs::perms::owner_all);
  const Findings found = parse();
  struct Expect {
    std::string name;
    Compat verdict;
    std::string reason;  // the list entry or the architecture that decided
  };
  // The order does not matter here, because each artifact is looked up by name.
  const std::vector<Expect> expected = {
      {"mysql", Compat::COMPATIBLE_REPLACEMENT,
       "mysql 8.0.36 runs on aarch64 (middleware white list: ≥ 8.0.0), but its binary is x86_64, not aarch64: "
       "install its aarch64 build"},
      {"Redis", Compat::FULLY_COMPATIBLE, ""},
      {"nginx", Compat::INCOMPATIBLE,
       "nginx 1.24.0 is older than 2.0, the first release the middleware white list knows on aarch64: replace with "
       "≥ 2.0"},
      {"GaussDB", Compat::INCOMPATIBLE,
       "GaussDB is not on the middleware white list: no release of it is known to run on aarch64"},
      {"JDK", Compat::COMPATIBLE_VALIDATE,
       "the version of JDK could not be read, so the middleware white list cannot judge it"}};
  ASSERT_EQ(found.artifacts.size(), expected.size());
  for (const Expect& e : expected) {
    const Component* artifact = find(found, e.name);
    ASSERT_NE(artifact, nullptr) << e.name;
    EXPECT_EQ(metadata_of(*artifact).compatibility, e.verdict) << e.name;
    // An absent reason and an empty one count as equal, as for Redis, whose verdict needs no
    // explanation.
    EXPECT_EQ(metadata_of(*artifact).reason.value_or(""), e.reason) << e.name;
  }
  // A version that could not be read is reported as exactly this text, and the comparison depends
  // on its spelling.
  EXPECT_EQ(version_of(*find(found, "JDK")), "unknow");
  EXPECT_EQ(find(found, "JDK")->category, CategoryEnum::RUNTIME_JAVA);
  EXPECT_TRUE(std::holds_alternative<JavaRuntimeEnv>(find(found, "JDK")->metadata));
  EXPECT_EQ(metadata_of(*find(found, "Redis")).architecture, ComponentMetadataElementArchitectureEnum::AARCH64);
}

// Redis is built for aarch64 so that the processor cannot be what makes it incompatible. The
// runtime of unknown version keeps its own verdict, since there is no version to judge with or
// without a list.
TEST_F(BinaryParserTest, WithoutAWhiteListEveryKnownVersionIsIncompatible) {
  compile_binary(at("redis/bin/redis-server"), "redis-7.2.4", "aarch64-linux-gnu-gcc");
  dir_.write("tree/jdk/bin/java", "#!/bin/sh\nexit 0\n");
  fs::permissions(tree() / "jdk/bin/java", fs::perms::owner_all);
  const Findings found = parse();
  ASSERT_EQ(found.artifacts.size(), 2u);
  EXPECT_EQ(metadata_of(*find(found, "Redis")).compatibility, Compat::INCOMPATIBLE);
  EXPECT_EQ(metadata_of(*find(found, "JDK")).compatibility, Compat::COMPATIBLE_VALIDATE);
}

TEST_F(BinaryParserTest, ApusicV10IsJudgedByItsOwnNameAndShownWithout) {
  // The list entry carries "v10" in its key while the artifact is shown without it. If the shown
  // name were used for the lookup, this entry would not be found and the verdict would be
  // INCOMPATIBLE.
  whitelist(R"("apusic application server v10": {"versionRule": "10.0*"})");
  dir_.write("tree/aas/lib/etc/aas-version.properties", "major_version=10\nminor_version=1\nupdate_version=2\n");
  const Findings found = parse();
  ASSERT_EQ(found.artifacts.size(), 1u);
  EXPECT_EQ(found.artifacts[0].name, "Apusic Application Server");
  // 10.1.2 meets the minimum 10.0. A properties file tells no processor, so the verdict stops at a
  // replacement and does not become FULLY_COMPATIBLE.
  EXPECT_EQ(metadata_of(found.artifacts[0]).compatibility, Compat::COMPATIBLE_REPLACEMENT);
}

// An expected installation recognised by an archive. The evidence may differ from the archive that
// was indexed, as for tongweb, where a neighbouring jar supplies the version.
struct ArchiveHit {
  std::string name;
  std::string version;
  Meta metadata_type;
  std::string evidence;  // relative to the tree, or absolute after links are resolved
  std::string install_dir;
};

// Versions are read from a member inside the archive, and the member differs by product: a
// manifest, a properties file, or a properties file in a neighbouring jar. The last two tongweb
// and Tomcat look-alikes show when nothing may be reported.
TEST_F(BinaryParserTest, MarkerArchivesGiveTheVersionOfTheirMember) {
  const std::string manifest = "META-INF/MANIFEST.MF";
  make_zip(at("tc10/lib/catalina.jar"), {{"META-INF/", ""},
                                         {"org/apache/catalina/util/ServerInfo.properties",
                                          "server.info=Apache Tomcat\nserver.number=10.1.16.0\n"}});
  make_zip(at("tc5/server/lib/catalina.jar"),
           {{"org/apache/catalina/util/ServerInfo.properties", "server.number=5.5.36.0\n"}});
  // For weblogic the install folder is five levels above the jar's folder, so wl/1/2/3/4/5 leads
  // to wl.
  make_zip(at("wl/1/2/3/4/5/weblogic.jar"), {{manifest, "Manifest-Version: 1.0\nImplementation-Version: 12.2.1.4\n"}});
  make_zip(at("bes/lib/bes-server-core.jar"), {{"com/bes/bes-version.properties", "version=9.5.2\n"}});
  make_zip(at("tw1/lib/tongweb-collections.jar"), {{"x", "y"}});
  make_zip(at("tw1/lib/common.jar"), {{"com/tongweb/Version.properties", "product.version=7.0.4.9\n"}});
  make_zip(at("tw1/lib/tongweb.jar"), {{"ServerInfo.properties", "server.number=6.1.0.0\n"}});
  // Without a common.jar the neighbouring tongweb.jar is used, here with its member in a
  // subfolder.
  make_zip(at("tw2/lib/tongweb-collections.jar"), {{"x", "y"}});
  make_zip(at("tw2/lib/tongweb.jar"), {{"a/ServerInfo.properties", "server.number=6.1.2.3\n"}});
  // The marker jar holds a version itself but has no neighbour, and tw3 is absent from the
  // expected list: its own member does not count.
  make_zip(at("tw3/lib/tongweb-collections.jar"), {{"Version.properties", "product.version=7.0.0.1\n"}});
  make_zip(at("kf/libs/kafka-clients-3.6.1.jar"), {{"kafka/kafka-version.properties", "commitId=abc\nversion=3.6.1\n"}});
  make_zip(at("ap/lib/apusic.jar"), {{manifest, "Manifest-Version: 1.0\nSpecification-Version: 9.0.1\n"}});
  // A readable archive without a version member gives no installation and, as checked at the end,
  // no recorded failure either.
  make_zip(at("none/lib/catalina.jar"), {{"README", "no version member"}});
  // tw2's folder reached through a link: the sibling is named by the real folder.
  fs::create_directory_symlink(tree() / "tw2", tree() / "tw2link");

  // The scratch folder may itself lie behind a link, so the expected path is resolved the same way
  // as the parser's instead of being built from at().
  const std::string tw2_real = fs::canonical(tree() / "tw2/lib").string();
  const std::vector<ArchiveHit> hits = {
      {"weblogic", "12.2.1.4", Meta::MIDDLEWARE_WEB_WEBLOGIC, "wl/1/2/3/4/5/weblogic.jar", "wl"},
      {"tomcat", "10.1.16.0", Meta::MIDDLEWARE_WEB_TOMCAT, "tc10/lib/catalina.jar", "tc10"},
      {"tomcat", "5.5.36.0", Meta::MIDDLEWARE_WEB_TOMCAT, "tc5/server/lib/catalina.jar", "tc5"},
      {"宝兰德应用服务器中间件BES", "9.5.2", Meta::DATABASE_OTHER, "bes/lib/bes-server-core.jar", "bes"},
      {"tongweb", "7.0.4.9", Meta::MIDDLEWARE_WEB_TONGWEB, fs::canonical(tree() / "tw1/lib").string() + "/common.jar",
       "tw1"},
      {"tongweb", "6.1.2.3", Meta::MIDDLEWARE_WEB_TONGWEB, tw2_real + "/tongweb.jar", "tw2"},
      {"Kafka", "3.6.1", Meta::MIDDLEWARE_MQ_KAFKA, "kf/libs/kafka-clients-3.6.1.jar", "kf"},
      {"Apusic Application Server", "9.0.1", Meta::MIDDLEWARE_WEB_APUSIC_APPLICATION_SERVER, "ap/lib/apusic.jar", "ap"},
  };
  FileIndex index = index_of(tree());
  // The same tongweb folder found twice (through the link) reads the same sibling.
  auto& tongweb = index["tongweb"];
  // Drops the direct paths below tw2. The pattern has a slash on both sides, so paths through
  // tw2link stay, and this installation is reached through the link alone.
  tongweb.erase(std::remove_if(tongweb.begin(), tongweb.end(),
                               [](const std::string& p) { return p.find("/tw2/") != std::string::npos; }),
                tongweb.end());
  const Findings found = binary_parser(index, context_);
  ASSERT_EQ(found.artifacts.size(), hits.size());
  for (std::size_t i = 0; i < hits.size(); ++i) {
    SCOPED_TRACE(hits[i].evidence);
    const Component& artifact = found.artifacts[i];
    EXPECT_EQ(artifact.name, hits[i].name);
    EXPECT_EQ(version_of(artifact), hits[i].version);
    EXPECT_EQ(artifact.category, CategoryEnum::MIDDLEWARE);
    EXPECT_EQ(artifact.metadata_type, hits[i].metadata_type);
    EXPECT_EQ(metadata_of(artifact).architecture, ComponentMetadataElementArchitectureEnum::UNKNOWN);
    // Entries that are already absolute are the resolved neighbour paths; the others are relative
    // to the tree.
    const std::string path = hits[i].evidence.starts_with("/") ? hits[i].evidence : at(hits[i].evidence);
    EXPECT_EQ(found.files[i].location.path, path);
    EXPECT_EQ(found.files[i].file_metadata->check_sum.value, gen_file_sha256(path));
    EXPECT_EQ(found.files[i].file_metadata->mime_type, "application/java-archive");
    // Although tw2 was reached through tw2link, its real folder is what gets registered and
    // measured.
    const std::string install = hits[i].install_dir == "tw2" ? fs::canonical(tree() / "tw2").string()
                                                              : at(hits[i].install_dir);
    EXPECT_EQ(found.files[i].file_metadata->size, install_dir_size(install));
    const auto& list = get_middleware_and_java_runtime_dir().at(CategoryEnum::MIDDLEWARE);
    EXPECT_NE(std::find(list.begin(), list.end(), InstallDir{install + "/", artifact.id, metadata_of(artifact).compatibility.member()}),
              list.end())
        << install;
  }
  // Reading the members must leave no unpacked files and not even the folder itself.
  EXPECT_FALSE(fs::exists(context_.tmp_dir));
  EXPECT_TRUE(ExceptionInfos::get_exception_infos().empty());
}

// The member name climbs out of any folder it would be unpacked into. The version must still be
// read while no file of that name appears on disk.
TEST_F(BinaryParserTest, MemberNamesCannotLeaveTheScratchFolder) {
  make_zip(at("tc/lib/catalina.jar"), {{"../../../escaped/ServerInfo.properties", "server.number=9.0.80.0\n"}});
  const Findings found = parse();
  ASSERT_EQ(found.artifacts.size(), 1u);
  EXPECT_EQ(version_of(found.artifacts[0]), "9.0.80.0");
  // Searches the whole scratch folder and not just tmp_dir, so a file written beside the expected
  // place is noticed too. The archive itself does not match, as it is called catalina.jar.
  for (const auto& entry : fs::recursive_directory_iterator(dir_.path()))
    EXPECT_EQ(entry.path().filename().string().find("ServerInfo"), std::string::npos) << entry.path();
  EXPECT_FALSE(fs::exists(context_.tmp_dir));
}

// A damaged archive and a folder with an archive's name each cost one recorded failure, and the
// intact Tomcat is still found.
TEST_F(BinaryParserTest, UnreadableArchivesAreRecordedAndSkipped) {
  dir_.write("tree/bad/lib/catalina.jar", "this is not a zip archive");
  // A folder matches the name pattern just as a file does, so the parser gets it as a candidate.
  fs::create_directories(tree() / "dir/lib/weblogic.jar");
  make_zip(at("good/lib/catalina.jar"), {{"ServerInfo.properties", "server.number=9.0.80.0\n"}});
  // Puts content into the scratch folder in advance. The last check then shows that the parser
  // clears the folder even if it did not create it.
  fs::create_directories(context_.tmp_dir / "left");
  const Findings found = parse();
  ASSERT_EQ(found.artifacts.size(), 1u);
  EXPECT_EQ(found.files[0].location.path, at("good/lib/catalina.jar"));
  const auto exceptions = ExceptionInfos::get_exception_infos();
  // The order follows the classifier rows, weblogic before tomcat, and not the order in which the
  // files were made.
  ASSERT_EQ(exceptions.size(), 2u);
  EXPECT_EQ(exceptions[0].name, at("dir/lib/weblogic.jar"));
  EXPECT_NE(exceptions[0].description.find("Is a directory"), std::string::npos) << exceptions[0].description;
  EXPECT_EQ(exceptions[1].name, at("bad/lib/catalina.jar"));
  // The wording of this error is left open; it just may not be empty.
  EXPECT_FALSE(exceptions[1].description.empty());
  EXPECT_TRUE(log_.contains("Failed to decompress the " + at("bad/lib/catalina.jar") + " file."));
  EXPECT_TRUE(log_.contains("Failed to decompress the " + at("dir/lib/weblogic.jar") + " file."));
  EXPECT_FALSE(fs::exists(context_.tmp_dir));
}

// A launcher that prints the settings a real JDK prints and ends with 1.
void write_launcher(const fs::path& target, const std::string& version) {
  fs::create_directories(target.parent_path());
  // The version is pasted between single quotes of a shell script, so it must not contain one. The
  // settings go to stderr and the exit status is 1, so a reader that looked at stdout or insisted
  // on success would find no version.
  test::write_file(target.string(), "#!/bin/sh\necho 'java.version = " + version +
                                        "' >&2\necho 'java.vendor = Debian' >&2\n"
                                        "echo 'java.vm.name = OpenJDK 64-Bit Server VM' >&2\nexit 1\n");
  // Without an execute bit the script could not be started and no version would be read.
  fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// Five candidate paths lead to two launchers. Duplicates are recognised by the file behind the
// links, so the shared one is reported once, under the first path in the index.
TEST_F(BinaryParserTest, ALauncherReachedThroughLinksIsOneRuntimeOfItsOwnFolder) {
  // /usr/bin/java -> /etc/alternatives/java -> <jdk>/bin/java, and two
  // links to the JDK folder, as Debian lays them out.
  write_launcher(tree() / "lib/jvm/java-17-openjdk-amd64/bin/java", "17.0.15");
  fs::create_directories(tree() / "bin");
  fs::create_directories(tree() / "alternatives");
  fs::create_symlink(tree() / "lib/jvm/java-17-openjdk-amd64/bin/java", tree() / "alternatives/java");
  fs::create_symlink(tree() / "alternatives/java", tree() / "bin/java");
  // The link target is relative and is resolved from lib/jvm, the folder that holds the link.
  // default-java then points to this link, which makes a chain of two.
  fs::create_directory_symlink("java-17-openjdk-amd64", tree() / "lib/jvm/java-1.17.0-openjdk-amd64");
  fs::create_directory_symlink("java-1.17.0-openjdk-amd64", tree() / "lib/jvm/default-java");
  // A second real launcher shows that only paths to the same file are merged, not all runtimes.
  write_launcher(tree() / "lib/jvm/other-jdk/bin/java", "21.0.2");

  // Written by hand to put the outermost link first. That order decides which path becomes the
  // evidence.
  FileIndex index;
  index["JDK"] = {at("bin/java"), at("lib/jvm/default-java/bin/java"), at("lib/jvm/java-1.17.0-openjdk-amd64/bin/java"),
                  at("lib/jvm/java-17-openjdk-amd64/bin/java"), at("lib/jvm/other-jdk/bin/java")};
  const Findings found = binary_parser(index, context_);
  ASSERT_EQ(found.artifacts.size(), 2u);
  EXPECT_EQ(version_of(found.artifacts[0]), "17.0.15");
  EXPECT_EQ(version_of(found.artifacts[1]), "21.0.2");
  EXPECT_EQ(found.files[0].location.path, at("bin/java"));  // the evidence as found
  // The folder is taken from the resolved launcher. Going one level up from bin/java as found
  // would register the whole tree as a Java runtime.
  const std::string jdk = fs::canonical(tree() / "lib/jvm/java-17-openjdk-amd64").string();
  const auto& runtimes = get_middleware_and_java_runtime_dir().at(CategoryEnum::RUNTIME_JAVA);
  ASSERT_EQ(runtimes.size(), 2u);
  EXPECT_EQ(runtimes[0],
            (InstallDir{jdk + "/", found.artifacts[0].id, metadata_of(found.artifacts[0]).compatibility.member()}));
  EXPECT_EQ(found.files[0].file_metadata->size, install_dir_size(jdk));
}

// Checks first which folders count as shared system folders, then runs the parser on this
// machine's own launcher if there is one.
TEST_F(BinaryParserTest, SystemFoldersAreNeitherRegisteredNorWalked) {
  for (const char* folder : {"/", "/usr", "/usr/", "/usr/local", "/bin", "/sbin", "/usr/bin", "/usr/sbin",
                             "/usr/local/bin", "/usr/local/sbin", "/usr/lib", "/usr/lib64", "/opt", "/home", "/var",
                             "/etc", "/usr/share/java/"}) {
    EXPECT_TRUE(is_system_prefix(folder)) << folder;
    // Walking /usr would take long and give the size of the whole system; a
    // packaged jenkins.war in /usr/share/java must not own every shared jar.
    EXPECT_EQ(install_dir_size(folder), 0) << folder;
  }
  // Folders below a system folder are ordinary ones, and "/usrx" shows that the comparison is not
  // a plain text prefix. The empty path does not count as a system folder either.
  for (const char* folder : {"/usr/lib/jvm/java-17-openjdk-amd64", "/usr/share/tomcat10", "/opt/nginx", "/usrx", ""})
    EXPECT_FALSE(is_system_prefix(folder)) << folder;

  // A launcher whose install folder is a system folder: reported, never registered.
  FileIndex index;
  const fs::path java = "/usr/bin/java";
  // GTEST_SKIP leaves the function here, so the checks on the two folder tables above have already
  // run and still count.
  if (!fs::exists(java)) GTEST_SKIP() << "no /usr/bin/java on this machine";
  // Resolved, the Debian launcher belongs to its JDK, not to /usr.
  index["JDK"] = {java.string()};
  const Findings found = binary_parser(index, context_);
  ASSERT_EQ(found.artifacts.size(), 1u);
  // Which folder is registered depends on the machine; what is ruled out is an entry for /usr. An
  // empty list passes as well.
  for (const InstallDir& entry : get_middleware_and_java_runtime_dir().at(CategoryEnum::RUNTIME_JAVA))
    EXPECT_NE(entry.dir, "/usr/") << entry.dir;
}

// Builds by distributions hold other text than the original ones and need rows of their own, which
// come after the original rows. So Redis 7.2.4 from src is expected before 7.0.15 from deb.
TEST_F(BinaryParserTest, DistributionBuildsFollowTheOriginalRows) {
  using namespace std::string_literals;
  // Debian's redis-server is a link to redis-check-rdb holding a bare version.
  compile_binary(at("deb/bin/redis-check-rdb"), "\0err\0"s "7.0.15\0"s "c11-builtin\0"s "2.6.0"s);
  // The evidence is the link's own path, while the text and the processor are read from
  // redis-check-rdb.
  fs::create_symlink("redis-check-rdb", tree() / "deb/bin/redis-server");
  compile_binary(at("src/bin/redis-server"), "redis-7.2.4");  // a source build: the original row
  compile_binary(at("maria/sbin/mariadbd"), "\0debian-linux-gnu\0"s "10.11.19-MariaDB\0x86_64"s);
  // The NUL is a literal of its own because "\010.11" would be read as the octal escape \010
  // followed by ".11".
  compile_binary(at("maria/bin/mariadb"), "\0"s "10.11.19-MariaDB\0"s);
  // No further artifact is expected for this name, since it leads to the client already found as
  // mariadb.
  fs::create_symlink("mariadb", tree() / "maria/bin/mysql");  // the same client through a link
  // The version appears twice in this banner, the second time with a packaging suffix; 15.18
  // without it is expected.
  compile_binary(at("pg/lib/postgresql/15/bin/postgres"), "\0postgres (PostgreSQL) 15.18 (Debian 15.18-0+deb12u1)\n"s);
  compile_binary(at("mysql/bin/mysql"), std::string("\0shutdown\0\0\0", 12) + "8.0.36");  // Oracle's client

  const Findings found = parse();
  // Like Hit, but without an install folder, which this test does not check.
  struct Expected {
    std::string name, version;
    CategoryEnum category;
    Meta metadata_type;
    std::string evidence;
  };
  const std::vector<Expected> expected = {
      {"mysql", "8.0.36", CategoryEnum::DATABASE, Meta::DATABASE_MYSQL, "mysql/bin/mysql"},
      {"Redis", "7.2.4", CategoryEnum::MIDDLEWARE, Meta::DATABASE_REDIS, "src/bin/redis-server"},
      {"Redis", "7.0.15", CategoryEnum::MIDDLEWARE, Meta::DATABASE_REDIS, "deb/bin/redis-server"},
      {"mariadb", "10.11.19", CategoryEnum::DATABASE, Meta::DATABASE_MYSQL, "maria/sbin/mariadbd"},
      {"mariadb", "10.11.19", CategoryEnum::DATABASE, Meta::DATABASE_MYSQL, "maria/bin/mariadb"},
      {"PostgreSQL", "15.18", CategoryEnum::DATABASE, Meta::DATABASE_POSTGRESQL, "pg/lib/postgresql/15/bin/postgres"},
  };
  ASSERT_EQ(found.artifacts.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].evidence);
    EXPECT_EQ(found.artifacts[i].name, expected[i].name);
    EXPECT_EQ(version_of(found.artifacts[i]), expected[i].version);
    EXPECT_EQ(found.artifacts[i].category, expected[i].category);
    EXPECT_EQ(found.artifacts[i].metadata_type, expected[i].metadata_type);
    EXPECT_EQ(found.files[i].location.path, at(expected[i].evidence));
    // The architecture of the file the link leads to.
    EXPECT_EQ(metadata_of(found.artifacts[i]).architecture, ComponentMetadataElementArchitectureEnum::X86_64);
  }
  // Addresses rows by position, so a row inserted among the first thirteen shifts which ones are
  // checked. The shown name can be shorter than the package name of the row, which tells apart
  // several rows of one product.
  EXPECT_EQ(display_package(linux_binary_classifiers()[12]), "Redis");
  EXPECT_EQ(display_package(linux_binary_classifiers()[0]), "JDK");
}

// Reading stops at a fixed bound, so a huge member costs neither memory nor disk space, and a
// version beyond the bound counts as not there.
TEST_F(BinaryParserTest, AHugeVersionMemberIsReadOnlyToItsBound) {
  // The version line first, then far more than the bound of filler: the
  // version is found and nothing is written to the scratch folder.
  std::string member = "server.number=10.1.60.0\n";
  // 3 MiB of filler after the version line; the archive itself stays small because the repeated
  // letter compresses well.
  member += std::string(3 * 1024 * 1024, 'x');
  make_zip(at("tc/lib/catalina.jar"), {{"org/apache/catalina/util/ServerInfo.properties", member}});
  // A version that only comes after the bound is not looked for.
  make_zip(at("late/lib/catalina.jar"),
           {{"ServerInfo.properties", std::string(2 * 1024 * 1024, 'y') + "\nserver.number=9.0.1.0\n"}});
  // Nothing is found in the second archive, whose version follows 2 MiB of filler, so the bound
  // must not be raised beyond that without changing this test.
  const Findings found = parse();
  ASSERT_EQ(found.artifacts.size(), 1u);
  EXPECT_EQ(version_of(found.artifacts[0]), "10.1.60.0");
  EXPECT_EQ(found.files[0].location.path, at("tc/lib/catalina.jar"));
  EXPECT_FALSE(fs::exists(context_.tmp_dir));
  // Running into the bound is a normal end of reading and not a failure of the archive.
  EXPECT_TRUE(ExceptionInfos::get_exception_infos().empty());
}

// The type comes from the name alone; none of these files exists.
TEST_F(BinaryParserTest, MimeTypes) {
  EXPECT_EQ(guess_mime_type("/opt/tomcat/lib/catalina.jar"), "application/java-archive");
  // The extension is compared without regard to case.
  EXPECT_EQ(guess_mime_type("/opt/x/notes.TXT"), "text/plain");
  // A trailing .gz counts as a wrapping, so the type is that of the name before it.
  EXPECT_EQ(guess_mime_type("/opt/x/data.xml.gz"), guess_mime_type("/opt/x/data.xml"));
  EXPECT_EQ(guess_mime_type("/usr/bin/mysql"), std::nullopt);
  // A name that consists of a leading dot and text has no extension.
  EXPECT_EQ(guess_mime_type("/opt/x/.jar"), std::nullopt);
  EXPECT_EQ(guess_mime_type("/opt/x/aas-version.unknownext"), std::nullopt);
}

// The tree holds an executable and an archive that are both found on Linux. With the Windows
// setting neither may appear, because their rows do not run.
TEST_F(BinaryParserTest, OnWindowsOnlyTheLauncherRowRunsAndNoArchivePass) {
  compile_binary(at("mysql/bin/mysql"), "mysql-8.0.36");
  make_zip(at("tc/lib/catalina.jar"), {{"ServerInfo.properties", "server.number=9.0.80.0\n"}});
  context_.windows = true;
  const Findings found = parse();
  EXPECT_TRUE(found.artifacts.empty());
  EXPECT_TRUE(log_.contains("Middleware binary end of analysis."));
  // The binary pass still logs its end, but the archive pass is not even started.
  EXPECT_FALSE(log_.contains("Middleware package start analysis."));
}

// An unreadable candidate must be logged, recorded as one failure and give no artifact.
TEST_F(BinaryParserTest, PermissionDeniedIsLoggedAndGivesNothing) {
  compile_binary(at("mysql/bin/mysql"), "mysql-8.0.36");
  // Takes the rights from the owner too, but a process with root's capabilities could still read
  // the file. That is why the parse runs in a child that has dropped them.
  fs::permissions(tree() / "mysql/bin/mysql", fs::perms::none);
  ExceptionInfos::reset();
  // The child's results cannot reach this process as gtest failures, so the lambda returns a
  // number as exit status, 0 for success and a different one for each check that failed.
  const int code = test::in_child_without_file_override([&] {
    const Findings found = parse();
    const bool logged =
        log_.contains("Permission denied. Except:[Errno 13] Permission denied: '" + at("mysql/bin/mysql") + "'.");
    if (!found.artifacts.empty()) return 3;
    if (!logged) return 4;
    // The candidate is one failure, with the system's reason.
    const std::vector<ExceptionInfo> failures = ExceptionInfos::get_exception_infos();
    if (failures.size() != 1 || failures[0].name != at("mysql/bin/mysql") ||
        failures[0].description != "[Errno 13] Permission denied: '" + at("mysql/bin/mysql") + "'")
      return 5;
    return 0;
  });
  EXPECT_EQ(code, 0) << "98: capabilities not dropped, 3: an artifact was made, 4: nothing logged, 5: not one failure";
}

// A candidate gone between the index and its read, or a folder of an
// installation that cannot be listed, costs that candidate or that folder
// alone: the other installations are still found.
TEST_F(BinaryParserTest, VanishedCandidateIsOneFailureAndTheOthersAreFound) {
  compile_binary(at("mysql/bin/mysql"), "mysql-8.0.36");
  compile_binary(at("other/bin/mysql"), "mysql-8.0.35");
  // The index is taken before the file is removed, so the parser receives a path that no longer
  // exists. Calling parse() would index again and not notice the loss.
  FileIndex index = index_of(tree());
  fs::remove(tree() / "mysql/bin/mysql");
  ExceptionInfos::reset();
  const Findings found = binary_parser(index, context_);
  ASSERT_EQ(found.artifacts.size(), 1u);
  EXPECT_EQ(version_of(found.artifacts[0]), "8.0.35");
  const std::vector<ExceptionInfo> failures = ExceptionInfos::get_exception_infos();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].name, at("mysql/bin/mysql"));
  // The text has the form of a Python OSError, with the error number, the system's message and the
  // quoted path.
  EXPECT_EQ(failures[0].description, "[Errno 2] No such file or directory: '" + at("mysql/bin/mysql") + "'");
}

// A candidate cut short between its mapping and its read (an upgrade, a
// rotation) costs that candidate alone: what was read of it is not trusted,
// even a version still inside the part that is left.
TEST_F(BinaryParserTest, ACandidateTruncatedWhileMappedIsOneFailureAndTheOthersAreFound) {
  // The system cuts mappings by whole pages, so the case that keeps part of the file has to be
  // expressed in the page size of this machine.
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  struct Case {
    const char* what;
    std::size_t kept;
  };
  // With 0 bytes kept, the first read already touches a lost page. With one page kept, the version
  // text stays readable and only the filler is gone, and still the candidate must be dropped.
  for (const Case& c : {Case{"emptied", 0}, Case{"version page kept", page}}) {
    SCOPED_TRACE(c.what);
    // Both rounds use the same paths, so results registered by the first must not affect the
    // second.
    reset_binary_parser_state();
    fs::remove_all(tree());
    // The version text first, then pages the truncation takes away.
    const std::string filler(4 * page, 'x');
    // The length 29 is one NUL, 27 characters of text and the line feed. With four pages of filler
    // the file reaches well beyond the one page that may be kept.
    dir_.write("tree/cut/sbin/nginx", std::string("\0nginx version: nginx/1.24.0\n", 29) + filler);
    dir_.write("tree/whole/sbin/nginx", std::string("\0nginx version: nginx/1.25.3\n", 29) + filler);
    const std::string cut = at("cut/sbin/nginx");
    std::vector<std::string> mapped;
    // Called once a candidate is mapped, which makes the truncation happen at an exact moment. The
    // lambda refers to variables of this round and must not be called after it; the next round
    // replaces it before parsing.
    context_.candidate_mapped = [&](const std::string& path) {
      mapped.push_back(path);
      if (path == cut) fs::resize_file(path, c.kept);
    };
    ExceptionInfos::reset();
    const Findings found = parse();
    // The second candidate is still mapped after the first was lost.
    EXPECT_EQ(mapped, (std::vector<std::string>{cut, at("whole/sbin/nginx")}));
    ASSERT_EQ(found.artifacts.size(), 1u);
    EXPECT_EQ(version_of(found.artifacts[0]), "1.25.3");
    ASSERT_EQ(found.files.size(), 1u);
    EXPECT_EQ(found.files[0].location.path, at("whole/sbin/nginx"));
    const std::vector<ExceptionInfo> failures = ExceptionInfos::get_exception_infos();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].name, cut);
    // Touching a mapped page beyond the end of a file raises SIGBUS on Linux. The expected outcome
    // is an ordinary input/output error for that one path, and the process goes on.
    EXPECT_EQ(failures[0].description, "[Errno 5] Input/output error: '" + cut + "'");
    EXPECT_TRUE(log_.contains("Skipped, could not be read: " + cut + ". [Errno 5] Input/output error: '" + cut + "'"));
  }
}

// One generated file of a fixture: a zip archive with its members, a text
// file, or a link to another fixture file.
struct FixtureFile {
  std::string path;  // relative to the case's folder
  std::vector<std::pair<std::string, std::string>> members;  // zip members; none: a text file
  std::string text = "";
  std::string link_to = "";  // a link instead of a file
};

// The lines of a Maven pom.properties. The group is included because it tells a product's own jar
// from another jar of the same name.
std::string pom(const std::string& group, const std::string& artifact, const std::string& version) {
  return "#Generated by Maven\nartifactId=" + artifact + "\ngroupId=" + group + "\nversion=" + version + "\n";
}

// The path at which Maven stores that file in a jar, built from the same group and artifact that
// pom() writes.
std::string pom_member(const std::string& group, const std::string& artifact) {
  return "META-INF/maven/" + group + "/" + artifact + "/pom.properties";
}

// The manifest carries no version, so the version can come from the Maven properties alone.
FixtureFile pom_jar(const std::string& path, const std::string& group, const std::string& artifact,
                    const std::string& version) {
  return {path, {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}, {pom_member(group, artifact), pom(group, artifact, version)}}};
}

// The given lines are appended to the manifest's first line, so each needs its own line end.
FixtureFile manifest_jar(const std::string& path, const std::string& manifest) {
  return {path, {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n" + manifest}, {"a/B.class", "\xCA\xFE\xBA\xBE"}}};
}

// The empty member list is what marks the fixture as a text file.
FixtureFile text_file(const std::string& path, const std::string& text) { return {path, {}, text}; }

// One folder layout with the installation it must give. An empty name turns the case into a
// look-alike that must give nothing.
struct ServerCase {
  std::string kind;
  std::vector<FixtureFile> files;
  std::string name;     // "": nothing is recognised
  std::string version;
  std::string evidence = "";     // relative to the case folder
  std::string install_dir = "";  // relative to the case folder; "" for the folder itself
};

// Positive cases alternate with look-alikes that lack one condition: a start.jar of another group,
// ZooKeeper's or Elasticsearch's jar without the matching program in bin, or a version.txt without
// jboss-modules.jar.
std::vector<ServerCase> server_cases() {
  // The application name is a quoted atom and the entries are split over lines. The case before
  // 3.7 has an unquoted name and other entries in front, so both spellings have to be understood.
  const std::string erlang_app =
      "{application, 'rabbit', [\n\t{description, \"RabbitMQ\"},\n\t{vsn, \"3.12.10\"},\n\t{modules, []}]}.\n";
  // Suffixes are treated by product: Jetty's "9.4.53.v20231009" is expected as 9.4.53 and
  // "30.0.1.Final" as 30.0.1, but Nexus keeps "3.62.0-01" whole. An install folder is given only
  // where it is not the case folder itself.
  return {
      {"Jetty 9.4 distribution",
       {pom_jar("start.jar", "org.eclipse.jetty", "jetty-start", "9.4.53.v20231009"),
        pom_jar("lib/jetty-server-9.4.53.v20231009.jar", "org.eclipse.jetty", "jetty-server", "9.4.53.v20231009")},
       "Jetty", "9.4.53", "start.jar"},
      {"Jetty 12 home",
       {pom_jar("start.jar", "org.eclipse.jetty", "jetty-start", "12.0.5"),
        text_file("etc/jetty.xml", "<Configure/>\n")},
       "Jetty", "12.0.5", "start.jar"},
      {"Debian-style Jetty: start.jar links into a shared folder",
       {pom_jar("java/jetty9-start.jar", "org.eclipse.jetty", "jetty-start", "9.4.57.v20241219"),
        {"jetty9/start.jar", {}, "", "../java/jetty9-start.jar"}},
       "Jetty", "9.4.57", "jetty9/start.jar", "jetty9"},
      {"a start.jar of another product",
       {pom_jar("start.jar", "org.example", "launcher", "1.0.0")}, "", ""},
      {"ActiveMQ Classic",
       {pom_jar("bin/activemq.jar", "org.apache.activemq", "activemq-run", "5.18.3"),
        pom_jar("lib/activemq-broker-5.18.3.jar", "org.apache.activemq", "activemq-broker", "5.18.3")},
       "ActiveMQ", "5.18.3", "bin/activemq.jar"},
      {"ActiveMQ Artemis",
       {pom_jar("lib/artemis-boot.jar", "org.apache.activemq", "artemis-boot", "2.31.2"),
        text_file("bin/artemis", "#!/bin/sh\n")},
       "ActiveMQ Artemis", "2.31.2", "lib/artemis-boot.jar"},
      {"Apache Kafka",
       {{"libs/kafka-clients-3.6.1.jar", {{"kafka/kafka-version.properties", "commitId=5e3c2b738d253ff5\nversion=3.6.1\n"}}},
        text_file("bin/kafka-server-start.sh", "#!/bin/sh\n")},
       "Kafka", "3.6.1", "libs/kafka-clients-3.6.1.jar"},
      {"ZooKeeper",
       {pom_jar("lib/zookeeper-3.8.3.jar", "org.apache.zookeeper", "zookeeper", "3.8.3"),
        pom_jar("lib/zookeeper-jute-3.8.3.jar", "org.apache.zookeeper", "zookeeper-jute", "3.8.3"),
        text_file("bin/zkServer.sh", "#!/bin/sh\n")},
       "ZooKeeper", "3.8.3", "lib/zookeeper-3.8.3.jar"},
      {"an application bundling ZooKeeper's jar",
       {pom_jar("lib/zookeeper-3.8.3.jar", "org.apache.zookeeper", "zookeeper", "3.8.3"),
        text_file("bin/hbase", "#!/bin/sh\n")},
       "", ""},
      {"WildFly",
       {text_file("version.txt", "WildFly Full 30.0.1.Final (WildFly Core 22.0.2.Final)\n"),
        {"jboss-modules.jar", {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}}}},
       "WildFly", "30.0.1", "version.txt"},
      {"JBoss EAP",
       {text_file("version.txt", "Red Hat JBoss Enterprise Application Platform - Version 7.4.0.GA\n"),
        {"jboss-modules.jar", {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}}}},
       "JBoss EAP", "7.4.0", "version.txt"},
      {"a WildFly version.txt without jboss-modules.jar",
       {text_file("version.txt", "WildFly Full 30.0.1.Final\n")}, "", ""},
      {"Elasticsearch",
       {manifest_jar("lib/elasticsearch-8.11.3.jar",
                     "Change: 64cf052f3b56b1fd4449f5454cb88aca7e739d9a\nX-Compile-Elasticsearch-Version: 8.11.3\n"),
        manifest_jar("lib/elasticsearch-x-content-8.11.3.jar", "X-Compile-Elasticsearch-Version: 8.11.3\n"),
        text_file("bin/elasticsearch", "#!/bin/bash\n")},
       "Elasticsearch", "8.11.3", "lib/elasticsearch-8.11.3.jar"},
      {"an application bundling Elasticsearch's jar",
       {manifest_jar("lib/elasticsearch-7.10.2.jar", "X-Compile-Elasticsearch-Version: 7.10.2\n")}, "", ""},
      {"OpenSearch",
       {manifest_jar("lib/opensearch-2.11.1.jar", "X-Compile-OpenSearch-Version: 2.11.1\n"),
        text_file("bin/opensearch", "#!/bin/bash\n")},
       "OpenSearch", "2.11.1", "lib/opensearch-2.11.1.jar"},
      {"RabbitMQ 3.7 and later",
       {text_file("rabbitmq_server-3.12.10/plugins/rabbit-3.12.10/ebin/rabbit.app", erlang_app),
        text_file("rabbitmq_server-3.12.10/plugins/rabbit_common-3.12.10/ebin/rabbit_common.app",
                  "{application, rabbit_common, [{vsn, \"3.12.10\"}]}.\n")},
       "RabbitMQ", "3.12.10", "rabbitmq_server-3.12.10/plugins/rabbit-3.12.10/ebin/rabbit.app",
       "rabbitmq_server-3.12.10"},
      {"RabbitMQ before 3.7",
       {text_file("rabbitmq_server-3.6.16/ebin/rabbit.app",
                  "{application, rabbit, [{description, \"RabbitMQ\"},\n{id, \"RabbitMQ\"},\n{vsn, \"3.6.16\"}]}.\n")},
       "RabbitMQ", "3.6.16", "rabbitmq_server-3.6.16/ebin/rabbit.app", "rabbitmq_server-3.6.16"},
      {"Apache Maven",
       {pom_jar("lib/maven-core-3.9.6.jar", "org.apache.maven", "maven-core", "3.9.6"),
        text_file("bin/m2.conf", "main is org.apache.maven.cling.MavenCling from plexus.core\n")},
       "Maven", "3.9.6", "lib/maven-core-3.9.6.jar"},
      {"Apache Ant",
       {{"lib/ant.jar", {{"org/apache/tools/ant/version.txt", "VERSION=1.10.14\nDATE=August 16 2023\n"}}},
        text_file("bin/ant", "#!/bin/sh\n")},
       "Ant", "1.10.14", "lib/ant.jar"},
      {"Gradle",
       {manifest_jar("lib/gradle-launcher-8.5.jar", "Implementation-Title: Gradle\nImplementation-Version: 8.5\n"),
        text_file("bin/gradle", "#!/bin/sh\n")},
       "Gradle", "8.5", "lib/gradle-launcher-8.5.jar"},
      {"Jenkins war",
       {{"jenkins.war", {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\nImplementation-Version: 2.426.1\n"},
                          {pom_member("org.jenkins-ci.main", "jenkins-war"),
                           pom("org.jenkins-ci.main", "jenkins-war", "2.426.1")}}}},
       "Jenkins", "2.426.1", "jenkins.war"},
      {"Jenkins war with a manifest only",
       {manifest_jar("jenkins.war", "Implementation-Version: 2.440\n")}, "Jenkins", "2.440", "jenkins.war"},
      {"Nexus Repository 3",
       {pom_jar("lib/boot/nexus-main.jar", "org.sonatype.nexus", "nexus-main", "3.62.0-01"),
        text_file("bin/nexus", "#!/bin/sh\n")},
       "Nexus Repository", "3.62.0-01", "lib/boot/nexus-main.jar"},
  };
}

// Each kind of server in its own folder: the scan's own glob finds it, its
// version comes from its own files, it is a middleware installation of its
// folder with the built-in white list's verdict, and what only looks like it
// gives nothing.
TEST_F(BinaryParserTest, ServersAndBuildToolsAreRecognisedFromTheirOwnFiles) {
  fs::create_directories(dir_.path() / "builtin");
  // Copies the project's own white list into the folder the fixture has set, so a server without
  // an entry in it fails the verdict check at the end.
  fs::copy_file(fs::path(KAVRIN_SOURCE_DIR) / "resources/kavrin/compatibility_builtin/middleware_whitelist.json",
                dir_.path() / "builtin/middleware_whitelist.json");
  const std::vector<ServerCase> cases = server_cases();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const ServerCase& c = cases[i];
    SCOPED_TRACE(c.kind);
    // Empties the registry between cases; otherwise the check for exactly one entry would also
    // count the folders of earlier cases.
    reset_binary_parser_state();
    // A folder per case, outside tree(), so files of one layout cannot complete another.
    const fs::path folder = dir_.path() / ("case" + std::to_string(i));
    for (const FixtureFile& file : c.files) {
      const fs::path target = folder / file.path;
      fs::create_directories(target.parent_path());
      if (!file.link_to.empty())
        fs::create_symlink(file.link_to, target);
      else if (!file.members.empty())
        make_zip(target, file.members);
      else
        test::write_file(target.string(), file.text);
    }
    // Uses the scan's own glob_file and not the simplified walk of index_of, so the patterns of
    // the rows are tested as well.
    const Findings found = binary_parser(glob_file({folder.string()}, linux_rows()), context_);
    if (c.name.empty()) {
      // gtest evaluates the streamed message only if the check fails, so the element is not read
      // while the list is empty.
      EXPECT_TRUE(found.artifacts.empty()) << found.artifacts[0].name;
      continue;
    }
    ASSERT_EQ(found.artifacts.size(), 1u);
    const Component& artifact = found.artifacts[0];
    EXPECT_EQ(artifact.name, c.name);
    EXPECT_EQ(version_of(artifact), c.version);
    EXPECT_EQ(artifact.category, CategoryEnum::MIDDLEWARE);
    EXPECT_EQ(found.files[0].location.path, (folder / c.evidence).string());
    const std::string install = c.install_dir.empty() ? folder.string() : (folder / c.install_dir).string();
    // The size is the folder's own: what its links lead to is not in it.
    EXPECT_EQ(found.files[0].file_metadata->size, install_dir_size(install));
    const auto& list = get_middleware_and_java_runtime_dir().at(CategoryEnum::MIDDLEWARE);
    // Exactly one entry shows that further jars in the layout did not register a second
    // installation.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].dir, install + "/");
    EXPECT_EQ(list[0].id, artifact.id);
    // Listed, on no known processor: replaceable, never incompatible for want of an entry.
    EXPECT_EQ(metadata_of(artifact).compatibility, Compat::COMPATIBLE_REPLACEMENT);
  }
}

// The distribution's packages of this machine, whose folders hold only links
// into /usr/share/java, are found with their packages' versions.
TEST_F(BinaryParserTest, TheDistributionsJavaServersAreFoundWithTheirPackagesVersions) {
  // Counts the packages that could be checked, so that a machine without any of them shows as
  // skipped and not as passed.
  std::size_t checked = 0;
  for (const test::PackagedJavaServer& p : test::packaged_java_servers()) {
    SCOPED_TRACE(p.package);
    const ProcessResult query = run_process({"dpkg-query", "-W", "-f", "${Status}\t${Version}", p.package});
    // The query prints status and version separated by a tab. A failed query gives an empty
    // version, and the package is passed over.
    const std::string version = query.ok() ? test::upstream_version_of_query(query.out) : "";
    if (version.empty()) continue;
    reset_binary_parser_state();
    const Findings found = binary_parser(glob_file({p.folder}, linux_rows()), context_);
    // The folder may hold other recognised products too, so the artifacts are filtered by name
    // before their number is checked.
    std::vector<const Component*> named;
    for (const Component& artifact : found.artifacts)
      if (artifact.name == p.name) named.push_back(&artifact);
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(version_of(*named[0]), version);
    const auto& list = get_middleware_and_java_runtime_dir().at(CategoryEnum::MIDDLEWARE);
    // Compares folder and owner only; the verdict is left out, unlike in the tests that search for
    // a whole entry.
    EXPECT_NE(std::find_if(list.begin(), list.end(),
                           [&](const InstallDir& d) { return d.dir == p.folder + "/" && d.id == named[0]->id; }),
              list.end());
    ++checked;
  }
  if (checked == 0) GTEST_SKIP() << "none of the distribution's Java servers is installed";
}

// A scanner that records its calls and answers with one profile, or fails.
class FakeStrategy : public ScanRuleStrategy {
 public:
  // The list of calls is borrowed and must outlive the scanner. It belongs to the fixture because
  // a new scanner is made for each load, and the calls have to add up across them.
  FakeStrategy(std::vector<std::string>* calls, bool fail) : calls_(calls), fail_(fail) {}
  Findings scan_profile(CategoryEnum, ComponentMetadataTypeEnum profile_type, const std::filesystem::path&,
                               const std::string& install_dir, const std::string& report_path) override {
    // The record reads "type folder report", followed by " + path" for each configuration path of
    // the package that is in force during the call.
    std::string call = std::string(enum_value(profile_type)) + " " + install_dir + " " + report_path;
    for (const std::string& extra : package_config_paths()) call += " + " + extra;
    // Recorded before the possible failure, so a test with failing scanners can still count the
    // attempts.
    calls_->push_back(call);
    if (fail_) throw std::runtime_error("rule file broken");
    Findings found;
    Component profile;
    // The number is that of the call across all scanners, so the first scan gives profile-1 and
    // the second profile-2. Tests use this to tell which scan a profile came from.
    profile.id = "profile-" + std::to_string(calls_->size());
    found.artifacts.push_back(profile);
    // One file and one relationship go with the profile, which makes it visible in the totals that
    // the parser adds a relationship of its own.
    found.files.emplace_back();
    found.relationships.emplace_back();
    return found;
  }
  Findings scan_java_app_profile(CategoryEnum, ComponentMetadataTypeEnum, const std::vector<JavaMemberInfo>&,
                                        const std::string&) override {
    return {};
  }

 private:
  std::vector<std::string>* calls_;
  bool fail_;
};

// Adds scan rules, a recording scanner and five installations to the base fixture. They differ in
// whether a profile scan follows, so the calls made show which condition held one back.
class ProfileScanTest : public BinaryParserTest {
 protected:
  ProfileScanTest() {
    // Redis is listed here, but only the two other rule files are written. Its scan must stop at
    // that point with a log line.
    dir_.write("rules/resources/kavrin_scan_rule_list.json",
               R"({"Tomcat": "tomcat.json", "MySQL": "mysql.json", "Redis": "redis.json"})");
    for (const char* name : {"tomcat.json", "mysql.json"})
      dir_.write(std::string("rules/resources/kavrin_scan_rule/") + name, "{\"rules\": []}");
    // The rule root is shared state outside this object, so the destructor has to set it back for
    // later tests.
    RuleEngineContext::set_rule_root_for_test(dir_.path() / "rules");
    // Reads fail_ at the time of the load, so a test can still change it after the fixture is
    // built.
    context_.strategy_loader = [this](ComponentMetadataTypeEnum) {
      return std::make_unique<FakeStrategy>(&calls_, fail_);
    };
    compile_binary(at("db/bin/mysql"), "mysql-8.0.36");
    compile_binary(at("db/bin/mongod"), "option 7.0.5");    // same folder: no second scan
    compile_binary(at("ng/sbin/nginx"), std::string("\0", 1) + "nginx version: nginx/1.24.0");  // never scanned
    // The version below 6.0 puts the install folder two levels above tc/lib, which is the tree
    // itself.
    make_zip(at("tc/lib/catalina.jar"), {{"ServerInfo.properties", "server.number=5.5.36.0\n"}});
    compile_binary(at("rd/bin/redis-server"), "redis-7.2.4");  // its rule file is missing
  }
  // Sets the root back to the current folder. It runs before the base destructor, while the
  // scratch folder still exists.
  ~ProfileScanTest() override { RuleEngineContext::set_rule_root_for_test(get_current_path()); }

  std::vector<std::string> calls_;
  bool fail_ = false;
};

// Five installations give two scans. mongod shares its folder and category with mysql, nginx has
// no scanner, and Redis has no rule file.
TEST_F(ProfileScanTest, NewMySqlRedisAndTomcatFoldersAreScanned) {
  const Findings found = parse();
  ASSERT_EQ(found.artifacts.size(), 5u);
  const std::string report = context_.report_path;
  // Tomcat below 6.0 uses the deeper layout; Redis has no rule file.
  const std::vector<std::string> expected = {"DATABASE_MYSQL_PROFILES " + at("db") + "/ " + report,
                                             "MIDDLEWARE_WEB_TOMCAT_PROFILES " + tree().string() + "/ " + report};
  EXPECT_EQ(calls_, expected);
  EXPECT_TRUE(log_.contains("Scan rule path: " + (dir_.path() / "rules/resources/kavrin_scan_rule/redis.json").string() +
                            " does not exist."));
  const Findings& profiles = get_profiles_entities_dict();
  ASSERT_EQ(profiles.artifacts.size(), 2u);
  EXPECT_EQ(profiles.files.size(), 2u);
  // Two per profile: first the one the scanner returned, then the one the parser adds. The added
  // ones are therefore at positions 1 and 3.
  ASSERT_EQ(profiles.relationships.size(), 4u);
  const Relationship& contained = profiles.relationships[1];
  EXPECT_EQ(contained.type, RelationshipTypeEnum::CONTAINED_BY);
  EXPECT_EQ(contained.parent_id, find(found, "mysql")->id);
  EXPECT_EQ(contained.child_id, "profile-1");
  // The relationship takes the category of the installation, which is why the Tomcat one below has
  // another.
  EXPECT_EQ(contained.category, CategoryEnum::DATABASE);
  EXPECT_EQ(profiles.relationships[3].parent_id, find(found, "tomcat")->id);
  EXPECT_EQ(profiles.relationships[3].category, CategoryEnum::MIDDLEWARE);
}

// With stmt set the installations are found as before, but the scanners are not called at all.
TEST_F(ProfileScanTest, TheStatementScansNoProfiles) {
  context_.stmt = true;
  EXPECT_EQ(parse().artifacts.size(), 5u);
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(get_profiles_entities_dict().artifacts.empty());
}

// An exception from a scanner ends that scan alone. Both scans are attempted, the installations
// stay, and no partial profile is kept.
TEST_F(ProfileScanTest, AFailingScannerIsLoggedAndTheHitStays) {
  fail_ = true;
  EXPECT_EQ(parse().artifacts.size(), 5u);
  EXPECT_EQ(calls_.size(), 2u);
  EXPECT_TRUE(log_.contains("binary_parsers get_profiles_entities error: rule file broken."));
  EXPECT_TRUE(get_profiles_entities_dict().artifacts.empty());
  EXPECT_TRUE(get_profiles_entities_dict().relationships.empty());
}

TEST_F(ProfileScanTest, WithoutScannersNothingIsScanned) {
  // Replaces the recording scanner with load_strategy; the five installations are unchanged and no
  // profile is added.
  context_.strategy_loader = load_strategy;
  EXPECT_EQ(parse().artifacts.size(), 5u);
  EXPECT_TRUE(get_profiles_entities_dict().artifacts.empty());
}

TEST_F(ProfileScanTest, APackagedInstallationAlsoReadsItsPackagesConfiguration) {
  std::vector<std::string> asked;
  // Answers with two paths for mysql and with no value for the rest, which means that no package
  // is known for them.
  context_.package_paths_loader = [&asked](ComponentMetadataTypeEnum, const std::string& found,
                                           const std::string& install) -> std::optional<std::vector<std::string>> {
    asked.push_back(found + " in " + install);
    if (found.ends_with("/mysql")) return std::vector<std::string>{"/etc/pkg/my.cnf", "/etc/pkg/conf.d"};
    return std::nullopt;
  };
  parse();
  ASSERT_EQ(calls_.size(), 2u);
  // The package's paths are in force only during the scan they belong to: the Tomcat call that
  // follows shows none of them.
  EXPECT_EQ(calls_[0], "DATABASE_MYSQL_PROFILES " + at("db") + "/ " + context_.report_path +
                           " + /etc/pkg/my.cnf + /etc/pkg/conf.d");
  EXPECT_EQ(calls_[1], "MIDDLEWARE_WEB_TOMCAT_PROFILES " + tree().string() + "/ " + context_.report_path);
  // the file that recognised the installation is what the package is asked for
  EXPECT_NE(std::find(asked.begin(), asked.end(), at("db/bin/mysql") + " in " + at("db")), asked.end());
}

// The distribution's MariaDB (deps.sh installs it) lives under /usr, a folder
// that is never walked: only its package's files are scanned, once for the
// server and client programs that share them.
TEST_F(ProfileScanTest, SystemPrefixInstallationsReadOnlyTheirPackagesFilesOnce) {
  // This test needs the real programs and fails without them; it does not skip.
  ASSERT_TRUE(fs::exists("/usr/sbin/mariadbd") && fs::exists("/usr/bin/mariadb"));
  // Both programs are indexed by hand under the package names of their own rows, so the rest of
  // /usr/bin is not searched.
  FileIndex index;
  index["mariadb (mariadbd)"] = {"/usr/sbin/mariadbd"};
  index["mariadb (mariadb)"] = {"/usr/bin/mariadb"};
  // The callback below holds a reference to this variable, so the second half of the test changes
  // the answer just by assigning to it.
  std::optional<std::vector<std::string>> answer = std::vector<std::string>{"/etc/mysql/my.cnf"};
  context_.package_paths_loader = [&answer](ComponentMetadataTypeEnum, const std::string&, const std::string&) {
    return answer;
  };
  EXPECT_EQ(binary_parser(index, context_).artifacts.size(), 2u);
  // The two spaces enclose an empty install folder: the scanner gets no folder to walk and just
  // the package's file. There is one call for two installations, since both have the same files to
  // read.
  EXPECT_EQ(calls_, std::vector<std::string>{"DATABASE_MYSQL_PROFILES  " + context_.report_path + " + /etc/mysql/my.cnf"});

  // not from a package: a system folder gives nothing to read
  reset_binary_parser_state();
  calls_.clear();
  answer = std::nullopt;
  EXPECT_EQ(binary_parser(index, context_).artifacts.size(), 2u);
  EXPECT_TRUE(calls_.empty());
}

// The instances a Tomcat runs are scanned, each on its own with its conf
// folder where that links elsewhere, and the program folder no more.
TEST_F(ProfileScanTest, EachTomcatInstanceIsScannedInsteadOfTheProgramFolder) {
  fs::create_directories(dir_.path() / "etc-tomcat");
  fs::create_directories(dir_.path() / "inst1");
  // The first instance keeps its configuration outside its own folder, while the second has a real
  // conf folder inside.
  fs::create_directory_symlink(dir_.path() / "etc-tomcat", dir_.path() / "inst1/conf");
  fs::create_directories(dir_.path() / "inst2/conf");
  std::vector<std::string> asked;
  // Gets the install folder without a trailing slash and the jar that identified it, and returns
  // the folders of the instances.
  context_.tomcat_instances_loader = [&](const std::string& home, const std::string& jar) {
    asked.push_back(home + " " + jar);
    return std::vector<std::string>{(dir_.path() / "inst1").string(), (dir_.path() / "inst2").string()};
  };
  const Findings found = parse();
  EXPECT_EQ(asked, std::vector<std::string>{tree().string() + " " + at("tc/lib/catalina.jar")});
  const std::string report = context_.report_path;
  // A conf folder that links elsewhere is passed as an extra path, because links are not followed
  // out of the instance. The second instance needs no extra path, and the tree, Tomcat's program
  // folder, does not occur.
  const std::vector<std::string> expected = {
      "DATABASE_MYSQL_PROFILES " + at("db") + "/ " + report,
      "MIDDLEWARE_WEB_TOMCAT_PROFILES " + (dir_.path() / "inst1").string() + "/ " + report + " + " +
          (dir_.path() / "inst1/conf").string(),
      "MIDDLEWARE_WEB_TOMCAT_PROFILES " + (dir_.path() / "inst2").string() + "/ " + report};
  EXPECT_EQ(calls_, expected);
  // Both instances' profiles hang under the one installation.
  const Findings& profiles = get_profiles_entities_dict();
  std::vector<std::string> under_tomcat;
  for (const Relationship& relationship : profiles.relationships)
    if (relationship.type == RelationshipTypeEnum::CONTAINED_BY && relationship.parent_id == find(found, "tomcat")->id)
      under_tomcat.push_back(relationship.child_id);
  // MySQL was scanned first and has profile-1, so the two instances have the next numbers.
  EXPECT_EQ(under_tomcat, (std::vector<std::string>{"profile-2", "profile-3"}));
}

// The Tomcat scanner itself over a packaged layout: templates among the
// program files, two instances whose configuration lies elsewhere.
class TomcatInstanceScanTest : public BinaryParserTest {
 protected:
  TomcatInstanceScanTest() {
    // Uses the rules of the source tree and, unlike ProfileScanTest, leaves the strategy loader as
    // it is, so a real scanner runs.
    RuleEngineContext::set_rule_root_for_test(KAVRIN_SOURCE_DIR);
    fs::create_directories(context_.report_path);
  }
  ~TomcatInstanceScanTest() override { RuleEngineContext::set_rule_root_for_test(get_current_path()); }

  // Paths of the configuration files recorded, and the text of every copy.
  std::vector<std::string> recorded() const {
    std::vector<std::string> paths;
    // The configuration files are picked out by artifact type and their paths taken from the file
    // at the same position, so the two lists must run in parallel.
    const Findings& profiles = get_profiles_entities_dict();
    for (std::size_t i = 0; i < profiles.artifacts.size(); ++i)
      if (profiles.artifacts[i].type == ComponentTypeEnum::PROFILES) paths.push_back(profiles.files[i].location.path);
    return paths;
  }
  std::string copies() const {
    std::string all;
    const fs::path folder = fs::path(context_.report_path) / "source/profiles/middleware/tomcat";
    // With an error code a folder that does not exist gives an empty iteration and no exception,
    // so the result is then an empty string.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) all += test::read_file(entry.path());
    return all;
  }
};

TEST_F(TomcatInstanceScanTest, InstancesGiveTheirOwnProfilesAndTheTemplatesNone) {
  const std::string server = "<Server port=\"8005\" shutdown=\"SHUTDOWN\">\n  <Service name=\"Catalina\">\n"
                             "    <Connector port=\"PORT\" protocol=\"HTTP/1.1\"/>\n"
                             "    <Resource name=\"jdbc/db\" username=\"app\" password=\"SECRET\"/>\n"
                             "  </Service>\n</Server>\n";
  // Fills both marks in a copy of the text. The lengths 4 and 6 are those of PORT and SECRET, and
  // the search is case-sensitive, so the lower-case attribute "port" stays untouched.
  auto server_xml = [&server](const std::string& port, const std::string& secret) {
    std::string text = server;
    text.replace(text.find("PORT"), 4, port);
    text.replace(text.find("SECRET"), 6, secret);
    return text;
  };
  make_zip(at("share/tomcat10/lib/catalina.jar"),
           {{"org/apache/catalina/util/ServerInfo.properties", "server.number=10.1.60.0\n"}});
  // Each configuration gets its own port and password, so the copied text shows which files were
  // read: 8080 would come from the template, 8081 and 9090 from the instances.
  dir_.write("tree/share/tomcat10/etc/server.xml", server_xml("8080", "template-secret"));
  dir_.write("tree/share/tomcat10/etc/tomcat-users.xml",
             "<tomcat-users>\n  <user username=\"admin\" password=\"template-user\" roles=\"manager-gui\"/>\n</tomcat-users>\n");
  dir_.write("etc/tomcat10/server.xml", server_xml("8081", "first-secret"));
  dir_.write("etc/tomcat10/tomcat-users.xml",
             "<tomcat-users>\n  <user username=\"ops\" password=\"users-secret\" roles=\"manager-gui\"/>\n</tomcat-users>\n");
  fs::create_directories(dir_.path() / "var/lib/tomcat10");
  // The packaged layout: the instance lies under var/lib and its conf folder links to etc.
  fs::create_directory_symlink(dir_.path() / "etc/tomcat10", dir_.path() / "var/lib/tomcat10/conf");
  dir_.write("srv/shop/conf/server.xml", server_xml("9090", "second-secret"));
  const std::vector<std::string> bases = {(dir_.path() / "var/lib/tomcat10").string(),
                                          (dir_.path() / "srv/shop").string()};
  context_.tomcat_instances_loader = [&bases](const std::string&, const std::string&) { return bases; };

  const Findings found = parse();
  ASSERT_EQ(found.artifacts.size(), 1u);
  EXPECT_EQ(found.artifacts[0].name, "tomcat");
  // Paths are recorded as seen from the instance, through the conf link, and not by their target
  // under etc. The second instance has no users file, so three paths are expected.
  const std::vector<std::string> expected = {(dir_.path() / "var/lib/tomcat10/conf/server.xml").string(),
                                             (dir_.path() / "var/lib/tomcat10/conf/tomcat-users.xml").string(),
                                             (dir_.path() / "srv/shop/conf/server.xml").string()};
  EXPECT_EQ(recorded(), expected);
  const std::string copied = copies();
  // The passwords of the instances must be gone from the copies, and those of the templates must
  // not occur because these files are not copied.
  for (const char* secret : {"first-secret", "users-secret", "second-secret", "template-secret", "template-user"})
    EXPECT_EQ(copied.find(secret), std::string::npos) << secret;
  // Finding the ports shows that the files really were copied. Without this the password checks
  // would also pass on an empty result.
  EXPECT_NE(copied.find("port=\"8081\""), std::string::npos);
  EXPECT_NE(copied.find("port=\"9090\""), std::string::npos);
  EXPECT_EQ(copied.find("port=\"8080\""), std::string::npos);  // the template is not a configuration
  // Both instances have a server.xml and share one target folder, so the second copy gets a number
  // in its name.
  EXPECT_TRUE(fs::exists(fs::path(context_.report_path) / "source/profiles/middleware/tomcat/server1.xml"));

  // Without instances the program folder is its own configuration, as before.
  reset_binary_parser_state();
  // A new report folder keeps the second run apart from the copies of the first.
  context_.report_path = (dir_.path() / "report2").string();
  fs::create_directories(context_.report_path);
  // An empty list means that no instance is known. The program folder is then scanned itself, and
  // the files that were templates before are now recorded.
  context_.tomcat_instances_loader = [](const std::string&, const std::string&) { return std::vector<std::string>{}; };
  context_.package_paths_loader = nullptr;
  parse();
  EXPECT_EQ(recorded(), (std::vector<std::string>{at("share/tomcat10/etc/server.xml"),
                                                  at("share/tomcat10/etc/tomcat-users.xml")}));
}

// Debian's tomcat10 on this machine (installed, not started): its unit names
// the instance /var/lib/tomcat10, whose conf links to /etc/tomcat10.
TEST_F(TomcatInstanceScanTest, TheDistributionsTomcatIsScannedWhereItRuns) {
  std::error_code ec;
  // Existence is not enough for the configuration file: it has to be readable by the user who runs
  // the test, hence access with R_OK.
  if (!fs::exists("/usr/share/tomcat10/lib/catalina.jar", ec) || ::access("/etc/tomcat10/server.xml", R_OK) != 0 ||
      !fs::exists("/var/lib/tomcat10/conf", ec))
    GTEST_SKIP() << "no readable tomcat10 on this machine";
  EXPECT_EQ(tomcat_instance_bases("/usr/share/tomcat10"), std::vector<std::string>{"/var/lib/tomcat10"});
  const Findings found = binary_parser(glob_file({"/usr/share/tomcat10"}, linux_rows()), context_);
  ASSERT_NE(find(found, "tomcat"), nullptr);
  const std::vector<std::string> paths = recorded();
  // Other files may be recorded as well, depending on the machine, so the test looks for this one
  // path and then rules out the program folder.
  EXPECT_NE(std::find(paths.begin(), paths.end(), "/var/lib/tomcat10/conf/server.xml"), paths.end());
  for (const std::string& path : paths) EXPECT_FALSE(path.starts_with("/usr/share/tomcat10/")) << path;
  EXPECT_TRUE(fs::exists(fs::path(context_.report_path) / "source/profiles/middleware/tomcat/server.xml"));
}

// Calls the two helper functions directly. They need neither a scratch folder nor the parser's
// state, so no fixture is used.
TEST(ProfileRelationships, OneContainedByPerProfile) {
  Component software;
  software.id = "sw";
  ComponentList profiles(2);
  profiles[0].id = "p1";
  profiles[1].id = "p2";
  const auto relationships = get_relationship_between_software_and_profile(software, profiles, CategoryEnum::DATABASE);
  ASSERT_EQ(relationships.size(), 2u);
  // Checks the second relationship, which shows that each profile gets its own id as child while
  // the parent stays the same.
  EXPECT_EQ(relationships[1].parent_id, "sw");
  EXPECT_EQ(relationships[1].child_id, "p2");
  EXPECT_EQ(relationships[1].type, RelationshipTypeEnum::CONTAINED_BY);
  const Relationship app = get_relationship_between_java_app_and_profile("app", "p", CategoryEnum::APP_JAVA);
  EXPECT_EQ(app.parent_id, "app");
  EXPECT_EQ(app.child_id, "p");
  EXPECT_EQ(app.type, RelationshipTypeEnum::CONTAINED_BY);
  EXPECT_EQ(app.category, CategoryEnum::APP_JAVA);
}

}  // namespace
}  // namespace kavrin
