/*
 * Runs the parser adapter over real files in a scratch folder: libraries built for two
 * architectures, symbolic links, zips and a small dpkg database. A test lays out its files, sets
 * the process-wide tables that decide category and ownership where it needs them, calls the
 * adapter, and checks the returned pair: the records, and the relationships that hang them from a
 * parent. What that pair cannot show is read from the captured log or from ExceptionInfos. The
 * tables and the failure list are static, so the fixture resets them around a test, and loops
 * reset what an earlier case may have left.
 */
#include "collector/java/parser/java_archive_parser_adapter.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive_fixtures.h"
#include "collector/compatibility/judge_compatibility_util.h"
#include "collector/os/package_owners.h"
#include "collector/util/category_util.h"
#include "format/kavrin_json/exception_infos.h"
#include "native_library_fixtures.h"

namespace kavrin {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using test::ScratchDir;
using testing_native::build_library;
using testing_native::JNI_SOURCE;
using testing_native::Target;

// Holds what a test needs to call the adapter: the scratch folder, a parent record, the captured
// log and the two built libraries. The static utilities are reset both before and after a test, so
// neither an earlier test nor a failed one decides the next result.
class AdapterTopLevel : public testing_native::SuiteLibraries {
 protected:
  // Both builds are called libjni.so, so the x86_64 one gets a folder of its own; in one folder
  // the second would take the place of the first. They are built once for the suite, and the tests
  // copy them.
  static void SetUpTestSuite() {
    elf_ = build_library(suite_dir(), "libjni.so", JNI_SOURCE, Target::AARCH64);
    x86_elf_ = build_library(suite_dir() / "x86", "libjni.so", JNI_SOURCE, Target::X86_64);
  }

  void SetUp() override {
    JudgeCompatibilityUtil::reset();
    // After the reset, emplace() without arguments puts a default-constructed value into each of
    // the three Java rule holders, so the verdicts checked below do not come from configured
    // rules.
    JudgeCompatibilityUtil::JAVA_WHITELIST_RULES.emplace();
    JudgeCompatibilityUtil::JAVA_BLACKLIST_RULES.emplace();
    JudgeCompatibilityUtil::JAVA_REPLACEABLE_RULES.emplace();
    CategoryUtil::reset();
    parent_.name = dir_.path().string();
    parent_.found_by = "directory";
    // A fixed text, so that a test can tell a library hung from this directory from one hung from
    // an installation.
    parent_.id = "directory-record-id";
    log_.emplace(dir_.path() / "logs");
    ExceptionInfos::reset();
    // Nothing of this machine's packages decides.
    PackageOwners::set_sources({dir_.path() / "dpkg"});
  }
  void TearDown() override {
    PackageOwners::reset();
    ExceptionInfos::reset();
    // The optional lets the capture end here, while dir_, which contains its logs folder, still
    // exists.
    log_.reset();
    CategoryUtil::reset();
    JudgeCompatibilityUtil::reset();
  }

  // Puts the AArch64 library at a path below the scratch folder and makes the folders on the way.
  // copy_file throws when the target exists, so a test can use a given path once.
  fs::path library(const std::string& relative) {
    const fs::path to = dir_.path() / relative;
    fs::create_directories(to.parent_path());
    fs::copy_file(elf_, to);
    return to;
  }

  static inline fs::path elf_, x86_elf_;
  ScratchDir dir_;
  SoNativeDic natives_;
  // Members are initialised in the order of their declaration, so dir_ and natives_ must stay
  // above adapter_, whose initialiser uses both.
  JavaArchiveParserAdapter adapter_{dir_.path() / "tmp", dir_.path() / "report", natives_};
  SoftwareComponent parent_;
  std::optional<LogCapture> log_;
};

TEST_F(AdapterTopLevel, LibraryHangsFromItsInstallationOrTheDirectory) {
  const fs::path lib = library("opt/app/lib/libjni.so");
  const std::string opt = (dir_.path() / "opt").string();
  struct Case {
    std::string name;
    // A plain function pointer is enough because the lambdas capture nothing; the folder comes as
    // an argument because the scratch path is known only at run time.
    void (*install)(const std::string& folder);
    CategoryEnum category;
    std::string parent;
  };
  // The library lies in opt/app/lib. In the middleware case the first entry, opt/other, does not
  // contain it and must be passed over for the second, opt, which gives the parent mw. The
  // database entry is opt/app, so an installation deeper than opt is found too. Where no entry
  // contains the library, it falls back to the parent record and APP_JAVA.
  const std::vector<Case> cases{
      {"no installation", [](const std::string&) {}, CategoryEnum::APP_JAVA, "directory-record-id"},
      {"middleware",
       [](const std::string& folder) { CategoryUtil::set_middleware_list({{folder + "/other", "x"}, {folder, "mw"}}); },
       CategoryEnum::MIDDLEWARE, "mw"},
      {"java runtime", [](const std::string& folder) { CategoryUtil::set_java_runtime_list({{folder, "jre"}}); },
       CategoryEnum::RUNTIME_JAVA, "jre"},
      {"database", [](const std::string& folder) { CategoryUtil::set_database_list({{folder + "/app", "db"}}); },
       CategoryEnum::DATABASE, "db"},
      {"unrelated installation", [](const std::string&) { CategoryUtil::set_middleware_list({{"/srv/tomcat", "mw"}}); },
       CategoryEnum::APP_JAVA, "directory-record-id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the middleware list of the second case would still be in place when the java
    // runtime case runs, and could decide it.
    CategoryUtil::reset();
    c.install(opt);
    const auto [records, relationships] = adapter_.parse_java_shared_object(lib.string(), parent_);
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(relationships.size(), 1u);
    EXPECT_EQ(records[0]->found_by, "java-so");
    EXPECT_EQ(records[0]->file.location.path, lib.string());
    EXPECT_EQ(records[0]->architecture, ComponentMetadataElementArchitectureEnum::AARCH64);
    EXPECT_EQ(records[0]->category, c.category);
    EXPECT_EQ(relationships[0].parent, c.parent);
    EXPECT_EQ(relationships[0].child, records[0]->id);
    EXPECT_FALSE(records[0]->id.empty());
    EXPECT_EQ(relationships[0].relationship_type, RelationshipTypeEnum::CONTAINS);
    // The category is carried twice, on the record and on the relationship, and the two must
    // agree.
    EXPECT_EQ(relationships[0].category, c.category);
  }
}

TEST_F(AdapterTopLevel, LibraryWithoutRecord) {
  const std::string missing = (dir_.path() / "gone.so").string();
  // This one exists but is linker script text, not an ELF file, so it reaches the empty result by
  // another way than the missing path.
  const std::string script = dir_.write("libc.so", "GROUP ( /lib/libc.so.6 )\n").string();
  for (const std::string& path : {missing, script}) {
    SCOPED_TRACE(path);
    const auto [records, relationships] = adapter_.parse_java_shared_object(path, parent_);
    EXPECT_TRUE(records.empty());
    EXPECT_TRUE(relationships.empty());
  }
  EXPECT_TRUE(log_->has_line_ending("[WARNING] The so file does not exist. It may be a dynamic link library.FilePath:" +
                                    missing))
      << log_->text();
  // The warning is for absent files: the script is there, so its path must not follow FilePath: in
  // the log.
  EXPECT_EQ(log_->text().find("FilePath:" + script), std::string::npos) << log_->text();
}

TEST_F(AdapterTopLevel, LinkRecordIsAnnouncedAndHungLikeALibrary) {
  library("lib/libjni.so.1");
  const fs::path link = dir_.path() / "lib" / "libjni.so";
  fs::create_symlink("libjni.so.1", link);
  // Registers the folder that holds the link, so the record has to hang from mw and not from
  // parent_.
  CategoryUtil::set_middleware_list({{(dir_.path() / "lib").string(), "mw"}});
  // The announcement is expected on the terminal as well as in the log, so stderr is captured just
  // around the call.
  testing::internal::CaptureStderr();
  const auto [records, relationships] = adapter_.parse_soft_link(link.string(), parent_);
  const std::string terminal = testing::internal::GetCapturedStderr();
  ASSERT_EQ(records.size(), 1u);
  ASSERT_EQ(relationships.size(), 1u);
  EXPECT_EQ(records[0]->found_by, "java-soft-link");
  // The chain starts with the link itself and has absolute paths, although the link was created
  // with a relative target: ".../lib/libjni.so > .../lib/libjni.so.1".
  EXPECT_EQ(records[0]->file.file_metadata->link_destination, link.string() + " > " + link.string() + ".1");
  // Read from the library it reaches, which no index key names.
  EXPECT_EQ(records[0]->architecture, ComponentMetadataElementArchitectureEnum::AARCH64);
  EXPECT_EQ(records[0]->compatibility, ComponentMetadataElementCompatibilityEnum::FULLY_COMPATIBLE);
  EXPECT_EQ(records[0]->category, CategoryEnum::MIDDLEWARE);
  EXPECT_EQ(relationships[0].parent, "mw");
  EXPECT_EQ(relationships[0].child, records[0]->id);
  EXPECT_EQ(relationships[0].category, CategoryEnum::MIDDLEWARE);
  EXPECT_NE(terminal.find("Start scanning soft link: libjni.so."), std::string::npos) << terminal;
  EXPECT_TRUE(log_->has_line_ending("[INFO] Start scanning soft link: libjni.so.")) << log_->text();
}

TEST_F(AdapterTopLevel, LinksWithoutRecord) {
  const fs::path d = dir_.path() / "links";
  fs::create_directories(d);
  dir_.write("links/notes.txt", "text\n");
  // Opening a pipe for reading blocks while nobody writes to it, so a parser that opened the
  // target of pipe.so in the ordinary way would hang here instead of failing.
  ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0600), 0);
  fs::create_symlink("missing", d / "dangling.so");
  // The two links point at each other, so neither reaches a file; a.so is expected to be reported
  // just like the dangling link.
  fs::create_symlink("b.so", d / "a.so");
  fs::create_symlink("a.so", d / "b.so");
  fs::create_symlink("notes.txt", d / "text.so");
  fs::create_symlink("pipe", d / "pipe.so");
  fs::create_symlink("/dev/null", d / "null.so");
  dir_.write("links/plain.so", "not a link");
  struct Case {
    std::string name;
    std::string message;  // none for links that are scanned and give nothing
  };
  // A regular file such as plain.so counts as a missing link. A link that resolves to something
  // other than a library, be it text, a pipe or a device, is scanned quietly and gives nothing.
  const std::vector<Case> cases{
      {"gone.so", "The soft link does not exist.FilePath:"},
      {"plain.so", "The soft link does not exist.FilePath:"},
      {"dangling.so", "The file specified by the soft link does not exist.FilePath:"},
      {"a.so", "The file specified by the soft link does not exist.FilePath:"},
      {"text.so", ""},
      {"pipe.so", ""},
      {"null.so", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (d / c.name).string();
    const auto [records, relationships] = adapter_.parse_soft_link(path, parent_);
    EXPECT_TRUE(records.empty());
    EXPECT_TRUE(relationships.empty());
    // The announcement uses the bare file name while the warnings use the full path. It must come
    // after the existence checks, so a link that was warned about is never announced.
    const std::string announced = "[INFO] Start scanning soft link: " + c.name + ".";
    if (c.message.empty()) {
      EXPECT_TRUE(log_->has_line_ending(announced)) << log_->text();
    } else {
      EXPECT_TRUE(log_->has_line_ending("[WARNING] " + c.message + path)) << log_->text();
      EXPECT_FALSE(log_->has_line_ending(announced)) << log_->text();
    }
  }
}

// What the index holds but cannot be read when its turn comes (gone) is one
// failure with the system's reason, and gives no record; a link whose end is
// missing gives neither.
TEST_F(AdapterTopLevel, VanishedArchivesLibrariesAndLinkEndsAreOneFailureEach) {
  const auto parent = std::make_shared<SoftwareComponent>(parent_);
  const std::string gone_jar = (dir_.path() / "app/gone.jar").string();
  const std::string gone_so = (dir_.path() / "app/libgone.so").string();
  // The folder exists and only the files are missing, so the expected reason names the file
  // itself.
  fs::create_directories(dir_.path() / "app");
  const fs::path link = dir_.path() / "app/libend.so";
  fs::create_symlink("libend.so.1", link);
  struct Case {
    std::string key;
    std::string path;
    std::string reason;
  };
  // The archive's reason starts with "Not analysed." while the library's is the bare system text,
  // so the key passed to parse decides the wording.
  const std::vector<Case> cases = {
      {".jar", gone_jar, "Not analysed. [Errno 2] No such file or directory: '" + gone_jar + "'"},
      {".so", gone_so, "[Errno 2] No such file or directory: '" + gone_so + "'"},
      // A link whose end is missing is how the installation is, no failure.
      {".so", link.string(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Failures add up in a static list; without the reset the count of one would hold for the
    // first case alone.
    ExceptionInfos::reset();
    const auto [records, relationships] = adapter_.parse(c.key, c.path, {parent});
    EXPECT_TRUE(records.empty());
    const std::vector<ExceptionInfo> failures = ExceptionInfos::get_exception_infos();
    if (c.reason.empty()) {
      EXPECT_TRUE(failures.empty());
      continue;
    }
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].name, c.path);
    EXPECT_EQ(failures[0].description, c.reason);
  }
}

// As a user shut out of a jar, a library and a folder: each is one failure,
// and the readable library beside them is still a record.
TEST_F(AdapterTopLevel, UnreadableFilesAreOneFailureEachAndTheirSiblingsStayRecords) {
  const auto parent = std::make_shared<SoftwareComponent>(parent_);
  const fs::path readable = library("app/libreadable.so");
  const fs::path secret_so = library("app/libsecret.so");
  const fs::path secret_jar = dir_.path() / "app/secret.jar";
  test::make_zip(secret_jar, {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}});
  const fs::path closed = dir_.path() / "closed";
  fs::create_directories(closed);
  test::make_zip(closed / "inside.jar", {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}});
  // Permissions are taken away after the files are written, since inside.jar could not be created
  // in a folder that may not be entered.
  fs::permissions(secret_so, fs::perms::none);
  fs::permissions(secret_jar, fs::perms::none);
  fs::permissions(closed, fs::perms::owner_read);  // listed, not entered
  const std::string inside = (closed / "inside.jar").string();
  struct Case {
    std::string key;
    std::string path;
    std::string named;  // the failure's name
    std::string reason;
  };
  const std::vector<Case> cases = {
      {".so", secret_so.string(), secret_so.string(), "[Errno 13] Permission denied: '" + secret_so.string() + "'"},
      {".jar", secret_jar.string(), secret_jar.string(),
       "Not analysed. [Errno 13] Permission denied: '" + secret_jar.string() + "'"},
      // Behind a folder it cannot enter: the folder is the failure.
      {".jar", inside, closed.string(), "[Errno 13] Permission denied: '" + closed.string() + "'"},
  };
  // Runs in a child process that has given up the right to override file permissions, because root
  // would read these files regardless of their mode. The child reports through its exit code: 21,
  // for example, means that case 1, the secret jar, did not give exactly one failure with the
  // expected name and reason.
  const int code = test::in_child_without_file_override([&] {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      ExceptionInfos::reset();
      if (!adapter_.parse(cases[i].key, cases[i].path, {parent}).first.empty()) return 10 + static_cast<int>(i);
      const std::vector<ExceptionInfo> failures = ExceptionInfos::get_exception_infos();
      if (failures.size() != 1 || failures[0].name != cases[i].named || failures[0].description != cases[i].reason)
        return 20 + static_cast<int>(i);
    }
    // Clears the failure of the last case, so that the check for an empty list speaks of the
    // readable library alone.
    ExceptionInfos::reset();
    const auto [records, relationships] = adapter_.parse(".so", readable.string(), {parent});
    return records.size() == 1 && ExceptionInfos::get_exception_infos().empty() ? 0 : 3;
  });
  // Gives the folder back its permissions in the parent process, since its contents cannot be
  // deleted while it may not be entered.
  fs::permissions(closed, fs::perms::owner_all);
  EXPECT_EQ(code, 0) << "98: capabilities not dropped; 1x: case x gave a record; 2x: case x not one failure with "
                        "its reason; 3: the readable library lost; -1: the child crashed";
}

// Follows one x86_64 library in two places, owned by a package and owned by nobody, and three
// links to them. The owner decides the verdict when there is one; otherwise the machine type of
// the file does.
TEST_F(AdapterTopLevel, LibrariesAndLinksAnOsPackageInstalledTakeItsVerdictAndReason) {
  using Compatibility = ComponentMetadataElementCompatibilityEnum;
  const fs::path owned = dir_.path() / "usr/lib/jni/libjni.so.1";
  const fs::path nobodys = dir_.path() / "opt/lib/libjni.so";
  for (const fs::path& path : {owned, nobodys}) {
    fs::create_directories(path.parent_path());
    fs::copy_file(x86_elf_, path);
  }
  const fs::path owned_link = dir_.path() / "usr/lib/jni/libjni.so";
  fs::create_symlink("libjni.so.1", owned_link);
  // A link nobody installed, to the package's library.
  const fs::path hand_link = dir_.path() / "opt/lib/libjni-current.so";
  fs::create_symlink(owned, hand_link);
  // The library's package is built for amd64 and the link's package for all architectures, so the
  // two owners lead to different verdicts and a mix-up between link and target would show.
  test::write_file(dir_.path() / "dpkg/status",
                   "Package: libjni-jni\nStatus: install ok installed\nArchitecture: amd64\nVersion: 1\n\n"
                   "Package: libjni-dev\nStatus: install ok installed\nArchitecture: all\nVersion: 1\n");
  test::write_file(dir_.path() / "dpkg/info/libjni-jni.list", owned.string() + "\n");
  test::write_file(dir_.path() / "dpkg/info/libjni-dev.list", owned_link.string() + "\n");
  // SetUp named the same folder before these files existed, so the sources are set again now that
  // the database is written.
  PackageOwners::set_sources({dir_.path() / "dpkg"});
  const std::string replace = "compatible after replacement: install the arm64 build of libjni-jni";

  const auto library_record = adapter_.parse_java_shared_object(owned.string(), parent_).first;
  ASSERT_EQ(library_record.size(), 1u);
  EXPECT_EQ(library_record[0]->compatibility, Compatibility::COMPATIBLE_REPLACEMENT);
  EXPECT_EQ(library_record[0]->reason, replace);
  // Still a record of its own, found where it lies.
  EXPECT_EQ(library_record[0]->found_by, "java-so");
  const auto nobodys_record = adapter_.parse_java_shared_object(nobodys.string(), parent_).first;
  ASSERT_EQ(nobodys_record.size(), 1u);
  EXPECT_EQ(nobodys_record[0]->compatibility, Compatibility::COMPATIBLE_VALIDATE);
  const std::string by_machine = "x86_64 library no OS package installed, outside any Java runtime";
  EXPECT_EQ(nobodys_record[0]->reason, by_machine);

  const auto owned_link_record = adapter_.parse_soft_link(owned_link.string(), parent_).first;
  const auto hand_link_record = adapter_.parse_soft_link(hand_link.string(), parent_).first;
  ASSERT_EQ(owned_link_record.size(), 1u);
  ASSERT_EQ(hand_link_record.size(), 1u);
  // The link's own package until its target's record is known.
  EXPECT_EQ(owned_link_record[0]->compatibility, Compatibility::FULLY_COMPATIBLE);
  EXPECT_EQ(owned_link_record[0]->reason, "compatible: installed by the package libjni-dev (all)");
  // A link no package lists leads to its target's package.
  EXPECT_EQ(hand_link_record[0]->compatibility, Compatibility::COMPATIBLE_REPLACEMENT);
  EXPECT_EQ(hand_link_record[0]->reason, replace);
  // A link nobody owns to a file nobody owns stays to be confirmed.
  const fs::path stray_link = dir_.path() / "opt/lib/libjni-stray.so";
  fs::create_symlink(nobodys, stray_link);
  const auto stray_record = adapter_.parse_soft_link(stray_link.string(), parent_).first;
  ASSERT_EQ(stray_record.size(), 1u);
  EXPECT_EQ(stray_record[0]->compatibility, Compatibility::COMPATIBLE_VALIDATE);
  EXPECT_EQ(stray_record[0]->reason, by_machine);
  // Then both links take their target's verdict and reason.
  const auto settled = JavaArchiveParserAdapter::fill_soft_link_compatible(
      {owned_link_record[0], library_record[0], hand_link_record[0]});
  ASSERT_EQ(settled.size(), 3u);
  for (const SoftwareComponentPtr& record : settled) {
    SCOPED_TRACE(record->file.location.path);
    EXPECT_EQ(record->compatibility, Compatibility::COMPATIBLE_REPLACEMENT);
    EXPECT_EQ(record->reason, replace);
  }
  // A link to an archive no record stands for says what it leads to.
  auto to_jar = std::make_shared<SoftwareComponent>(*stray_record[0]);
  // The reason is emptied so that the text checked below must come from the settling step. It
  // names the last path of the chain, /opt/app/app-1.jar, and the verdict stays as it was.
  to_jar->reason.clear();
  to_jar->file.file_metadata->link_destination = "/opt/app/current.jar > /opt/app/app-1.jar";
  const auto lone = JavaArchiveParserAdapter::fill_soft_link_compatible({to_jar});
  ASSERT_EQ(lone.size(), 1u);
  EXPECT_EQ(lone[0]->compatibility, Compatibility::COMPATIBLE_VALIDATE);
  EXPECT_EQ(lone[0]->reason,
            "link to /opt/app/app-1.jar, which was not judged on its own: its architecture is unknown");
}

}  // namespace
}  // namespace kavrin
