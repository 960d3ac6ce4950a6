// Configuration files of installations the system's packages put in place.
#include "collector/profile/package_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/process_runner.h"
#include "test_support.h"

namespace kavrin {
namespace {

namespace fs = std::filesystem;
using test::EnvGuard;
using test::ScratchDir;

bool has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// dpkg answers for its own files, through links too; what no package owns, or
// a path dpkg-query would read as a pattern, has no owner.
TEST(PackageConfig, OwnersFromDpkg) {
  ScratchDir dir;
  // The link lives in the scratch folder, which no package lists, so the match two lines further
  // on can only come from following it to /usr/bin/dpkg.
  fs::create_symlink("/usr/bin/dpkg", dir.path() / "dpkg-link");
  dir.write("own.bin", "x");
  EXPECT_EQ(owning_packages("/usr/bin/dpkg"), std::vector<std::string>{"deb:dpkg"});
  EXPECT_EQ(owning_packages((dir.path() / "dpkg-link").string()), std::vector<std::string>{"deb:dpkg"});
  EXPECT_TRUE(owning_packages((dir.path() / "own.bin").string()).empty());
  // Read as a shell pattern, `dpk?` would match /usr/bin/dpkg and wrongly give deb:dpkg; the empty
  // answer shows that the path is taken as a literal name.
  EXPECT_TRUE(owning_packages("/usr/bin/dpk?").empty());
  EXPECT_TRUE(owning_packages("/usr/bin/dpkg*").empty());

  const auto files = package_conffiles({"deb:dpkg"});
  EXPECT_TRUE(has(files, "/etc/dpkg/dpkg.cfg"));
  // `all_of` is also true for an empty list, so this check carries weight only because the one
  // before it has already found an entry.
  EXPECT_TRUE(std::all_of(files.begin(), files.end(), [](const std::string& f) { return f.starts_with("/etc/"); }));
}

// The size a package installed, by its own package manager's count: dpkg in
// KiB, rpm in bytes; a file no package owns has none.
TEST(PackageConfig, InstalledSizeOfTheOwningPackage) {
  // The expected size is asked of the running system, so the test holds for whichever dpkg version
  // is installed. The absolute path keeps PATH out of it.
  const ProcessResult kib = run_limited_process({"/usr/bin/dpkg-query", "-W", "-f", "${Installed-Size}", "dpkg"});
  ASSERT_TRUE(kib.ok());
  const std::optional<std::int64_t> dpkg = owning_package_size("/usr/bin/dpkg");
  ASSERT_TRUE(dpkg.has_value());
  // `stoll` stops at the first character that is not a digit, so a trailing newline does no harm.
  // A reported 6000 would have to come back as 6144000.
  EXPECT_EQ(*dpkg, std::stoll(kib.out) * 1024);  // kibibytes made bytes
  EXPECT_EQ(package_installed_size({"deb:dpkg"}), dpkg);
  ScratchDir dir;
  EXPECT_FALSE(owning_package_size(dir.write("own.bin", "x").string()).has_value());
  EXPECT_FALSE(package_installed_size({"deb:no-such-package-here"}).has_value());

  // The script answers only when the size format is the third argument and the package name the
  // fifth, so it also pins the shape of the command line. A `-q` for another name fails with exit
  // 1, and a call without `-q` with exit 2.
  dir.write("bin/rpm",
            "#!/bin/sh\n"
            "[ \"$1\" = -q ] && [ \"$3\" = '%{SIZE}' ] && [ \"$5\" = tomcat ] && { printf 7738634; exit 0; }\n"
            "[ \"$1\" = -q ] && { echo 'package x is not installed'; exit 1; }\nexit 2\n",
            fs::perms::owner_all);
  // The scratch folder goes in front, so this script is found before a real rpm. The dpkg checks
  // are done by now, and the guard lasts to the end of the test.
  const EnvGuard path("PATH", test::path_with_first(dir.path() / "bin"));
  // The failed query for rpm:missing must not end the search. The number comes back unscaled
  // because rpm already counts in bytes.
  EXPECT_EQ(package_installed_size({"rpm:missing", "rpm:tomcat"}), 7738634);  // the first that answers
  EXPECT_FALSE(package_installed_size({"rpm:missing"}).has_value());
}

// An RPM system, by a stand-in rpm on PATH that knows one file.
TEST(PackageConfig, OwnersAndConfigFilesFromRpm) {
  ScratchDir dir;
  const fs::path owned = dir.write("opt/tomcat/lib/catalina.jar", "jar");
  // Two layers of escaping meet here: `'%{NAME}\\n'` reaches the shell as a backslash and an n
  // inside single quotes, so the script compares those two characters literally, while the `\\n`
  // in the `printf` format becomes a real line break. `-qf` expects the file as its fifth
  // argument, `-qc` the package as its third.
  dir.write("bin/rpm",
            "#!/bin/sh\n"
            "case \"$1\" in\n"
            "  -qf) [ \"$5\" = \"" + owned.string() + "\" ] && [ \"$3\" = '%{NAME}\\n' ] && { echo tomcat; exit 0; }\n"
            "       echo \"file $5 is not owned by any package\"; exit 1;;\n"
            "  -qc) [ \"$3\" = tomcat ] && printf '/etc/tomcat/server.xml\\n/etc/tomcat/tomcat-users.xml\\n'; exit 0;;\n"
            "esac\nexit 2\n",
            fs::perms::owner_all);
  const EnvGuard path("PATH", test::path_with_first(dir.path() / "bin"));
  // No dpkg package lists a scratch path, so an owner found here can only come from the script,
  // even on a Debian machine.
  EXPECT_EQ(owning_packages(owned.string()), std::vector<std::string>{"rpm:tomcat"});
  EXPECT_TRUE(owning_packages((dir.path() / "opt/tomcat/lib").string()).empty());
  EXPECT_EQ(package_conffiles({"rpm:tomcat"}),
            (std::vector<std::string>{"/etc/tomcat/server.xml", "/etc/tomcat/tomcat-users.xml"}));

  const auto paths = package_config_paths(ComponentMetadataTypeEnum::MIDDLEWARE_WEB_TOMCAT_PROFILES, owned.string(),
                                          (dir.path() / "opt/tomcat").string());
  ASSERT_TRUE(paths.has_value());
  // Two files reported by the package plus at least one standard place, such as the conf folder
  // below the installation.
  ASSERT_GE(paths->size(), 3u);
  EXPECT_EQ((*paths)[0], "/etc/tomcat/server.xml");
  EXPECT_TRUE(has(*paths, (dir.path() / "opt/tomcat/conf").string()));
  // The script disowns its own path, and without an owner the result is no value at all, not a
  // list holding just the standard places.
  EXPECT_FALSE(package_config_paths(ComponentMetadataTypeEnum::MIDDLEWARE_WEB_TOMCAT_PROFILES,
                                    (dir.path() / "bin/rpm").string(), dir.path().string())
                   .has_value());
}

TEST(PackageConfig, StandardPlaces) {
  {
    const EnvGuard base("CATALINA_BASE", "/srv/base");
    const auto tomcat =
        standard_config_places(ComponentMetadataTypeEnum::MIDDLEWARE_WEB_TOMCAT_PROFILES, "/usr/share/tomcat10/");
    // The order is part of the contract: the environment's folder comes first, then the
    // installation's own. The trailing slash of the argument leaves no double slash behind, and
    // its last part, tomcat10, gives the names below /var/lib and /etc.
    EXPECT_EQ(tomcat, (std::vector<std::string>{"/srv/base/conf", "/usr/share/tomcat10/conf", "/var/lib/tomcat10/conf",
                                                "/etc/tomcat10"}));
  }
  {
    // With CATALINA_BASE out of the way for this scope, CATALINA_HOME takes the first place.
    const EnvGuard base("CATALINA_BASE", std::nullopt);
    const EnvGuard home("CATALINA_HOME", "/srv/home");
    const auto tomcat =
        standard_config_places(ComponentMetadataTypeEnum::MIDDLEWARE_WEB_TOMCAT_PROFILES, "/usr/share/tomcat10");
    EXPECT_EQ(tomcat.front(), "/srv/home/conf");
  }
  const auto redis = standard_config_places(ComponentMetadataTypeEnum::DATABASE_REDIS_PROFILES, "/usr");
  ASSERT_FALSE(redis.empty());
  EXPECT_EQ(redis.front(), "/etc/redis");
  // /usr is shared by countless packages, so the installation folder itself must not turn up as a
  // place for this one's configuration.
  EXPECT_FALSE(has(redis, "/usr"));
  // A type without standard places gives an empty list, not a guess made from the folder.
  EXPECT_TRUE(standard_config_places(ComponentMetadataTypeEnum::DATABASE_MYSQL_PROFILES, "/usr").empty());
}

}  // namespace
}  // namespace kavrin
