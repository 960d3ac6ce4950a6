/*
 * Traces a file path to the package that installed it, and turns that package's architecture into
 * a verdict on running on 64-bit Arm. The lookup tests build a small dpkg database or an rpm
 * script in a scratch folder, point `PackageOwners` at it with `set_sources`, and then ask
 * `owner_of`. Sources and loaded paths are static state shared by the whole process, so the
 * fixture resets them after each test. The verdict test needs none of this: it hands package
 * records straight to `owned_file_verdict`.
 */
#include "collector/os/package_owners.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace fs = std::filesystem;
using namespace kavrin;

namespace {

using Compatibility = ComponentMetadataElementCompatibilityEnum;
using test::EnvGuard;
using test::ScratchDir;

class PackageOwnersTest : public ::testing::Test {
 protected:
  // Without the reset, the next test in the same process could still get answers from this test's
  // lists.
  void TearDown() override { PackageOwners::reset(); }

  // A dpkg database below the scratch folder: its status file and one list
  // file per package.
  fs::path dpkg(const std::string& status, const std::vector<std::pair<std::string, std::string>>& lists) {
    // All files are in place before `set_sources` is called, so it makes no difference to the
    // tests whether the lists are read there or at the first lookup.
    const fs::path root = dir_.path() / "dpkg";
    test::write_file(root / "status", status);
    fs::create_directories(root / "info");
    // The caller gives the full file name, suffix included, so a test can also plant files that
    // are not lists.
    for (const auto& [name, body] : lists) test::write_file(root / "info" / name, body);
    PackageOwners::set_sources({root});
    return root;
  }

  // Joins the record into one string, such as "libfoo1 amd64 1.2-3", so that one comparison covers
  // name, architecture and version; a missing owner becomes "".
  std::string name_of(const fs::path& path) const {
    const OwningPackagePtr owner = PackageOwners::owner_of(path.string());
    return owner ? owner->name + " " + owner->architecture + " " + owner->version : "";
  }

  const ScratchDir dir_{"kavrin_owners"};
};

TEST_F(PackageOwnersTest, DpkgListsGiveEachFileItsPackage) {
  const fs::path usr = dir_.path() / "usr/lib";
  // The jni folder has to exist although libbar.so is never created: resolving the folder part of
  // a path is what brings its two spellings together.
  fs::create_directories(usr / "jni");
  // /lib -> usr/lib as on a merged-/usr system; a package lists the old path.
  fs::create_directory_symlink("usr/lib", dir_.path() / "lib");
  test::write_file(usr / "libfoo.so.1", "elf");
  fs::create_symlink("libfoo.so.1", usr / "libfoo.so");
  const std::string d = dir_.path().string();
  // The records cover the format's awkward spots: a continuation line starting with a space, a
  // version with a colon of its own (1:2.0), and a last record that ends with the file instead of
  // a blank line. The `Multi-Arch: same` package has its architecture in its list's name,
  // libfoo1:amd64.list, yet must still be matched to the record libfoo1.
  dpkg("Package: libfoo1\nStatus: install ok installed\nMulti-Arch: same\nArchitecture: amd64\n"
       "Version: 1.2-3\nDescription: foo\n continued description\n\n"
       "Package: foo-data\nStatus: install ok installed\nArchitecture: all\nVersion: 1:2.0\n\n"
       "Package: gone\nStatus: deinstall ok config-files\nArchitecture: amd64\nVersion: 0.1\n\n"
       "Package: libbar\nStatus: install ok installed\nArchitecture: amd64\nVersion: 5\n",
       {{"libfoo1:amd64.list", "/.\n" + d + "/usr\n" + d + "/usr/lib\n" + d + "/usr/lib/libfoo.so.1\n"},
        {"foo-data.list", d + "/usr/share/foo/data.jar\n"},
        {"gone.list", d + "/usr/lib/jni/libgone.so\n"},
        {"libbar.list", d + "/lib/jni/libbar.so\n"},
        {"libbar.md5sums", "0123 " + d + "/usr/lib/jni/libother.so\n"}});

  struct Case {
    std::string path;
    std::string owner;  // "" for none
  };
  // For libbar the list says lib/jni/libbar.so; a question for usr/lib/jni/libbar.so matches
  // because lib resolves to usr/lib. Only the folder part may be resolved: following the last part
  // as well would turn libfoo.so into libfoo.so.1 and give it to libfoo1.
  for (const Case& c : std::vector<Case>{
           {d + "/usr/lib/libfoo.so.1", "libfoo1 amd64 1.2-3"},
           {d + "/usr/lib/./libfoo.so.1", "libfoo1 amd64 1.2-3"},
           // Reached through the linked folder, listed below the real one.
           {d + "/lib/libfoo.so.1", "libfoo1 amd64 1.2-3"},
           // Listed below the linked folder, found below the real one.
           {d + "/usr/lib/jni/libbar.so", "libbar amd64 5"},
           {d + "/lib/jni/libbar.so", "libbar amd64 5"},
           // A link belongs to whoever installed the link, not to its target's owner.
           {d + "/usr/lib/libfoo.so", ""},
           {d + "/usr/share/foo/data.jar", "foo-data all 1:2.0"},
           // A removed package keeps its record but owns nothing.
           {d + "/usr/lib/jni/libgone.so", ""},
           // Only list files count.
           {d + "/usr/lib/jni/libother.so", ""},
           {d + "/usr/lib/libnobody.so", ""},
           {"relative/libfoo.so.1", ""},
       }) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(name_of(c.path), c.owner);
  }
}

TEST_F(PackageOwnersTest, APathListedAgainOrThroughALinkedFolderIsOnePathOfTheFirstPackage) {
  const fs::path usr = dir_.path() / "usr/lib";
  fs::create_directories(usr / "x");
  fs::create_directory_symlink("usr/lib", dir_.path() / "lib");
  const std::string d = dir_.path().string();
  // Five lines are listed, but usr/lib/x/f.so appears twice, which leaves four different
  // spellings. The spelling through lib stays a path of its own beside the real one.
  dpkg("Package: a\nStatus: install ok installed\nArchitecture: amd64\nVersion: 1\n",
       {{"a.list", d + "/usr/lib/x/f.so\n" + d + "/lib/x/f.so\n" + d + "/usr/lib/x/f.so\n" + d + "/usr/lib/x/g.so\n" +
                       d + "/usr/lib/x\n"}});
  // usr/lib/x/f.so, lib/x/f.so, usr/lib/x/g.so and usr/lib/x: each once,
  // however often and through whichever folder it was listed.
  EXPECT_EQ(PackageOwners::path_count(), 4u);
  // lib/x/g.so and lib/x are not in the list; they are found by resolving lib to usr/lib.
  for (const std::string& path : {d + "/usr/lib/x/f.so", d + "/lib/x/f.so", d + "/usr/lib/x/g.so", d + "/lib/x/g.so",
                                  d + "/usr/lib/x", d + "/lib/x"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(name_of(path), "a amd64 1");
  }
  // Near misses: a shorter and a longer name, a trailing slash, the right name in the wrong
  // folder, an absent sibling, and a parent folder that is not listed itself. A match therefore
  // needs the whole path, and owning the contents does not mean owning the folder.
  for (const std::string& path : {d + "/usr/lib/x/f", d + "/usr/lib/x/f.so.1", d + "/usr/lib/x/", d + "/usr/lib/f.so",
                                  d + "/usr/lib/x/h.so", d + "/usr/lib"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(name_of(path), "");
  }
}

TEST_F(PackageOwnersTest, ListsAreReadOnceAndAgainOnlyAfterAReset) {
  const std::string d = dir_.path().string();
  const fs::path root = dpkg("Package: a\nStatus: install ok installed\nArchitecture: all\nVersion: 1\n",
                             {{"a.list", d + "/x/one.so\n"}});
  // This lookup has to come before the list is rewritten, since it makes sure the old contents are
  // loaded.
  EXPECT_EQ(name_of(d + "/x/one.so"), "a all 1");
  // What changes on disk during a run is not read again.
  test::write_file(root / "info/a.list", d + "/x/two.so\n");
  EXPECT_EQ(name_of(d + "/x/two.so"), "");
  EXPECT_EQ(name_of(d + "/x/one.so"), "a all 1");
  // Naming the same root again is enough to drop what was loaded.
  PackageOwners::set_sources({root});
  EXPECT_EQ(name_of(d + "/x/two.so"), "a all 1");
  // The new lists replace the old ones; nothing is merged, so the earlier path has lost its owner.
  EXPECT_EQ(name_of(d + "/x/one.so"), "");
}

TEST_F(PackageOwnersTest, WithoutADpkgDatabaseOneRpmQueryGivesTheOwners) {
  const fs::path bin = dir_.path() / "bin";
  // The script adds its arguments to this log at every run, so the number of lines is the number
  // of queries.
  const fs::path calls = dir_.path() / "rpm_calls";
  // The query's output as rpm prints it: name, architecture, version-release, path.
  test::write_file(bin / "rpm",
                   "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + calls.string() + "'\n"
                   "printf 'zlib\\tx86_64\\t1.2.11-40.el9\\t/usr/lib64/libz.so.1\\n'\n"
                   "printf 'zlib\\tx86_64\\t1.2.11-40.el9\\t/usr/lib64/libz.so.1.2.11\\n'\n"
                   "printf 'tzdata\\tnoarch\\t2024a-1.el9\\t/usr/share/zoneinfo/UTC\\n'\n"
                   "printf 'broken line without tabs\\n'\n");
  ::chmod((bin / "rpm").c_str(), 0755);
  const char* old_path = std::getenv("PATH");
  // The old value is copied into a string before the guard changes PATH, because a pointer from
  // `getenv` may not outlive a change to the environment.
  const EnvGuard path("PATH", test::path_with_first(bin, old_path ? std::optional<std::string>(old_path) : std::nullopt));
  // The folder does not exist, which is what sends the lookup to rpm, even on a machine with a
  // dpkg database of its own.
  PackageOwners::set_sources({dir_.path() / "no-dpkg"});

  const OwningPackagePtr zlib = PackageOwners::owner_of("/usr/lib64/libz.so.1.2.11");
  ASSERT_TRUE(zlib);
  EXPECT_EQ(zlib->name, "zlib");
  EXPECT_EQ(zlib->architecture, "x86_64");
  EXPECT_EQ(zlib->version, "1.2.11-40.el9");
  EXPECT_FALSE(zlib->deb);
  // One package record for all its files.
  EXPECT_EQ(PackageOwners::owner_of("/usr/lib64/libz.so.1"), zlib);
  ASSERT_TRUE(PackageOwners::owner_of("/usr/share/zoneinfo/UTC"));
  EXPECT_EQ(PackageOwners::owner_of("/usr/share/zoneinfo/UTC")->name, "tzdata");
  EXPECT_FALSE(PackageOwners::owner_of("/usr/lib64/libnone.so"));
  // Four lines were printed; the one without tabs is skipped and does not spoil the other three.
  EXPECT_EQ(PackageOwners::path_count(), 3u);
  const std::vector<std::string> asked = test::split_lines(test::read_file(calls));
  // Five lookups came before this, one of them for an unknown path, and together they may cost a
  // single query: a miss must not ask again.
  ASSERT_EQ(asked.size(), 1u);
  // `rfind` with position 0 can only match at the start, so this is a prefix test that leaves the
  // format itself open.
  EXPECT_EQ(asked[0].rfind("-qa --queryformat ", 0), 0u) << asked[0];
}

TEST_F(PackageOwnersTest, AFailingRpmQueryOwnsNothing) {
  const fs::path bin = dir_.path() / "bin";
  test::write_file(bin / "rpm", "#!/bin/sh\necho 'error: cannot open Packages database' >&2\nexit 1\n");
  ::chmod((bin / "rpm").c_str(), 0755);
  const char* old_path = std::getenv("PATH");
  const EnvGuard path("PATH", test::path_with_first(bin, old_path ? std::optional<std::string>(old_path) : std::nullopt));
  // dpkg is ruled out here too, so the failing query is the only source, and its failure must read
  // as no owners rather than as an error.
  PackageOwners::set_sources({dir_.path() / "no-dpkg"});
  EXPECT_FALSE(PackageOwners::owner_of("/usr/lib64/libz.so.1"));
  EXPECT_EQ(PackageOwners::path_count(), 0u);
}

TEST(OwnedFileVerdict, ThePackagesArchitectureDecidesAndTheReasonNamesIt) {
  struct Case {
    OwningPackage package;
    Compatibility expected;
    std::string reason;
  };
  // The last field says whether the package is a deb, and it picks the word for the wanted build:
  // arm64 for a deb, aarch64 for an rpm. Both all and noarch fit every machine, while an
  // architecture that says nothing, such as (none), is left to be confirmed.
  for (const Case& c : std::vector<Case>{
           {{"libjna-jni", "amd64", "5.13.0-2", true},
            Compatibility::COMPATIBLE_REPLACEMENT,
            "compatible after replacement: install the arm64 build of libjna-jni"},
           {{"zlib", "x86_64", "1.2.11", false},
            Compatibility::COMPATIBLE_REPLACEMENT,
            "compatible after replacement: install the aarch64 build of zlib"},
           {{"libjna-java", "all", "5.13.0-2", true},
            Compatibility::FULLY_COMPATIBLE,
            "compatible: installed by the package libjna-java (all)"},
           {{"tzdata", "noarch", "2024a", false},
            Compatibility::FULLY_COMPATIBLE,
            "compatible: installed by the package tzdata (noarch)"},
           {{"libc6", "arm64", "2.36", true}, Compatibility::FULLY_COMPATIBLE,
            "compatible: installed by the package libc6 (arm64)"},
           {{"gpg-pubkey", "(none)", "1", false},
            Compatibility::COMPATIBLE_VALIDATE,
            "to be confirmed: installed by the package gpg-pubkey ((none))"},
       }) {
    SCOPED_TRACE(c.package.name);
    const OwnedVerdict verdict = owned_file_verdict(c.package);
    EXPECT_EQ(verdict.compatibility, c.expected);
    EXPECT_EQ(verdict.reason, c.reason);
  }
}

}  // namespace
