// Configuration profiles of Java applications through a whole sbom scan: a
// Spring Boot fat jar and a war with Spring XML and MyBatis files, built at
// test time with planted secrets; records, links, masked copies, and no
// secret anywhere the scan writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "fixture_tools.h"
#include "package_runner.h"

namespace kavrin::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::vector<std::string> SECRETS = {
    "Yml-Pw-7f3a",     "Prod-Pw-91cc",   "Props-Pw-55d1", "Url-Pw-0b2e",   "Boot-Token-e4",  "Mongo-Pw-6a",
    "Redis-Pw-3c",     "Ctx-Pw-8d2f",    "Param-Pw-19ab", "Mb-Pw-c0ff",    "DbProps-Pw-aa1", "Comment-Pw-77",
    "Nested-Pw-4242",  "Secret-Key-x9",  "ApiKey-Val-q1", "Cap-Pw-Zz",
    // values a line-by-line search does not find as parsed
    "Tail-3d",         "Cont-Pw-2",      "Block-Pw-6b",   "Esc-Pw-2f",     "Child-Pw-5c",
};

class Profiles : public OneScanSuite {
 protected:
  static void SetUpTestSuite() {
    start_suite();
    build_tree(tree_->path());
    run_ = new RunResult(package->kavrin({"-c", "sbom", "-l", "0", "-d", (tree_->path() / "apps").string(), "-o",
                                          out_->path().string()}));
  }

  static void build_tree(const fs::path& root) {
    const fs::path logs = root / "var/log/shop";
    write_file(logs / "shop.log", "started\n");
    // Spring Boot fat jar with a nested library carrying its own application.properties.
    {
      TempDir jar;
      write_file(jar.path() / "META-INF/maven/com.acme/boot-app/pom.properties",
                 "groupId=com.acme\nartifactId=boot-app\nversion=2.1\n");
      write_file(jar.path() / "BOOT-INF/classes/application.yml",
                 "spring:\n"
                 "  application:\n"
                 "    name: boot-app\n"
                 "  datasource:\n"
                 "    url: jdbc:mysql://shop:Url-Pw-0b2e@db.internal:3306/shop?useSSL=false\n"
                 "    username: shop\n"
                 "    password: Yml-Pw-7f3a\n"
                 "  data:\n"
                 "    mongodb:\n"
                 "      uri: mongodb://app:Mongo-Pw-6a@mongo:27017/app\n"
                 "  redis:\n"
                 "    url: redis://:Redis-Pw-3c@cache:6379\n"
                 "server:\n"
                 "  port: 8443\n"
                 "logging:\n"
                 "  file:\n"
                 "    path: " + logs.string() + "\n"
                 "---\n"
                 "spring:\n"
                 "  profiles: prod\n"
                 "  datasource:\n"
                 "    Password: Cap-Pw-Zz\n"
                 "app:\n"
                 "  auth-token: Boot-Token-e4\n"
                 "  private_key: Secret-Key-x9\n"
                 "  client-secret: |\n"
                 "    Block-Pw-6b\n"
                 "  api-key: \"esc\\\"Esc-Pw-2f\"\n");
      write_file(jar.path() / "BOOT-INF/classes/application.properties",
                 "# default password is Comment-Pw-77\n"
                 "server.port=8080\n"
                 "spring.datasource.password=Props-Pw-55d1\n"
                 "vendor.api-key=ApiKey-Val-q1\n"
                 "app.client-secret=Hash-Pw#Tail-3d\n"
                 "app.token=Cont-Pw-1 \\\n  Cont-Pw-2\n"
                 "spring.datasource.hikari.jdbc-url=jdbc:mysql://db/app?user=app&password=Prod-Pw-91cc\n");
      write_file(jar.path() / "BOOT-INF/classes/bootstrap.yml", "spring:\n  cloud:\n    config:\n      password: Prod-Pw-91cc\n");
      write_file(jar.path() / "BOOT-INF/classes/logback-spring.xml",
                 "<configuration>\n  <property name=\"LOG_PATH\" value=\"" + logs.string() +
                     "\"/>\n  <appender name=\"F\" class=\"ch.qos.logback.core.FileAppender\"/>\n</configuration>\n");
      TempDir lib;
      write_file(lib.path() / "META-INF/maven/com.acme/shared/pom.properties",
                 "groupId=com.acme\nartifactId=shared\nversion=1.0\n");
      write_file(lib.path() / "application.properties", "spring.datasource.password=Nested-Pw-4242\n");
      pack_zip(lib.path(), jar.path() / "BOOT-INF/lib/shared-1.0.jar");
      pack_zip(jar.path(), root / "apps/boot-app.jar");
    }
    // A war with Spring XML, MyBatis and the properties MyBatis loads.
    {
      TempDir war;
      write_file(war.path() / "META-INF/maven/com.acme/shop/pom.properties",
                 "groupId=com.acme\nartifactId=shop\nversion=3.0\n");
      write_file(war.path() / "WEB-INF/classes/applicationContext.xml",
                 "<?xml version=\"1.0\"?>\n"
                 "<beans xmlns=\"http://www.springframework.org/schema/beans\">\n"
                 "  <!-- password: Comment-Pw-77 -->\n"
                 "  <bean id=\"ds\" class=\"org.apache.commons.dbcp2.BasicDataSource\">\n"
                 "    <property name=\"driverClassName\" value=\"com.mysql.cj.jdbc.Driver\"/>\n"
                 "    <property name=\"url\" value=\"jdbc:mysql://db/shop?user=shop&amp;password=Param-Pw-19ab\"/>\n"
                 "    <property name=\"username\" value=\"shop\"/>\n"
                 "    <property name=\"password\" value=\"Ctx-Pw-8d2f\"/>\n"
                 "  </bean>\n"
                 "  <bean id=\"client\" class=\"com.acme.Client\">\n"
                 "    <property name=\"apiToken\">\n"
                 "      <value>Child-Pw-5c</value>\n"
                 "    </property>\n"
                 "  </bean>\n"
                 "</beans>\n");
      write_file(war.path() / "WEB-INF/classes/mybatis-config.xml",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<!DOCTYPE configuration PUBLIC \"-//mybatis.org//DTD Config 3.0//EN\" "
                 "\"http://mybatis.org/dtd/mybatis-3-config.dtd\">\n"
                 "<configuration>\n"
                 "  <properties resource=\"db.properties\"/>\n"
                 "  <environments default=\"dev\">\n"
                 "    <environment id=\"dev\">\n"
                 "      <dataSource type=\"POOLED\">\n"
                 "        <property name=\"password\" value=\"Mb-Pw-c0ff\"/>\n"
                 "      </dataSource>\n"
                 "    </environment>\n"
                 "  </environments>\n"
                 "  <mappers><mapper resource=\"com/acme/OrderMapper.xml\"/></mappers>\n"
                 "</configuration>\n");
      write_file(war.path() / "WEB-INF/classes/com/acme/OrderMapper.xml",
                 "<?xml version=\"1.0\"?>\n<!DOCTYPE mapper PUBLIC \"-//mybatis.org//DTD Mapper 3.0//EN\" "
                 "\"http://mybatis.org/dtd/mybatis-3-mapper.dtd\">\n<mapper namespace=\"com.acme.OrderMapper\">\n"
                 "  <select id=\"all\">select 1</select>\n</mapper>\n");
      write_file(war.path() / "WEB-INF/classes/db.properties",
                 "jdbc.url=jdbc:mysql://db/shop\njdbc.password=DbProps-Pw-aa1\n");
      TempDir lib;
      write_file(lib.path() / "META-INF/maven/com.acme/other/pom.properties",
                 "groupId=com.acme\nartifactId=other\nversion=1.0\n");
      write_file(lib.path() / "application.properties", "server.port=9090\n");
      pack_zip(lib.path(), war.path() / "WEB-INF/lib/other-1.0.jar");
      pack_zip(war.path(), root / "apps/shop.war");
    }
  }
};

TEST_F(Profiles, NoPlantedSecretAnywhereTheScanWrites) {
  const fs::path folder = report_folder();
  ASSERT_FALSE(folder.empty());
  const std::string zip = folder.string() + ".zip";
  ASSERT_TRUE(fs::exists(zip));
  const std::vector<WrittenText> texts = texts_a_scan_wrote(folder, *package, *run_);
  std::size_t members = 0;
  std::size_t logs = 0;
  std::size_t copies = 0;  // the copies are there to be searched
  for (const auto& [where, text] : texts) {
    if (where.starts_with(zip + ":")) ++members;
    if (where.starts_with((package->scanner_dir() / "logs").string())) ++logs;
    if (where.find("source/profiles/app_java") != std::string::npos) ++copies;
  }
  EXPECT_GT(members, 5u);
  EXPECT_GE(logs, 1u);
  EXPECT_GE(copies, 8u);
  for (const auto& [where, text] : texts)
    for (const std::string& secret : SECRETS) EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << where;
}

TEST_F(Profiles, RecordsLinksAndCopies) {
  const json doc = document();
  std::map<std::string, json> by_id;
  std::set<std::string> app_ids;
  std::vector<json> profiles;
  for (const json& a : doc["artifacts"]) {
    by_id[a["id"]] = a;
    if (a["type"] == "PROFILES") profiles.push_back(a);
  }
  std::multiset<std::string> names;
  for (const json& p : profiles) names.insert(p["name"].get<std::string>());
  for (const char* name : {"application.yml", "application.properties", "bootstrap.yml", "logback-spring.xml",
                           "applicationContext.xml", "mybatis-config.xml", "OrderMapper.xml", "db.properties"})
    EXPECT_GE(names.count(name), 1u) << name;
  EXPECT_EQ(names.count("application.properties"), 3u);  // the fat jar's and both libraries'

  // Every configuration file hangs from the archive it was found in.
  std::size_t linked = 0;
  for (const json& r : doc["artifactRelationships"]) {
    if (r["type"] != "CONTAINED_BY") continue;
    const auto child = by_id.find(r["childId"].get<std::string>());
    const auto parent = by_id.find(r["parentId"].get<std::string>());
    if (child == by_id.end() || parent == by_id.end() || child->second["type"] != "PROFILES") continue;
    EXPECT_EQ(parent->second["type"], "JAVA_ARCHIVE");
    ++linked;
  }
  EXPECT_EQ(linked, profiles.size());

  // The log folder named by application.yml and logback: data records.
  std::size_t data = 0;
  for (const auto& [id, a] : by_id)
    if (a["type"] == "PROFILE_DATA" && a["name"] == "shop") ++data;
  EXPECT_EQ(data, 2u);

  const fs::path copies = report_folder() / "source/profiles/app_java";
  for (const char* copy : {"spring_boot/application.yml", "spring_boot/application.properties",
                           "spring_boot/application_1.properties", "spring_boot/application_2.properties",
                           "spring/applicationContext.xml", "spring/logback-spring.xml", "my_batis/mybatis-config.xml",
                           "my_batis/db.properties"}) {
    EXPECT_TRUE(fs::exists(copies / copy)) << copy;
    if (fs::exists(copies / copy)) {
      EXPECT_EQ(mode_of(copies / copy), 0400u) << copy;
    }
  }
  EXPECT_NE(read_file(copies / "spring_boot/application.yml").find("jdbc:mysql://******@db.internal:3306/shop"),
            std::string::npos);
}

}  // namespace
}  // namespace kavrin::test
