// The Java application profile scanners over members written at test time:
// Spring Boot properties and YAML, Spring XML, MyBatis; the rule files (the
// shipped ones and small ones per case), records, copies and their masking.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "collector/profile/mybatis_scan_rule_matcher.h"
#include "collector/profile/profile_files.h"
#include "collector/profile/profile_records.h"
#include "collector/profile/rule_engine_context.h"
#include "collector/profile/scan_rule.h"
#include "collector/profile/spring_boot_scan_matcher.h"
#include "collector/profile/spring_scan_matcher.h"
#include "format/kavrin_json/exception_infos.h"
#include "profile_test_support.h"
#include "test_support.h"

namespace kavrin {
namespace {

namespace fs = std::filesystem;
using test::all_text_below;
using test::item;
using test::LogCapture;
using test::of_type;
using test::profile_of;
using test::read_file;
using test::ScratchDir;

// Each test gets a fresh fixture with four folders: extract_ holds the members as unpacked files,
// report_ receives the masked copies, rules_ can hold a rule file of the test's own, and data_
// holds what the settings point to. Scanners are not handed the rule root; it is set beside them
// by a free function. So SetUp points it at the shipped rules before each test and TearDown clears
// it, or a root set by one test would reach the next.
class ProfileScanners : public ::testing::Test {
 protected:
  void SetUp() override { set_scan_rule_root(KAVRIN_SOURCE_DIR); }
  void TearDown() override { set_scan_rule_root({}); }

  // Writes the text as a real file and returns its path on disk together with the path inside
  // app.jar that records and failures show. Two calls with the same content path write to the same
  // file, so members meant to differ need different folders.
  JavaMemberInfo member(const std::string& content_path, const std::string& text) {
    const fs::path file = extract_.write(content_path, text);
    return {file.string(), "app.jar/" + content_path, 0};
  }
  // A rule root of its own, holding one rule file.
  void own_rules(const std::string& file_name, const std::string& json) {
    // The root is the folder above "resources", not the folder of the rule files. A second call
    // with the same name replaces the rule text at the same path, which
    // RuleFileChangedInPlaceIsReadAgain depends on.
    rules_.write("resources/kavrin_scan_rule/" + file_name, json);
    set_scan_rule_root(rules_.path());
  }

  ScratchDir extract_{"kavrin_extract"};
  ScratchDir report_{"kavrin_report"};
  ScratchDir rules_{"kavrin_rules"};
  ScratchDir data_{"kavrin_data"};
};

TEST_F(ProfileScanners, SpringBootYamlWithShippedRules) {
  // The row numbers checked below are lines of this text counted from 1 across both documents: the
  // url is on 3, the empty redis password on 9 and jwt.secret on 21.
  const std::string yaml =
      "spring:\n"
      "  datasource:\n"
      "    url: jdbc:mysql://root:Url-S3cret@db:3306/shop?useSSL=false\n"
      "    username: shop\n"
      "    password: Yml-S3cret\n"
      "    driver-class-name: com.mysql.cj.jdbc.Driver\n"
      "  redis:\n"
      "    host: cache\n"
      "    password:\n"
      "server:\n"
      "  port: 8443\n"
      "  ssl:\n"
      "    key-store-password: Ks-S3cret   # user keystore secret\n"
      "logging:\n"
      "  file:\n"
      "    path: " + data_.path().string() + "/logs\n"
      "---\n"
      "spring:\n"
      "  profiles: prod\n"
      "jwt:\n"
      "  secret: Jwt-S3cret\n";
  // The folder has to exist before the scan, since a setting naming a missing path gives no data
  // record.
  data_.mkdir("logs");
  data_.write("logs/app.log", "line\n");
  SpringBootScanMatcher scanner;
  const Findings f = scanner.scan_java_app_profile(CategoryEnum::APP_JAVA, ComponentMetadataTypeEnum::APP_JAVA_PROFILES,
                                                   {member("BOOT-INF/classes/application.yml", yaml)},
                                                   report_.path().string());
  const auto profiles = of_type(f, ComponentTypeEnum::PROFILES);
  ASSERT_EQ(profiles.size(), 1u);
  const Component& p = *profiles[0];
  EXPECT_EQ(p.name, "application.yml");
  // A profile record names the rule file here, whereas a data record carries the pattern that
  // matched, as SpringBootRuleSemantics checks.
  EXPECT_EQ(p.found_by, "springboot_scan_rule.json");
  const MigrationConfig* url = item(p, "spring.datasource.url");
  ASSERT_NE(url, nullptr);
  // Only the user and password part of the URL is masked; host, port, database and query stay
  // readable.
  EXPECT_EQ(url->value, "jdbc:mysql://******@db:3306/shop?useSSL=false");
  EXPECT_EQ(url->row_num, 3);
  ASSERT_NE(item(p, "spring.datasource.password"), nullptr);
  EXPECT_EQ(item(p, "spring.datasource.password")->value, "******");
  EXPECT_EQ(item(p, "spring.datasource.password")->row_num, 5);
  EXPECT_EQ(item(p, "spring.datasource.driver-class-name")->value, "com.mysql.cj.jdbc.Driver");
  // An empty password stays empty instead of turning into stars, so the record still tells that
  // none was set.
  EXPECT_EQ(item(p, "spring.redis.password")->value, "");
  EXPECT_EQ(item(p, "spring.redis.password")->row_num, 9);
  EXPECT_EQ(item(p, "server.port")->value, "8443");
  EXPECT_EQ(item(p, "jwt.secret")->value, "******");
  EXPECT_EQ(item(p, "jwt.secret")->row_num, 21);

  // The log folder exists: one data record for it, with folder evidence.
  const auto data = of_type(f, ComponentTypeEnum::PROFILE_DATA);
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0]->name, "logs");
  // Artifacts, files and relationships come in equal numbers, one file and one relationship for
  // each record. Here index 0 is the YAML file and index 1 the log folder.
  EXPECT_EQ(f.artifacts.size(), f.files.size());
  EXPECT_EQ(f.files.size(), f.relationships.size());
  EXPECT_EQ(f.files[1].file_metadata->type.text(), EnumText<FileMetadataEntryTypeEnum>(FileMetadataEntryTypeEnum::DIRECTORY).text());
  EXPECT_EQ(f.files[0].location.path, "app.jar/BOOT-INF/classes/application.yml");

  const fs::path copy = profile_of(p).modify_path;
  // The folders inside the jar are dropped from the copy's path, so members from different folders
  // can compete for one name. PropertiesCopiesAreNumbered covers that.
  EXPECT_EQ(copy, report_.path() / "source/profiles/app_java/spring_boot/application.yml");
  EXPECT_EQ(test::mode_of(copy), 0400u);
  const std::string masked = read_file(copy);
  // The last entry is the remark behind the keystore password: it has to go along with the value,
  // as remarks can hold secrets too.
  for (const char* secret : {"Url-S3cret", "Yml-S3cret", "Ks-S3cret", "Jwt-S3cret", "keystore secret"})
    EXPECT_EQ(masked.find(secret), std::string::npos) << secret << "\n" << masked;
  // Lines keep their indentation and everything that is not secret, so the copy can still be read
  // as the same configuration.
  EXPECT_NE(masked.find("    url: jdbc:mysql://******@db:3306/shop?useSSL=false\n"), std::string::npos) << masked;
  EXPECT_NE(masked.find("  port: 8443\n"), std::string::npos);
}

TEST_F(ProfileScanners, PropertiesCopiesAreNumbered) {
  const std::string text =
      "server.port=8080\nspring.datasource.password=Prop-S3cret\n"
      "spring.datasource.hikari.jdbc-url=jdbc:mysql://db/app?user=a&password=Q-S3cret\n";
  // Each round uses a new scanner and a member of the same file name from another folder (a0, a1,
  // a2). The numbers therefore cannot come from a counter inside a scanner object.
  for (int i = 0; i < 3; ++i) {
    SpringBootScanMatcher scanner;
    const Findings f = scanner.scan_java_app_profile(
        CategoryEnum::APP_JAVA, ComponentMetadataTypeEnum::APP_JAVA_PROFILES,
        {member("a" + std::to_string(i) + "/application.properties", text)}, report_.path().string());
    ASSERT_EQ(f.artifacts.size(), 1u);
  }
  const fs::path folder = report_.path() / "source/profiles/app_java/spring_boot";
  for (const char* name : {"application.properties", "application_1.properties", "application_2.properties"}) {
    ASSERT_TRUE(fs::exists(folder / name)) << name;
    // All three copies must have the full text, which shows that no later copy wrote over an
    // earlier one. In the JDBC URL the user and password parameters are masked one by one, and the
    // separator between them stays.
    EXPECT_EQ(read_file(folder / name),
              "server.port=8080\nspring.datasource.password=******\n"
              "spring.datasource.hikari.jdbc-url=jdbc:mysql://db/app?user=******&password=******\n");
  }
}

TEST_F(ProfileScanners, FileNameRuleAndMembersWithoutItems) {
  SpringBootScanMatcher scanner;
  // Each member fails on one side only: the first has a setting the rules look for but the wrong
  // file name, the second the right file name but no such setting. Both conditions are needed for
  // a record.
  const Findings f = scanner.scan_java_app_profile(
      CategoryEnum::APP_JAVA, ComponentMetadataTypeEnum::APP_JAVA_PROFILES,
      {member("other.properties", "spring.datasource.password=x\n"), member("application.properties", "x.y=1\n")},
      report_.path().string());
  EXPECT_TRUE(f.artifacts.empty());
  EXPECT_FALSE(fs::exists(report_.path() / "source"));  // no items, no copy
}

// Opens the object and its list of rules; the caller joins the rules with commas and closes both
// with "]}".
constexpr const char* RULE_HEAD = R"({"rules": [)";
// Builds one rule as JSON text. The arguments are pasted in without escaping, so a backslash or
// quote in them must already be written the JSON way. Several options are passed as one string,
// joined with commas.
std::string rule(const std::string& id, const std::string& handle, const std::string& condition,
                 const std::string& options) {
  return R"({"id": ")" + id + R"(", "handleType": ")" + handle +
         R"(", "sourceTechnology": {"name": "t", "versionRange": "*"}, "matchingRule": {"condition": ")" + condition +
         R"(", "options": [)" + options + "]}}";
}
// The name parameter is "app", so the file name expression becomes app\.properties$ once the JSON
// escape and the placeholder are resolved. The extra text has to bring its own leading comma.
std::string option(const std::string& pattern, const std::string& extra = "") {
  return R"({"fileName": "{name}\\.properties$", "parameter": {"name": "app"}, "pattern": ")" + pattern + "\"" +
         extra + "}";
}

TEST_F(ProfileScanners, SpringBootRuleSemantics) {
  const fs::path folder = data_.mkdir("uploads");
  // The end of an id decides which values count. CP_1 matches both res lines but keeps only the
  // classpath: value, the ids ending in _2 match absolute paths, and NEVER_7 keeps neither value.
  // For the "and" rules the javaclass option finds 80 in 8080, so AND holds, while 99 is not found
  // and AND_NO gives nothing.
  own_rules("springboot_scan_rule.json",
            std::string(RULE_HEAD) + rule("CP_1", "000", "or", option("res")) + "," +
                rule("NEVER_7", "000", "or", option("res")) + "," +
                rule("AND", "000", "and", option("port", "") + "," + option("80", R"(, "matchingType": "javaclass")")) +
                "," + rule("AND_NO", "000", "and", option("port") + "," + option("99", R"(, "matchingType": "javaclass")")) +
                "," + rule("MISSING_2", "011", "or", option("missing")) + "," +
                rule("TWO_2", "010", "or", option("upload") + "," + option("upl")) + "," +
                rule("NOREC_2", "110", "or", option("upload")) + "]}");
  const std::string text = "res=classpath:x.xml\nres=/abs/x.xml\nport=8080\nmissing=" + data_.path().string() +
                           "/nope\nupload=" + folder.string() + "\n";
  SpringBootScanMatcher scanner;
  const Findings f = scanner.scan_java_app_profile(CategoryEnum::APP_JAVA, ComponentMetadataTypeEnum::APP_JAVA_PROFILES,
                                                   {member("app.properties", text)}, report_.path().string());
  const auto profiles = of_type(f, ComponentTypeEnum::PROFILES);
  ASSERT_EQ(profiles.size(), 1u);
  std::vector<std::string> ids;
  for (const MigrationConfig& m : profile_of(*profiles[0]).migration_configs)
    ids.push_back(m.rule_id + "@" + std::to_string(m.row_num));
  EXPECT_EQ(ids, (std::vector<std::string>{"CP_1@1", "AND@3", "MISSING_2@4", "TWO_2@5", "NOREC_2@5"}));
  // Two options of an "or" rule: two records for the folder; the missing file and "110" give none.
  const auto data = of_type(f, ComponentTypeEnum::PROFILE_DATA);
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[0]->name, "uploads");
  EXPECT_EQ(data[0]->found_by, "upload");
  EXPECT_EQ(data[1]->found_by, "upl");
  EXPECT_TRUE(of_type(f, ComponentTypeEnum::PROFILE_CONFIGURATION).empty());
}

TEST_F(ProfileScanners, SettingsNamingDevicesAndFifosGetNoRecord) {
  const fs::path fifo = data_.path() / "pipe";
  // Opening a pipe for reading blocks until someone writes to it, and /dev/zero never ends. If a
  // scanner opened either one, this test would hang instead of failing.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  own_rules("springboot_scan_rule.json", std::string(RULE_HEAD) + rule("F_2", "100", "or", option("f")) + "]}");
  SpringBootScanMatcher scanner;
  const Findings f = scanner.scan_java_app_profile(CategoryEnum::APP_JAVA, ComponentMetadataTypeEnum::APP_JAVA_PROFILES,
                                                   {member("app.properties", "f=/dev/zero\nf=" + fifo.string() + "\n")},
                                                   report_.path().string());
  ASSERT_EQ(f.artifacts.size(), 1u);  // the items, nothing read from either
  // Both settings are still listed as items; what they point to only decides about further
  // records.
  EXPECT_EQ(profile_of(f.artifacts[0]).migration_configs.size(), 2u);
}

TEST_F(ProfileScanners, BrokenRuleFilesEndTheCall) {
  // The cases fail at different stages: the text is not JSON, the JSON has no rules, a pattern
  // does not compile, and a file name uses {other}, for which no parameter is given.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"not JSON", "{rules: ["},
      {"no rules", "{}"},
      {"bad expression", std::string(RULE_HEAD) + rule("X", "000", "or", option("(unclosed")) + "]}"},
      {"bad placeholder", std::string(RULE_HEAD) +
                              rule("X", "000", "or",
                                   R"({"fileName": "{name}{other}", "parameter": {"name": "a"}, "pattern": "x"})") +
                              "]}"},
  };
  for (const auto& [name, json] : cases) {
    // Every case has a root of its own, so no rule file of an earlier case can be found by a later
    // one.
    ScratchDir root;
    root.write("resources/kavrin_scan_rule/springboot_scan_rule.json", json);
    set_scan_rule_root(root.path());
    SpringBootScanMatcher scanner;
    EXPECT_ANY_THROW(scanner.scan_java_app_profile(CategoryEnum::APP_JAVA, ComponentMetadataTypeEnum::APP_JAVA_PROFILES,
                                                   {member("app.properties", "x=1\n")}, report_.path().string()))
        << name;
  }
  // A missing rule file is said and gives nothing; the call does not fail.
  ScratchDir empty;
  // The folder exists but holds no "resources" below it, so the lookup fails at the file and not
  // at the root.
  set_scan_rule_root(empty.path());
  SpringBootScanMatcher scanner;
  ScratchDir logs;
  // The capture has to be in place before the scan, since the message checked below is logged
  // during it.
  test::LogCapture log(logs.path());
  EXPECT_TRUE(scanner
                  .scan_java_app_profile(CategoryEnum::APP_JAVA, ComponentMetadataTypeEnum::APP_JAVA_PROFILES,
                                         {member("application.properties", "server.port=1\n")},
                                         report_.path().string())
                  .artifacts.empty());
  EXPECT_TRUE(log.has_line_ending("[ERROR] Scan rule path: " +
                                  (empty.path() / "resources/kavrin_scan_rule/springboot_scan_rule.json").string() +
                                  " does not exist."))
      << log.text();
}

// Rule files are parsed once per text: a rule file changed in place is read
// anew by the next scanner, and a broken one still fails.
TEST_F(ProfileScanners, RuleFileChangedInPlaceIsReadAgain) {
  // Builds a new scanner for every call, since it is the next scanner that has to see the changed
  // rules. The member holds both alpha and beta each time, so only the rule text decides which one
  // is reported.
  const auto scan = [&] {
    SpringBootScanMatcher scanner;
    return scanner.scan_java_app_profile(CategoryEnum::APP_JAVA, ComponentMetadataTypeEnum::APP_JAVA_PROFILES,
                                         {member("app.properties", "alpha=1\nbeta=2\n")}, report_.path().string());
  };
  own_rules("springboot_scan_rule.json", std::string(RULE_HEAD) + rule("ALPHA", "000", "or", option("alpha")) + "]}");
  const Findings first = scan();
  ASSERT_EQ(first.artifacts.size(), 1u);
  EXPECT_NE(item(first.artifacts.front(), "alpha"), nullptr);
  EXPECT_EQ(item(first.artifacts.front(), "beta"), nullptr);
  // The path is the same as before. A store of parsed rules that looked at the path alone would
  // report alpha again here.
  own_rules("springboot_scan_rule.json", std::string(RULE_HEAD) + rule("BETA", "000", "or", option("beta")) + "]}");
  const Findings second = scan();
  ASSERT_EQ(second.artifacts.size(), 1u);
  EXPECT_EQ(item(second.artifacts.front(), "alpha"), nullptr);
  EXPECT_NE(item(second.artifacts.front(), "beta"), nullptr);
  // Good rules parsed earlier from this path must not stand in for the broken text.
  own_rules("springboot_scan_rule.json", "{rules: [");
  EXPECT_ANY_THROW(scan());
}

TEST(ScanRule, PlaceholderExpansion) {
  Options o;
  o.file_name = "{name}.*\\.yml";
  o.pattern = "a{2}b";  // no {name}: used as written, braces and all
  o.parameter = nlohmann::ordered_json::parse(R"({"name": "app"})");
  expand_placeholders(o);
  EXPECT_EQ(o.parsed_file_name, "app.*\\.yml");
  EXPECT_EQ(o.parsed_pattern, "a{2}b");
  // Doubled braces stand for one literal brace and are not filled in, so "{{x}}" ends as "{x}"
  // while "{name}" becomes "v".
  EXPECT_EQ(format_placeholder("{{x}}{name}", "name", "v"), "{x}v");
  // A pattern with both {name} and a count such as {2} is refused: once a text is formatted, every
  // single brace is read as a placeholder. The count would have to be written as {{2}}.
  EXPECT_THROW(format_placeholder("{name}{2}", "name", "v"), std::invalid_argument);
  EXPECT_THROW(format_placeholder("{name}}", "name", "v"), std::invalid_argument);
}

TEST_F(ProfileScanners, SpringXmlBeans) {
  const std::string xml =
      "<?xml version=\"1.0\"?>\n"
      "<beans xmlns=\"http://www.springframework.org/schema/beans\">\n"
      "  <bean id=\"ds\" class=\"com.zaxxer.hikari.HikariDataSource\">\n"
      "    <property name=\"driverClassName\" value=\"org.postgresql.Driver\"/>\n"
      "    <property name=\"jdbcUrl\" value=\"jdbc:postgresql://pg:5432/app?user=app&amp;password=Xml-Param-S3cret\"/>\n"
      "    <property name=\"username\" value=\"app\"/>\n"
      "    <property name=\"password\"\n"
      "              value=\"Xml-S3cret\"/>\n"
      "  </bean>\n"
      "  <!-- password: Comment-S3cret -->\n"
      "</beans>\n";
  SpringScanMatcher scanner;
  // Only the first member may give a record. The other two hold a password property as well, but
  // one is a MyBatis configuration by its document type and root, and the other has the plain root
  // "a" and another file name.
  const Findings f = scanner.scan_java_app_profile(
      CategoryEnum::APP_JAVA, ComponentMetadataTypeEnum::APP_JAVA_PROFILES,
      {member("WEB-INF/classes/applicationContext.xml", xml),
       member("WEB-INF/classes/spring-mybatis.xml", "<!DOCTYPE configuration PUBLIC \"-//mybatis.org//DTD Config 3.0//EN\" \"http://mybatis.org/dtd/mybatis-3-config.dtd\">\n<configuration><properties><property name=\"password\" value=\"x\"/></properties></configuration>\n"),
       member("WEB-INF/classes/other.xml", "<a><property name=\"password\" value=\"x\"/></a>")},
      report_.path().string());
  const auto profiles = of_type(f, ComponentTypeEnum::PROFILES);
  ASSERT_EQ(profiles.size(), 1u);
  const Component& p = *profiles[0];
  EXPECT_EQ(p.found_by, "spring_scan_rule.json");
  EXPECT_EQ(item(p, "driverClassName")->value, "org.postgresql.Driver");
  EXPECT_EQ(item(p, "driverClassName")->row_num, 4);
  // The item holds the decoded text, so the &amp; of the file is a plain & here, and the two
  // parameters around it are masked separately.
  EXPECT_EQ(item(p, "jdbcUrl")->value, "jdbc:postgresql://pg:5432/app?user=******&password=******");
  EXPECT_EQ(item(p, "username")->value, "******");
  EXPECT_EQ(item(p, "password")->value, "******");
  EXPECT_EQ(item(p, "password")->row_num, 7);
  const std::string masked = read_file(profile_of(p).modify_path);
  // XML comments are searched for secrets as well, hence Comment-S3cret. The user name is looked
  // for with its quotes because the database in the JDBC URL is also called app and has to stay.
  for (const char* secret : {"Xml-S3cret", "Xml-Param-S3cret", "Comment-S3cret", "\"app\""})
    EXPECT_EQ(masked.find(secret), std::string::npos) << secret << "\n" << masked;
  EXPECT_NE(masked.find("<property name=\"driverClassName\" value=\"org.postgresql.Driver\"/>"), std::string::npos);
}

TEST_F(ProfileScanners, MybatisConfigurationMappersAndProperties) {
  const std::string config =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE configuration PUBLIC \"-//mybatis.org//DTD Config 3.0//EN\"\n"
      "  \"http://mybatis.org/dtd/mybatis-3-config.dtd\">\n"
      "<configuration>\n"
      "  <properties resource=\"db.properties\"/>\n"
      "  <environments default=\"dev\">\n"
      "    <environment id=\"dev\">\n"
      "      <transactionManager type=\"JDBC\"/>\n"
      "      <dataSource type=\"POOLED\">\n"
      "        <property name=\"url\" value=\"jdbc:mysql://db/app\"/>\n"
      "        <property name=\"password\" value=\"Mb-S3cret\"/>\n"
      "      </dataSource>\n"
      "    </environment>\n"
      "  </environments>\n"
      "  <mappers>\n"
      "    <mapper resource=\"com/acme/UserMapper.xml\"/>\n"
      "    <mapper resource=\"com/acme/*Mapper.xml\"/>\n"
      "    <mapper resource=\"com/acme/GoneMapper.xml\"/>\n"
      "  </mappers>\n"
      "</configuration>\n";
  const std::string mapper =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE mapper PUBLIC \"-//mybatis.org//DTD Mapper 3.0//EN\" "
      "\"http://mybatis.org/dtd/mybatis-3-mapper.dtd\">\n<mapper namespace=\"com.acme.UserMapper\">\n</mapper>\n";
  // Two of the files named by the configuration are present as members, UserMapper.xml and
  // db.properties. GoneMapper.xml is left out on purpose.
  const std::vector<JavaMemberInfo> members = {
      member("WEB-INF/classes/mybatis-config.xml", config),
      member("WEB-INF/classes/com/acme/UserMapper.xml", mapper),
      member("WEB-INF/classes/db.properties", "jdbc.url=jdbc:mysql://db/app\njdbc.password=Props-S3cret\n"),
  };
  MybatisScanRuleMatcher scanner;
  const Findings f = scanner.scan_java_app_profile(CategoryEnum::APP_JAVA, ComponentMetadataTypeEnum::APP_JAVA_PROFILES,
                                                   members, report_.path().string());
  const auto profiles = of_type(f, ComponentTypeEnum::PROFILES);
  ASSERT_GE(profiles.size(), 3u);
  const Component& config_record = *profiles[0];
  EXPECT_EQ(config_record.name, "mybatis-config.xml");
  EXPECT_EQ(config_record.found_by, "mybatis_scan_rule.json");
  std::vector<std::string> mapper_values;
  for (const MigrationConfig& m : profile_of(config_record).migration_configs) {
    if (m.key == "mapper") mapper_values.push_back(m.value + "@" + std::to_string(m.row_num));
    // Row 11 is the password property of the data source. The test on the row is needed because
    // the url on row 10 has the key "property" too.
    if (m.key == "property" && m.row_num == 11) {
      EXPECT_EQ(m.value, "******");
    }
  }
  // Mapper items keep the text of the resource attribute: the wildcard is not expanded, and the
  // mapper without a member is still listed.
  EXPECT_EQ(mapper_values, (std::vector<std::string>{"com/acme/UserMapper.xml@16", "com/acme/*Mapper.xml@17",
                                                     "com/acme/GoneMapper.xml@18"}));
  // db.properties: a configuration record and its own record with one empty item.
  const auto configurations = of_type(f, ComponentTypeEnum::PROFILE_CONFIGURATION);
  std::vector<std::string> names;
  for (const Component* c : configurations) names.push_back(c->name);
  // UserMapper.xml appears twice because two lines lead to it, the exact name on 16 and the
  // wildcard on 17. GoneMapper.xml has no member and so no record. The properties file comes
  // first, ahead of the mappers.
  EXPECT_EQ(names, (std::vector<std::string>{"db.properties", "UserMapper.xml", "UserMapper.xml"}));
  // Looked up by name, since only the configuration's place at index 0 is relied on here.
  const auto db = std::find_if(profiles.begin(), profiles.end(), [](const Component* c) { return c->name == "db.properties"; });
  ASSERT_NE(db, profiles.end());
  ASSERT_EQ(profile_of(**db).migration_configs.size(), 1u);
  EXPECT_EQ(profile_of(**db).migration_configs[0].rule_id, "MYBATIS_PROPERTIES_FILE");
  EXPECT_EQ(profile_of(**db).migration_configs[0].row_num, 1);
  EXPECT_EQ(read_file(profile_of(**db).modify_path), "jdbc.url=jdbc:mysql://db/app\njdbc.password=******\n");
  const fs::path folder = report_.path() / "source/profiles/app_java/my_batis";
  EXPECT_EQ(test::mode_of(folder / "mybatis-config.xml"), 0400u);
  // Every secret planted in the members ends in "S3cret", so one search over the whole report
  // folder covers the configuration, the properties file and whatever else was written.
  const std::string all = all_text_below(report_.path());
  EXPECT_EQ(all.find("S3cret"), std::string::npos) << all;

  // A second configuration of the same name gets a numbered copy.
  MybatisScanRuleMatcher again;
  again.scan_java_app_profile(CategoryEnum::APP_JAVA, ComponentMetadataTypeEnum::APP_JAVA_PROFILES, {members[0]},
                              report_.path().string());
  EXPECT_TRUE(fs::exists(folder / "mybatis-config_1.xml"));
}

TEST_F(ProfileScanners, MybatisFailuresReturnWhatWasGathered) {
  // The pattern has no colon in it. The call has to come back with empty findings here; an
  // exception, as the Spring Boot scanner gives for a broken rule file, would fail this test.
  own_rules("mybatis_scan_rule.json",
            R"({"rules": [{"id": "X", "handleType": "000", "matchingRule": {"options": [{"fileName": "a", "pattern": "nocolon x"}]}}]})");
  MybatisScanRuleMatcher scanner;
  EXPECT_TRUE(scanner
                  .scan_java_app_profile(CategoryEnum::APP_JAVA, ComponentMetadataTypeEnum::APP_JAVA_PROFILES,
                                         {member("a.xml", "<a/>")}, report_.path().string())
                  .artifacts.empty());
}

// ---------------------------------------------------------------- files that cannot be read

TEST_F(ProfileScanners, MembersThatCannotBeReadAreOneFailureEach) {
  // The list of failures is shared by the whole process. It is emptied here so that the count
  // below is exact, and again at the end so that nothing is left for other tests.
  ExceptionInfos::reset();
  const ScratchDir logs;
  LogCapture log(logs.path());
  const JavaMemberInfo ok = member("BOOT-INF/classes/application.properties", "server.port=1\n");
  const JavaMemberInfo gone = member("gone/application.properties", "server.port=2\n");
  fs::remove(gone.archive_path);
  const JavaMemberInfo folder = member("dir/application.yml", "a: b\n");
  // The file is swapped for a folder of the same name, so the path exists but cannot be read as a
  // file.
  fs::remove(folder.archive_path);
  fs::create_directory(folder.archive_path);
  const JavaMemberInfo huge = member("big/application.properties", "server.port=3\n");
  fs::resize_file(huge.archive_path, MAX_PROFILE_FILE_SIZE + 1);  // sparse: nothing written

  // The good member stands between the bad ones, which shows that a failure does not stop the
  // members after it. The failures are expected in the order of this list.
  const std::vector<JavaMemberInfo> readable = readable_profile_members({gone, ok, folder, huge});
  ASSERT_EQ(readable.size(), 1u);
  EXPECT_EQ(readable[0].content_path, ok.content_path);
  const struct {
    std::string name;
    std::vector<std::string> reasons;
  } expected[] = {{gone.content_path, {"No such file or directory"}},
                  {folder.content_path, {"Is a directory"}},
                  {huge.content_path, {"larger than 20971520 bytes", "20971521 bytes"}}};
  const std::vector<ExceptionInfo> failures = ExceptionInfos::get_exception_infos();
  // Has to be an ASSERT, because the loop uses the same index for the expected array.
  ASSERT_EQ(failures.size(), std::size(expected));
  for (std::size_t i = 0; i < failures.size(); ++i) {
    EXPECT_EQ(failures[i].name, expected[i].name);
    for (const std::string& reason : expected[i].reasons) {
      EXPECT_NE(failures[i].description.find(reason), std::string::npos) << failures[i].description;
      EXPECT_TRUE(log.contains("Skipped the configuration file " + expected[i].name + ": ")) << expected[i].name;
    }
  }
  EXPECT_TRUE(log.contains("20971521 bytes."));
  ExceptionInfos::reset();
}

TEST_F(ProfileScanners, LockedMemberIsOneFailureWithTheSystemsReason) {
  const JavaMemberInfo locked = member("locked/application.properties", "server.port=1\n");
  ASSERT_EQ(::chmod(locked.archive_path.c_str(), 0), 0);
  // Root reads a mode-000 file: the check runs in a child that is nobody.
  const bool as_root = ::geteuid() == 0;
  if (as_root) {
    // The child needs search permission on every folder above the file, or it would fail on a
    // folder instead of on the file itself. The loop climbs from the file's folder up to and
    // including extract_ and stops at the parent of that.
    for (fs::path folder = fs::path(locked.archive_path).parent_path(); folder != extract_.path().parent_path();
         folder = folder.parent_path())
      ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  } else if (::access(locked.archive_path.c_str(), R_OK) == 0) {
    // Without root there is no other user to turn into, so if the file is readable despite its
    // mode, the case cannot be produced.
    GTEST_SKIP() << "this user reads a mode-000 file and cannot become another";
  }
  // The block runs in a child process, so the change of user and the failure list there do not
  // touch this process, and only the exit code comes back: 0 for the expected result, 1 for a
  // wrong one, 3 if the user could not be changed. The group is given up before the user, because
  // after setuid the right to change it is gone.
  EXPECT_EXIT(
      {
        ExceptionInfos::reset();
        if (as_root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(3);
        const bool left_out = readable_profile_members({locked}).empty();
        const std::vector<ExceptionInfo> failures = ExceptionInfos::get_exception_infos();
        const bool one = failures.size() == 1 && failures[0].name == locked.content_path &&
                         failures[0].description.find("Permission denied") != std::string::npos;
        std::_Exit(left_out && one ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(ProfileScanners, ScannersReadNoFileOverTheBound) {
  // The scanner is kept as a function that makes one, so that the small and the big file are each
  // read by a new object.
  struct Case {
    std::string name;
    std::string text;
    std::function<std::unique_ptr<ScanRuleStrategy>()> scanner;
  };
  const std::vector<Case> cases = {
      {"application.properties", "spring.datasource.url=jdbc:mysql://db:3306/app\n",
       [] { return std::make_unique<SpringBootScanMatcher>(); }},
      {"applicationContext.xml",
       "<beans><bean id=\"ds\"><property name=\"url\" value=\"jdbc:mysql://db:3306/app\"/></bean></beans>\n",
       [] { return std::make_unique<SpringScanMatcher>(); }},
      {"mybatis-config.xml",
       "<configuration><environments default=\"dev\"><environment id=\"dev\"/></environments></configuration>\n",
       [] { return std::make_unique<MybatisScanRuleMatcher>(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExceptionInfos::reset();
    const JavaMemberInfo small = member("small/" + c.name, c.text);
    // The same text with blanks behind it, one byte over the bound.
    std::string padded = c.text;
    // Trailing blanks leave the properties and the XML well formed, so the size is the only
    // difference that matters between the two members.
    padded.resize(MAX_PROFILE_FILE_SIZE + 1, ' ');
    const JavaMemberInfo big = member("big/" + c.name, padded);
    // Proves first that the text does give a record with the shipped rules; otherwise the empty
    // result for the big file would say nothing about the bound.
    EXPECT_FALSE(c.scanner()
                     ->scan_java_app_profile(CategoryEnum::APP_JAVA, ComponentMetadataTypeEnum::APP_JAVA_PROFILES,
                                             {small}, report_.path().string())
                     .artifacts.empty());
    EXPECT_TRUE(ExceptionInfos::get_exception_infos().empty());
    EXPECT_TRUE(c.scanner()
                    ->scan_java_app_profile(CategoryEnum::APP_JAVA, ComponentMetadataTypeEnum::APP_JAVA_PROFILES,
                                            {big}, report_.path().string())
                    .artifacts.empty());
    const std::vector<ExceptionInfo> failures = ExceptionInfos::get_exception_infos();
    // Exactly one failure: a file left out must be reported, and not a second time by a later step
    // of the same scan.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].name, big.content_path);
    EXPECT_NE(failures[0].description.find("larger than 20971520 bytes"), std::string::npos);
  }
  ExceptionInfos::reset();
}

TEST(ProfileRecords, FoldersLinksAndNames) {
  ScratchDir dir;
  dir.write("data/a.bin", std::string(100, 'x'));
  dir.mkdir("data/sub");
  // The target is relative to data/sub and so leads back to data. Following it while adding up
  // sizes would never come to an end.
  fs::create_symlink("..", dir.path() / "data/sub/loop");
  fs::create_symlink("a.bin", dir.path() / "data/link");
  // The size of a folder entry depends on the file system, so it is asked for and not written as a
  // number. This has to happen after the last entry is created, since new entries can change it.
  struct stat top {}, sub {};
  ASSERT_EQ(::stat((dir.path() / "data").c_str(), &top), 0);
  // The sum counts a.bin only once: the link to it adds nothing, unlike the link to a folder.
  ASSERT_EQ(::stat((dir.path() / "data/sub").c_str(), &sub), 0);
  // the file, the sub-folder, the link to a folder (its target: data), and data itself
  EXPECT_EQ(get_dir_size(dir.path() / "data"), 100 + sub.st_size + top.st_size + top.st_size);

  DataResultHandler handler;
  // The path is given with a slash at its end, where the last path component is empty, yet the
  // record has to be named "data".
  const Findings f = handler.handle(CategoryEnum::APP_JAVA, ComponentMetadataTypeEnum::APP_JAVA_PROFILES,
                                    (dir.path() / "data").string() + "/", "pattern");
  ASSERT_EQ(f.artifacts.size(), 1u);
  EXPECT_EQ(f.artifacts[0].name, "data");
  EXPECT_TRUE(f.artifacts[0].type == ComponentTypeEnum::PROFILE_DATA);
  EXPECT_EQ(profile_of(f.artifacts[0]).migration_configs.size(), 1u);
  EXPECT_TRUE(f.relationships[0].type == RelationshipTypeEnum::EVIDENT_BY);
  EXPECT_EQ(f.relationships[0].child_id, f.files[0].location.id);

  EXPECT_EQ(ResultHandlerFactory::create_handler("001"), nullptr);
  EXPECT_EQ(ResultHandlerFactory::create_handler("110"), nullptr);
  EXPECT_NE(ResultHandlerFactory::create_handler("101"), nullptr);
  EXPECT_EQ(check_named_path("/dev/zero"), NamedPathState::NOT_REGULAR);
  EXPECT_EQ(check_named_path((dir.path() / "none").string()), NamedPathState::MISSING);
  // "data" already exists in this folder, so the first free name is "data_1"; without an extension
  // the number simply goes at the end.
  EXPECT_EQ(next_copy_path(dir.path(), "data"), dir.path() / "data_1");
}

TEST(ProfileFiles, InstallFolderThenPackagePaths) {
  ScratchDir dir;
  dir.write("inst/top.conf", "a");
  dir.write("inst/sub/deep.conf", "b");
  dir.write("etc/app/server.xml", "c");
  dir.write("etc/app/extra/more.xml", "d");
  dir.write("etc/single.cnf", "e");
  fs::create_symlink("..", dir.path() / "inst/sub/loop");
  fs::create_symlink(dir.path() / "etc/app", dir.path() / "inst/conf");  // not followed inside the walk
  fs::create_symlink("top.conf", dir.path() / "inst/again.conf");          // same file twice
  ASSERT_EQ(::mkfifo((dir.path() / "inst/pipe").c_str(), 0600), 0);
  fs::create_symlink(dir.path() / "etc/app", dir.path() / "conf-link");

  const fs::path root = dir.path();
  // Of the package paths, inst/sub was already covered by the install folder, so deep.conf must
  // not appear again. The missing path, /dev/null and the pipe inside inst give nothing, and none
  // of them ends the listing.
  const std::vector<fs::path> files = list_profile_files(
      (root / "inst").string() + "/",
      {(root / "conf-link").string(), (root / "etc/single.cnf").string(), (root / "inst/sub").string(),
       (root / "missing").string(), "/dev/null"});
  std::vector<std::string> names;
  for (const fs::path& f : files) names.push_back(f.filename().string());
  // Returns the position in the list, or names.size() for a name that is not there. With five
  // names a result of 5 therefore means absent.
  const auto at = [&](const std::string& name) {
    return std::find(names.begin(), names.end(), name) - names.begin();
  };
  ASSERT_EQ(names.size(), 5u) << ::testing::PrintToString(names);
  // one of top.conf/again.conf, whichever the listing gave first
  EXPECT_EQ((at("top.conf") < 5) + (at("again.conf") < 5), 1);
  // The absent one of the two names has position 5, so the smaller number is the position of the
  // one that was listed.
  const auto top = std::min(at("top.conf"), at("again.conf"));
  EXPECT_LT(top, at("deep.conf"));  // a folder's files before its sub-folders
  EXPECT_LT(at("deep.conf"), at("server.xml"));  // the install folder before the package's paths
  EXPECT_LT(at("server.xml"), at("more.xml"));
  EXPECT_EQ(at("single.cnf"), 4);
  // A link named directly as a package path is followed, unlike inst/conf inside the walk, and its
  // files keep the path through the link and not that of its target.
  EXPECT_EQ(files[static_cast<std::size_t>(at("server.xml"))], root / "conf-link/server.xml");

  // an installation under a system prefix: only its package's paths
  const auto only_package = list_profile_files("", {(root / "etc/single.cnf").string()});
  ASSERT_EQ(only_package.size(), 1u);
  EXPECT_EQ(only_package[0], root / "etc/single.cnf");
}

TEST(RuleEngineContext, JavaScannersInOrder) {
  // The cast gives null for any other type, so each check fixes which scanner stands at that
  // position. For the first place it is only checked that it is not the Spring XML scanner.
  const auto strategies = load_java_app_strategy();
  ASSERT_EQ(strategies.size(), 3u);
  EXPECT_NE(dynamic_cast<SpringScanMatcher*>(strategies[1].get()), nullptr);
  EXPECT_NE(dynamic_cast<MybatisScanRuleMatcher*>(strategies[2].get()), nullptr);
  EXPECT_EQ(dynamic_cast<SpringScanMatcher*>(strategies[0].get()), nullptr);
}

}  // namespace
}  // namespace kavrin
