/*
 * Exercises the CommonUtil helpers on real files and on the process environment: path splitting,
 * folder creation, the locale encoding, suffixes and metadata types, link checks, the binary scan,
 * and the blanking of versions and paths. Tests on the file system build their trees under the
 * fixture's scratch folder and compare results with what the system itself reports. Table-driven
 * tests loop over cases and use SCOPED_TRACE so that a failure names its case. The umask and the
 * locale variables belong to the whole process, so the tests that touch them hold the earlier mask
 * or a guard for each variable.
 */
#include "collector/util/common_util.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error/os_error.h"
#include "test_support.h"

namespace kavrin {
namespace {

namespace fs = std::filesystem;
using test::EnvGuard;
using test::ScratchDir;
using test::write_file;

class CommonUtilFileTest : public testing::Test {
 protected:
  // Must stay above root_: members are initialised in declaration order, and root_ reads
  // scratch_.path().
  const ScratchDir scratch_{"kavrin_common_util"};
  const fs::path root_ = scratch_.path();
};

TEST_F(CommonUtilFileTest, AbsFilenameWithExtSplitsFilesAndLinks) {
  write_file(root_ / "lib" / "a.tar.gz", "x");
  // The target does not exist, so a check that follows links would report nothing here. The split
  // expected below needs the link itself to be looked at.
  fs::create_symlink(root_ / "missing", root_ / "lib" / "broken.so");
  fs::create_symlink(root_ / "lib", root_ / "dir_link");
  using Split = std::pair<std::string, std::string>;
  EXPECT_EQ(CommonUtil::abs_filename_with_ext(root_ / "lib" / "a.tar.gz"), Split((root_ / "lib").string(), "a.tar.gz"));
  EXPECT_EQ(CommonUtil::abs_filename_with_ext(root_ / "lib" / "broken.so"), Split((root_ / "lib").string(), "broken.so"));
  EXPECT_EQ(CommonUtil::abs_filename_with_ext(root_ / "dir_link"), Split(root_.string(), "dir_link"));
  // A real folder and a missing path both give a pair of empty strings, whereas the link to a
  // folder above is split like a file.
  EXPECT_EQ(CommonUtil::abs_filename_with_ext(root_ / "lib"), Split("", ""));
  EXPECT_EQ(CommonUtil::abs_filename_with_ext(root_ / "nothing"), Split("", ""));
}

TEST_F(CommonUtilFileTest, CreateDirMakesPrivateFoldersWithParents) {
  // With mask 022 an ordinary mkdir with mode 0777 would give 0755. The 0700 expected below
  // therefore has to come from create_dir, for the parents as well as the leaf.
  const mode_t saved = ::umask(022);
  const fs::path leaf = root_ / "a" / "b" / "c";
  CommonUtil::create_dir(leaf);
  for (const fs::path& dir : {root_ / "a", root_ / "a" / "b", leaf}) {
    SCOPED_TRACE(dir);
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask 07777 drops the file type but keeps the setuid, setgid and sticky bits, so those
    // must be clear too.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }
  // An existing folder is left as it is.
  fs::create_directories(root_ / "open");
  // Mode 0750 differs from the 0700 given to new folders, so tightening an existing folder would
  // show up in the check below.
  fs::permissions(root_ / "open", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_NO_THROW(CommonUtil::create_dir(root_ / "open"));
  EXPECT_NO_THROW(CommonUtil::create_dir(leaf));
  EXPECT_EQ(fs::status(root_ / "open").permissions(),
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  ::umask(saved);
}

TEST_F(CommonUtilFileTest, CreateDirFailsOverAFile) {
  write_file(root_ / "file", "x");
  try {
    // A regular file cannot be a parent, hence ENOTDIR. The error names the full path that was
    // asked for, not the parent that stood in the way.
    CommonUtil::create_dir(root_ / "file" / "sub");
    FAIL() << "no error";
  } catch (const OsError& error) {
    EXPECT_EQ(error.err(), ENOTDIR);
    EXPECT_EQ(error.filename(), (root_ / "file" / "sub").string());
  }
  try {
    // Here the path itself is taken by a file, which gives EEXIST. An existing folder at the path
    // is accepted silently, as the test before shows.
    CommonUtil::create_dir(root_ / "file");
    FAIL() << "no error";
  } catch (const OsError& error) {
    EXPECT_EQ(error.err(), EEXIST);
  }
}

TEST(CommonUtilTest, DefaultEncodingFromLocaleSettings) {
  // The fields stand in order of precedence: LC_ALL, then LC_CTYPE, then LANG. A null pointer
  // means unset and "" means set to nothing, and the table needs both.
  struct Case {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    std::string encoding;
  };
  // The encoding is the text between the dot and any "@": "de_DE.ISO-8859-15@euro" gives
  // ISO-8859-15, and "en_US.@euro" leaves nothing, so the fallback UTF-8 applies. The spellings
  // utf8 and utf_8 become UTF-8, while eucJP comes back as written.
  const std::vector<Case> cases = {
      {nullptr, nullptr, nullptr, "UTF-8"},
      {nullptr, nullptr, "en_US.UTF-8", "UTF-8"},
      {nullptr, nullptr, "zh_CN.utf8", "UTF-8"},
      {nullptr, nullptr, "C.utf_8", "UTF-8"},
      {nullptr, nullptr, "zh_CN.GBK", "GBK"},
      {nullptr, nullptr, "en_US", "UTF-8"},
      {nullptr, nullptr, "C", "UTF-8"},
      {nullptr, "de_DE.ISO-8859-15@euro", "zh_CN.GBK", "ISO-8859-15"},
      {"ja_JP.eucJP", "de_DE.ISO-8859-1", "zh_CN.GBK", "eucJP"},
      // The first setting given decides, even when it names no encoding.
      {"C", nullptr, "zh_CN.GBK", "UTF-8"},
      // An empty setting counts as not given.
      {"", "", "zh_CN.GB18030", "GB18030"},
      {nullptr, nullptr, "en_US.@euro", "UTF-8"},
  };
  // The order matters, because the loop below addresses the guards by index.
  const EnvGuard settings[] = {EnvGuard("LC_ALL"), EnvGuard("LC_CTYPE"), EnvGuard("LANG")};
  // Keeps null apart from "", and avoids building a std::string from a null pointer, which is not
  // allowed.
  const auto value = [](const char* text) { return text ? std::optional<std::string>(text) : std::nullopt; };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_ctype ? c.lc_ctype : "-") << " "
                                    << (c.lang ? c.lang : "-"));
    // All three are set on each pass, so a value from the case before cannot decide this one.
    settings[0].set(value(c.lc_all));
    settings[1].set(value(c.lc_ctype));
    settings[2].set(value(c.lang));
    EXPECT_EQ(CommonUtil::get_default_encoding(), c.encoding);
  }
}

TEST(CommonUtilTest, FileSuffixAndMetadataType) {
  struct Case {
    std::string name;
    std::string suffix;
    ComponentMetadataTypeEnum type;
  };
  using T = ComponentMetadataTypeEnum;
  // Leading dots of the base name do not start a suffix: ".bashrc" and "..jar" have none, while
  // ".hidden.jar" has ".jar". A trailing dot is a suffix of its own. Whatever is not exactly .jar,
  // .war or .ear falls back to JAVA_SO_FILE, names without a suffix included.
  const std::vector<Case> cases = {
      {"app.jar", ".jar", T::JAVA_JAR},
      {"/opt/app/web.war", ".war", T::JAVA_WAR},
      {"bundle.ear", ".ear", T::JAVA_EAR},
      {"libx.so", ".so", T::JAVA_SO_FILE},
      {"APP.JAR", ".JAR", T::JAVA_SO_FILE},  // case-sensitive
      {"app.Jar", ".Jar", T::JAVA_SO_FILE},
      {"x.tar.gz", ".gz", T::JAVA_SO_FILE},
      {"app.jar.bak", ".bak", T::JAVA_SO_FILE},
      {".bashrc", "", T::JAVA_SO_FILE},
      {"..jar", "", T::JAVA_SO_FILE},
      {".hidden.jar", ".jar", T::JAVA_JAR},
      {"...", "", T::JAVA_SO_FILE},
      {"name.", ".", T::JAVA_SO_FILE},
      {"README", "", T::JAVA_SO_FILE},
      {"dir.jar/lib", "", T::JAVA_SO_FILE},  // only the base name counts
      {"dir.d/.profile", "", T::JAVA_SO_FILE},
      {"", "", T::JAVA_SO_FILE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CommonUtil::get_file_suffix(c.name), c.suffix);
    EXPECT_EQ(CommonUtil::get_metadata_type(c.name), c.type);
  }
}

// The answer comes from where a link points, not from finding a real loop. A link counts when its
// text holds two dots in a row or when its absolute target lies outside the folder holding the
// link.
TEST_F(CommonUtilFileTest, HasCycle) {
  const fs::path real = root_ / "real";
  fs::create_directories(real / "lib");
  fs::create_directories(root_ / "other");
  write_file(real / "plain.jar", "x");
  fs::create_symlink("../lib", real / "up_lib");
  fs::create_symlink("lib", real / "down_lib");
  fs::create_symlink("a..b", real / "dotted");
  fs::create_symlink(root_ / "other", real / "abs_outside");
  fs::create_symlink(real / "lib", real / "abs_inside");
  fs::create_symlink("/", real / "abs_root");
  // The text leaves root_ and comes straight back to real, so the link resolves to an existing
  // folder and still counts as climbing.
  fs::create_symlink("../" + root_.filename().string() + "/real", root_ / "climbing");  // itself a ".." link
  fs::create_symlink("real", root_ / "plain_alias");
  struct Case {
    fs::path path;
    bool cycle;
  };
  // The parent matters only when the path is itself a link: climbing/down_lib is true, but
  // climbing/lib, a plain folder behind the same parent, is false. A missing path gives false
  // instead of an error.
  const std::vector<Case> cases = {
      {real / "up_lib", true},
      {real / "down_lib", false},
      {real / "dotted", true},  // two dots anywhere
      {real / "abs_outside", true},
      {real / "abs_inside", false},
      {real / "abs_root", true},
      {real / "plain.jar", false},
      {real / "lib", false},
      {real / "missing", false},
      {root_ / "climbing" / "down_lib", true},      // the parent climbs
      {root_ / "plain_alias" / "down_lib", false},  // the parent is a harmless link
      {root_ / "climbing" / "lib", false},          // not a link itself
      {fs::path("/"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(CommonUtil::has_cycle(c.path), c.cycle);
  }
}

TEST_F(CommonUtilFileTest, IsBinaryFile) {
  // The 17 extra bytes put the end of the file past the last full MiB, so the final byte lies in
  // an uneven tail.
  const std::size_t big = 3 * 1024 * 1024 + 17;  // several read pieces
  std::string zero_first(big, 'a');
  zero_first.front() = '\0';
  std::string zero_last(big, 'a');
  // The one zero byte is the very last, so a scan that sampled just the beginning would take this
  // file for text.
  zero_last.back() = '\0';
  write_file(root_ / "zero_first", zero_first);
  write_file(root_ / "zero_last", zero_last);
  write_file(root_ / "text", std::string(big, 'a'));
  write_file(root_ / "empty", "");
  fs::create_directories(root_ / "folder");
  fs::create_symlink(root_ / "folder", root_ / "folder_link");
  fs::create_symlink(root_ / "zero_last", root_ / "file_link");
  EXPECT_TRUE(CommonUtil::is_binary_file(root_ / "zero_first"));
  EXPECT_TRUE(CommonUtil::is_binary_file(root_ / "zero_last"));
  EXPECT_TRUE(CommonUtil::is_binary_file(root_ / "file_link"));
  EXPECT_FALSE(CommonUtil::is_binary_file(root_ / "text"));
  EXPECT_FALSE(CommonUtil::is_binary_file(root_ / "empty"));
  EXPECT_FALSE(CommonUtil::is_binary_file(root_ / "folder"));
  EXPECT_FALSE(CommonUtil::is_binary_file(root_ / "folder_link"));
  // Neither a FIFO without a writer nor an endless device may hang the scan.
  ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(CommonUtil::is_binary_file(root_ / "fifo"));
  EXPECT_FALSE(CommonUtil::is_binary_file("/dev/zero"));
}

TEST_F(CommonUtilFileTest, IsBinaryFileRaisesOsErrors) {
  write_file(root_ / "plain", "x");
  // The two links point at each other, so resolving either one ends in ELOOP.
  fs::create_symlink(root_ / "loop_b", root_ / "loop_a");
  fs::create_symlink(root_ / "loop_a", root_ / "loop_b");
  const std::vector<std::pair<fs::path, int>> cases = {
      {root_ / "missing", ENOENT},
      {root_ / "plain" / "below", ENOTDIR},
      {root_ / "loop_a", ELOOP},
  };
  for (const auto& [path, err] : cases) {
    SCOPED_TRACE(path);
    try {
      CommonUtil::is_binary_file(path);
      // ADD_FAILURE lets the loop go on to the remaining cases, where FAIL would leave the test.
      ADD_FAILURE() << "no error";
    } catch (const OsError& error) {
      EXPECT_EQ(error.err(), err);
      EXPECT_EQ(std::string(error.what()), os_error_text(err, path.string()));
    }
  }
}

Component make_component(ComponentMetadata metadata, std::string name) {
  Component component;
  component.metadata = std::move(metadata);
  component.name = std::move(name);
  return component;
}

TEST(CommonUtilTest, HideArtifactsVersionKeepsProfiles) {
  JavaApp app;
  app.version = "1.2.3";
  app.purl = "pkg:maven/a/b@1.2.3";
  Middleware tomcat;
  tomcat.version = "9.0.1";
  HardwareEnv cpu;
  cpu.version = "v2";
  OsPkg pkg;
  pkg.version = "5.1";
  Profile profile;
  // Filled in so that the JSON snapshot below has content that a careless wipe would lose.
  profile.modify_path = "/report/source/profiles/server.xml";
  profile.migration_configs.push_back(MigrationConfig{});
  ComponentList artifacts = {make_component(app, "app"), make_component(tomcat, "tomcat"),
                             make_component(profile, "server.xml"), make_component(cpu, "CPU"),
                             make_component(pkg, "bash")};
  // Taken before the call, so the whole profile can be compared afterwards and not just single
  // fields.
  const std::string profile_json = get_json_str(artifacts[2]);

  ComponentList& returned = CommonUtil::hide_artifacts_version(artifacts);
  // The list is changed in place and the same object is handed back, not a copy.
  EXPECT_EQ(&returned, &artifacts);
  ASSERT_EQ(artifacts.size(), 5u);
  for (const Component& artifact : artifacts) {
    SCOPED_TRACE(artifact.name);
    // A profile has no version to point at, so the result is null there. For the others it must
    // point at a string that is now empty.
    const std::string* version = metadata_version(artifact);
    if (artifact.name == "server.xml") {
      EXPECT_EQ(version, nullptr);
    } else {
      ASSERT_NE(version, nullptr);
      EXPECT_EQ(*version, "");
    }
  }
  EXPECT_EQ(std::get<JavaApp>(artifacts[0].metadata).purl, "pkg:maven/a/b@1.2.3");  // only the version goes
  EXPECT_EQ(get_json_str(artifacts[2]), profile_json);
}

TEST(CommonUtilTest, HideFilesPath) {
  FileList files(2);
  files[0].location = Location{{}, "id0", "/opt/a.jar"};
  files[1].location = Location{{}, "id1", "/opt/b.so"};
  // Blanks the path in place and keeps the id, so a file can still be told apart by it.
  FileList& returned = CommonUtil::hide_files_path(files);
  EXPECT_EQ(&returned, &files);
  for (const File& file : files) EXPECT_EQ(file.location.path, "");
  EXPECT_EQ(files[0].location.id, "id0");
  EXPECT_EQ(files[1].location.id, "id1");
}

}  // namespace
}  // namespace kavrin
