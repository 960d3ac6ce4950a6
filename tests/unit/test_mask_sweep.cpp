// Every secret shape of the shared table, planted once each in generated
// files and run through the real scanners: no secret may reach a copy, a
// record or the log.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "collector/profile/mybatis_scan_rule_matcher.h"
#include "collector/profile/mysql_scan_rule_matcher.h"
#include "collector/profile/redis_scan_rule_matcher.h"
#include "collector/profile/rule_engine_context.h"
#include "collector/profile/scan_rule.h"
#include "collector/profile/spring_boot_scan_matcher.h"
#include "collector/profile/spring_scan_matcher.h"
#include "collector/profile/tomcat_scan_rule_matcher.h"
#include "mask_shapes.h"
#include "profile_test_support.h"
#include "test_support.h"

namespace kavrin {
namespace {

namespace fs = std::filesystem;
using test::all_text_below;
using test::EnvGuard;
using test::of_type;
using test::profile_of;
using test::ScratchDir;
using test::Reader;
using test::Shape;
using test::SHAPES;

std::string help_script(const std::string& files) {
  return "#!/bin/sh\n"
         "[ \"$1\" = --verbose ] && [ \"$2\" = --help ] || exit 3\n"
         "echo 'mysqld  Ver 8.0.36 for Linux on aarch64 (MySQL Community Server - GPL)'\n"
         "echo 'Default options are read from the following files in the given order:'\n"
         "echo '" + files + " '\n"
         "echo 'The following groups are read: mysqld server mysqld-8.0'\n";
}

// Everything a finding shows besides the copies: names, items, paths.
std::string record_text(const Findings& f) {
  std::string text;
  for (const Component& c : f.artifacts) {
    text += c.name + "\n";
    if (const Profile* p = std::get_if<Profile>(&c.metadata))
      for (const MigrationConfig& m : p->migration_configs) text += m.key + " " + m.value + "\n";
  }
  for (const File& file : f.files) text += file.location.path + "\n";
  return text;
}

class MaskSweep : public ::testing::Test {
 protected:
  void SetUp() override { set_scan_rule_root(KAVRIN_SOURCE_DIR); }
  void TearDown() override { set_scan_rule_root({}); }

  fs::path rules(const std::string& name) const {
    return fs::path(KAVRIN_SOURCE_DIR) / "resources/kavrin_scan_rule" / name;
  }
  JavaMemberInfo member(const std::string& content_path, const std::string& text) {
    return {extract_.write(content_path, text).string(), "app.jar/" + content_path, 0};
  }
  // Each scan's records, with the names of the files it copied.
  void keep(const Findings& f) {
    shown_ += record_text(f);
    for (const Component* c : of_type(f, ComponentTypeEnum::PROFILES)) {
      ASSERT_TRUE(fs::exists(profile_of(*c).modify_path)) << c->name;
      copied_.push_back(c->name);
    }
  }

  ScratchDir extract_{"kavrin_extract"};
  ScratchDir tree_{"kavrin_tree"};
  ScratchDir bin_{"kavrin_bin"};
  ScratchDir home_{"kavrin_home"};
  ScratchDir report_{"kavrin_report"};
  EnvGuard path_{"PATH", bin_.path().string()};
  EnvGuard home_env_{"HOME", home_.path().string()};
  EnvGuard base_{"CATALINA_BASE", std::nullopt};
  EnvGuard catalina_home_{"CATALINA_HOME", std::nullopt};
  std::string shown_;
  std::vector<std::string> copied_;
};

TEST_F(MaskSweep, NoPlantedSecretReachesTheReport) {
  {
    test::LogCapture log(report_.path() / "logs");
    const ComponentMetadataTypeEnum java = ComponentMetadataTypeEnum::APP_JAVA_PROFILES;
    keep(SpringBootScanMatcher().scan_java_app_profile(
        CategoryEnum::APP_JAVA, java,
        {member("BOOT-INF/classes/application.properties", test::planted_in(Reader::SPRING_BOOT, "application.properties")),
         member("BOOT-INF/classes/application.yml", test::planted_in(Reader::SPRING_BOOT, "application.yml"))},
        report_.path().string()));
    keep(SpringScanMatcher().scan_java_app_profile(
        CategoryEnum::APP_JAVA, java, {member("WEB-INF/classes/applicationContext.xml", test::spring_xml_text())},
        report_.path().string()));
    keep(MybatisScanRuleMatcher().scan_java_app_profile(
        CategoryEnum::APP_JAVA, java, {member("WEB-INF/classes/mybatis-config.xml", test::mybatis_text())},
        report_.path().string()));

    tree_.write("tomcat/lib/catalina.jar", "jar");
    for (const char* file : {"conf/server.xml", "conf/tomcat-users.xml"})
      tree_.write(fs::path("tomcat") / file, test::tomcat_text(file));
    TomcatScanRuleMatcher tomcat;
    keep(tomcat.scan_profile(CategoryEnum::MIDDLEWARE, ComponentMetadataTypeEnum::MIDDLEWARE_WEB_TOMCAT_PROFILES,
                             rules("tomcat_scan_rule.json"), (tree_.path() / "tomcat").string() + "/",
                             report_.path().string()));

    const fs::path included = tree_.write("mysql/my.cnf.d/extra.cnf", test::included_cnf_text());
    const fs::path my_cnf = tree_.write("mysql/my.cnf", test::my_cnf_text(included));
    tree_.write("mysql/bin/mysqld", "#!/bin/sh\n");
    bin_.write("mysqld", help_script(my_cnf.string()), fs::perms(0755));
    keep(MySQLScanRuleMatcher().scan_profile(CategoryEnum::DATABASE, ComponentMetadataTypeEnum::DATABASE_MYSQL_PROFILES,
                                             rules("mysql_scan_rule.json"), (tree_.path() / "mysql").string() + "/",
                                             report_.path().string()));

    tree_.write("redis/conf/redis.conf", test::redis_conf_text());
    RedisScanRuleMatcher redis;
    keep(redis.scan_profile(CategoryEnum::MIDDLEWARE, ComponentMetadataTypeEnum::DATABASE_REDIS_PROFILES,
                            rules("redis_scan_rule.json"), (tree_.path() / "redis").string() + "/",
                            report_.path().string()));
  }

  // Each planted file was read and copied, or its secrets' absence would prove nothing.
  for (const Shape& s : SHAPES) {
    const std::string name = fs::path(s.file).filename().string();
    EXPECT_NE(std::find(copied_.begin(), copied_.end(), name), copied_.end()) << name << " was not copied";
  }
  const std::string shown = all_text_below(report_.path()) + shown_;
  ASSERT_NE(shown.find("port"), std::string::npos);
  std::size_t leaked = 0;
  for (const Shape& s : SHAPES) {
    const std::size_t at = shown.find(s.secret);
    if (at == std::string::npos) continue;
    ++leaked;
    ADD_FAILURE() << s.file << " leaks " << s.secret << " planted as:\n"
                  << s.planted << "shown as:\n" << shown.substr(at < 60 ? 0 : at - 60, 120);
  }
  EXPECT_EQ(leaked, 0u) << "of " << SHAPES.size() << " planted";
}

}  // namespace
}  // namespace kavrin
