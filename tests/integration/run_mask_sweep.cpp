// Every secret shape of the shared table through one whole sbom scan of the
// staged package: a Spring Boot jar with properties, YAML, Spring XML and
// MyBatis XML, a Tomcat installation, a MySQL option file including
// another, and a Redis file. No planted secret may stand in any file of the
// report folder, any member of its zip, the log or the terminal output.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fixture_tools.h"
#include "mask_shapes.h"
#include "package_runner.h"

namespace kavrin::test {
namespace {

namespace fs = std::filesystem;

class MaskSweepScan : public OneScanSuite {
 protected:
  static void SetUpTestSuite() {
    start_suite();
    build_tree(tree_->path());
    run_ = new RunResult(package->kavrin(
        {"-c", "sbom", "-l", "0", "-d", (tree_->path() / "opt").string(), "-o", out_->path().string()},
        {.env = {{"PATH", path_with_first(tree_->path() / "fixture-bin")},
                 {"HOME", (tree_->path() / "home").string()},
                 {"CATALINA_BASE", ""},
                 {"CATALINA_HOME", ""}}}));
  }

  static void build_tree(const fs::path& root) {
    {
      TempDir jar;
      write_file(jar.path() / "META-INF/maven/com.acme/sweep-app/pom.properties",
                 "groupId=com.acme\nartifactId=sweep-app\nversion=1.0\n");
      write_file(jar.path() / "BOOT-INF/classes/application.properties",
                 planted_in(Reader::SPRING_BOOT, "application.properties"));
      write_file(jar.path() / "BOOT-INF/classes/application.yml", planted_in(Reader::SPRING_BOOT, "application.yml"));
      write_file(jar.path() / "BOOT-INF/classes/applicationContext.xml", spring_xml_text());
      write_file(jar.path() / "BOOT-INF/classes/mybatis-config.xml", mybatis_text());
      pack_zip(jar.path(), root / "opt/app/sweep-app.jar");
    }
    {
      TempDir staging;
      write_file(staging.path() / "org/apache/catalina/util/ServerInfo.properties", "server.number=10.1.16.0\n");
      pack_zip(staging.path(), root / "opt/tomcat/lib/catalina.jar");
    }
    fs::create_directories(root / "opt/tomcat/webapps/ROOT");
    for (const char* file : {"conf/server.xml", "conf/tomcat-users.xml"})
      write_file(root / "opt/tomcat" / file, tomcat_text(file));

    // The client program as the binary classification recognises it; the
    // server program only tells which option files it reads.
    write_file(root / "opt/mysql-8.0.36/bin/mysql", std::string("\x7f" "ELF\0Linux\0\0", 12) + "8.0.36\n");
    const fs::path included = write_file(root / "etc/my.cnf.d/extra.cnf", included_cnf_text());
    const fs::path my_cnf = write_file(root / "etc/my.cnf", my_cnf_text(included));
    write_file(root / "fixture-bin/mysqld",
               "#!/bin/sh\n"
               "echo 'Default options are read from the following files in the given order:'\n"
               "echo '" + my_cnf.string() + " '\n");
    fs::permissions(root / "fixture-bin/mysqld", fs::perms(0755));
    fs::create_directories(root / "home");

    compile_marker_binary(root / "opt/redis/bin/redis-server", "redis-7.2.4");
    write_file(root / "opt/redis/etc/redis.conf", redis_conf_text());
  }
};

TEST_F(MaskSweepScan, NoPlantedSecretAnywhereTheScanWrites) {
  const fs::path folder = report_folder();
  ASSERT_FALSE(folder.empty());
  ASSERT_TRUE(fs::exists(folder.string() + ".zip"));
  const auto texts = texts_a_scan_wrote(folder, *package, *run_);

  // Each planted file has its masked copy in the zip, or the absence of its
  // secrets would prove nothing.
  std::set<std::string> copied;
  for (const auto& [where, text] : texts)
    if (where.starts_with(folder.string() + ".zip:") && where.find("/profiles/") != std::string::npos)
      copied.insert(fs::path(where).filename().string());
  for (const Shape& s : SHAPES) {
    const std::string name = fs::path(s.file).filename().string();
    EXPECT_TRUE(copied.count(name)) << name << " has no masked copy in the zip";
  }
  std::size_t logs = 0;
  for (const auto& [where, text] : texts)
    if (where.starts_with((package->scanner_dir() / "logs").string())) ++logs;
  EXPECT_GE(logs, 1u);

  std::size_t leaked = 0;
  for (const Shape& s : SHAPES) {
    bool leaks = false;
    for (const auto& [where, text] : texts) {
      const std::size_t at = text.find(s.secret);
      if (at == std::string::npos) continue;
      leaks = true;
      ADD_FAILURE() << s.secret << " (planted in " << s.file << ") stands in " << where << ":\n"
                    << text.substr(at < 60 ? 0 : at - 60, 120);
    }
    leaked += leaks ? 1 : 0;
  }
  EXPECT_EQ(leaked, 0u) << "of " << SHAPES.size() << " planted";
}

}  // namespace
}  // namespace kavrin::test
