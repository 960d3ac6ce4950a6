// The Tomcat installation scanner over Tomcat trees written at test time: the
// shipped rule file on a whole configuration, small rule files for the pattern
// semantics, masking of the copies and items, paths settings name, and the
// files it must skip without stopping.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "collector/profile/profile_files.h"
#include "collector/profile/rule_engine_context.h"
#include "collector/profile/scan_rule.h"
#include "collector/profile/tomcat_scan_rule_matcher.h"
#include "format/kavrin_json/exception_infos.h"
#include "profile_test_support.h"
#include "test_support.h"

namespace kavrin {
namespace {

namespace fs = std::filesystem;
using test::all_text_below;
using test::EnvGuard;
using test::LogCapture;
using test::items;
using test::named;
using test::of_type;
using test::profile_of;
using test::read_file;
using test::ScratchDir;

constexpr auto TOMCAT = ComponentMetadataTypeEnum::MIDDLEWARE_WEB_TOMCAT_PROFILES;


const std::vector<std::string> SECRETS = {"Ajp-Secret-71", "Jndi-Pw-3a9", "Url-Pw-55e", "Ks-Pw-0c1",   "Key-Pw-e2f",
                                          "Trust-Pw-8b",   "Realm-Pw-4d", "Users-Pw-91", "Admin-Pw-x7", "Ctx-Pw-6f0",
                                          "Quote-Pw-2a",   "Amp-Pw-b3",   "Conn-Ts-4f"};

// A Tomcat tree as a tarball unpacks it, with a planted secret wherever
// Tomcat takes one.
void write_tomcat_tree(const ScratchDir& dir, const fs::path& home) {
  dir.write(home / "lib/catalina.jar", "jar");
  dir.write(home / "conf/localhost-rsa.jks", "keystore");
  dir.mkdir(home / "webapps/ROOT");
  dir.mkdir(home / "logs");
  dir.write(home / "conf/server.xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"                                      // 1
            "<!-- admin password: Admin-Pw-x7 -->\n"                                             // 2
            "<Server port=\"8005\" shutdown=\"SHUTDOWN\">\n"                                     // 3
            "  <Listener className=\"org.apache.catalina.core.AprLifecycleListener\" SSLEngine=\"on\"/>\n"  // 4
            "  <GlobalNamingResources>\n"                                                        // 5
            "    <Resource name=\"UserDatabase\" auth=\"Container\"\n"                           // 6
            "              pathname=\"conf/tomcat-users.xml\"/>\n"                               // 7
            "    <Resource name=\"jdbc/shop\" type=\"javax.sql.DataSource\"\n"                   // 8
            "              url=\"jdbc:mysql://shop:Url-Pw-55e@db.internal:3306/shop\"\n"          // 9
            "              username=\"shop\" password=\"Jndi-Pw-3a9\"\n"                         // 10
            "              driverClassName=\"com.mysql.cj.jdbc.Driver\" maxTotal=\"40\"/>\n"     // 11
            "  </GlobalNamingResources>\n"                                                       // 12
            "  <Service name=\"Catalina\">\n"                                                    // 13
            "    <Executor name=\"tomcatThreadPool\" namePrefix=\"exec-\" maxThreads=\"150\"/>\n"  // 14
            "    <Connector port=\"8080\" protocol=\"HTTP/1.1\" executor=\"tomcatThreadPool\"\n"  // 15
            "               redirectPort=\"8443\"/>\n"                                           // 16
            "    <Connector port=\"8443\" protocol=\"org.apache.coyote.http11.Http11NioProtocol\"\n"  // 17
            "               maxThreads=\"200\" SSLEnabled=\"true\" truststorePass=\"Conn-Ts-4f\">\n"  // 18
            "      <SSLHostConfig truststoreFile=\"conf/missing-trust.jks\" truststorePassword=\"Trust-Pw-8b\">\n"  // 19
            "        <Certificate certificateKeystoreFile=\"conf/localhost-rsa.jks\"\n"          // 20
            "                     certificateKeystorePassword=\"Ks-Pw-0c1\" certificateKeyPassword=\"Key-Pw-e2f\"/>\n"  // 21
            "      </SSLHostConfig>\n"                                                           // 22
            "    </Connector>\n"                                                                 // 23
            "    <Connector port=\"8009\" protocol=\"AJP/1.3\" address=\"127.0.0.1\" secret=\"Ajp-Secret-71\"/>\n"  // 24
            "    <Engine name=\"Catalina\" defaultHost=\"localhost\">\n"                         // 25
            "      <Realm className=\"org.apache.catalina.realm.JNDIRealm\"\n"                   // 26
            "             connectionURL=\"jdbc:sqlserver://ad;user=sa;password=Realm-Pw-4d\"/>\n"  // 27
            "      <Host name=\"localhost\" appBase=\"webapps\" workDir=\"${catalina.base}/work-missing\">\n"  // 28
            "        <Valve className=\"org.apache.catalina.valves.AccessLogValve\" directory=\"logs\"/>\n"  // 29
            "      </Host>\n"                                                                    // 30
            "    </Engine>\n"                                                                    // 31
            "  </Service>\n"                                                                     // 32
            "</Server>\n");
  dir.write(home / "conf/tomcat-users.xml",
            "<tomcat-users>\n"
            "  <role rolename=\"manager-gui\"/>\n"
            "  <user username=\"admin\" password=\"Users-Pw-91\" roles=\"manager-gui\"/>\n"
            "</tomcat-users>\n");
  dir.write(home / "conf/context.xml",
            "<Context>\n"
            "  <WatchedResource>WEB-INF/web.xml</WatchedResource>\n"
            "  <Resource name=\"jdbc/q\" password='Quote-Pw-2a' url=\"jdbc:mysql://db/q?user=q&amp;password=Amp-Pw-b3&amp;ssl=true\"/>\n"
            "</Context>\n");
  dir.write(home / "conf/Catalina/localhost/shop.xml",
            "<Context docBase=\"" + (dir.path() / home / "webapps/ROOT").string() +
                "\" path=\"/shop\">\n  <ResourceLink global=\"jdbc/shop\" password=\"Ctx-Pw-6f0\"/>\n</Context>\n");
  dir.write(home / "conf/web.xml",
            "<web-app version=\"6.0\">\n"
            "  <session-config>\n"
            "    <session-timeout>30</session-timeout>\n"
            "  </session-config>\n"
            "  <security-constraint>\n"
            "    <user-data-constraint><transport-guarantee>CONFIDENTIAL</transport-guarantee></user-data-constraint>\n"
            "  </security-constraint>\n"
            "</web-app>\n");
  dir.write(home / "conf/logging.properties", "handlers = 1catalina.org.apache.juli.AsyncFileHandler\n");
}

class TomcatScanner : public ::testing::Test {
 protected:
  void SetUp() override { set_scan_rule_root(KAVRIN_SOURCE_DIR); }
  void TearDown() override { set_scan_rule_root({}); }

  fs::path shipped_rules() const { return fs::path(KAVRIN_SOURCE_DIR) / "resources/kavrin_scan_rule/tomcat_scan_rule.json"; }
  fs::path own_rules(const std::string& json) const { return rules_.write("tomcat_scan_rule.json", json); }
  std::string install(const std::string& name = "tomcat") const { return (tree_.path() / name).string() + "/"; }
  Findings scan(const fs::path& rules, const std::string& install_dir, const std::vector<std::string>& package = {}) {
    TomcatScanRuleMatcher scanner;
    scanner.set_package_config_paths(package);
    return scanner.scan_profile(CategoryEnum::MIDDLEWARE, TOMCAT, rules, install_dir, report_.path().string());
  }
  fs::path copies() const { return report_.path() / "source/profiles/middleware/tomcat"; }

  ScratchDir tree_{"kavrin_tomcat"};
  ScratchDir report_{"kavrin_report"};
  ScratchDir rules_{"kavrin_rules"};
  ScratchDir logs_{"kavrin_logs"};
  EnvGuard base_{"CATALINA_BASE", std::nullopt};
  EnvGuard home_{"CATALINA_HOME", std::nullopt};
};

TEST_F(TomcatScanner, ShippedRulesOnAWholeTree) {
  write_tomcat_tree(tree_, "tomcat");
  LogCapture log(logs_.path());
  const Findings f = scan(shipped_rules(), install());

  const Component* server = named(f, ComponentTypeEnum::PROFILES, "server.xml");
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->found_by, "tomcat_scan_rule.json");
  EXPECT_TRUE(server->category == CategoryEnum::MIDDLEWARE);
  EXPECT_EQ(profile_of(*server).modify_path, (copies() / "server.xml").string());
  struct Expected {
    std::string key;
    std::size_t index;
    std::int64_t row;
    std::string value;
  };
  for (const Expected& e : std::vector<Expected>{
           {"Connector port", 0, 15, "8080"},
           {"Connector port", 2, 24, "8009"},
           {"Connector protocol", 2, 24, "AJP/1.3"},
           {"Connector secret", 0, 24, "******"},
           {"Connector executor", 0, 15, "tomcatThreadPool"},
           {"Connector redirectPort", 0, 16, "8443"},
           {"Connector SSLEnabled", 0, 18, "true"},
           {"Connector truststorePass", 0, 18, "******"},
           {"Executor maxThreads", 0, 14, "150"},
           {"Resource url", 0, 9, "jdbc:mysql://******@db.internal:3306/shop"},
           // lines of an empty-element tag written over several lines
           {"Resource username", 0, 10, "******"},
           {"Resource password", 0, 10, "******"},
           {"Resource maxTotal", 0, 11, "40"},
           {"Resource pathname", 0, 7, "conf/tomcat-users.xml"},
           {"Certificate certificateKeystoreFile", 0, 20, "conf/localhost-rsa.jks"},
           {"Certificate certificateKeystorePassword", 0, 21, "******"},
           {"SSLHostConfig truststorePassword", 0, 19, "******"},
           {"Realm connectionURL", 0, 27, "jdbc:sqlserver://ad;user=******;password=******"},
           {"Host appBase", 0, 28, "webapps"},
           {"Listener className", 0, 4, "org.apache.catalina.core.AprLifecycleListener"},
           {"Server shutdown", 0, 3, "******"},
       }) {
    const auto found = items(*server, e.key);
    ASSERT_GT(found.size(), e.index) << e.key;
    EXPECT_EQ(found[e.index]->row_num, e.row) << e.key;
    EXPECT_EQ(found[e.index]->value, e.value) << e.key;
  }
  // The executor holds no maxThreads of its own connector; one value per element.
  EXPECT_EQ(items(*server, "Connector maxThreads").size(), 1u);

  struct OtherFile {
    std::string file;
    std::string key;
    std::string value;
  };
  for (const OtherFile& e : std::vector<OtherFile>{
           {"tomcat-users.xml", "user password", "******"},
           {"tomcat-users.xml", "user username", "******"},
           {"tomcat-users.xml", "user roles", "manager-gui"},
           {"web.xml", "session-timeout session-timeout", "30"},
           {"web.xml", "transport-guarantee transport-guarantee", "CONFIDENTIAL"},
           {"context.xml", "WatchedResource WatchedResource", "WEB-INF/web.xml"},
           {"context.xml", "Resource url", "jdbc:mysql://db/q?user=******&password=******&ssl=true"},
           {"context.xml", "Resource password", "******"},
           {"shop.xml", "ResourceLink password", "******"},
           {"shop.xml", "Context path", "/shop"},
       }) {
    const Component* file = named(f, ComponentTypeEnum::PROFILES, e.file);
    ASSERT_NE(file, nullptr) << e.file;
    const auto found = items(*file, e.key);
    ASSERT_EQ(found.size(), 1u) << e.file << " " << e.key;
    EXPECT_EQ(found[0]->value, e.value) << e.file << " " << e.key;
  }
  EXPECT_EQ(items(*named(f, ComponentTypeEnum::PROFILES, "web.xml"), "session-timeout session-timeout").at(0)->row_num, 3);
  EXPECT_EQ(named(f, ComponentTypeEnum::PROFILES, "logging.properties"), nullptr);

  // Paths named by settings, relative to the install folder when no base is set.
  const Component* webapps = named(f, ComponentTypeEnum::PROFILE_DATA, "webapps");
  ASSERT_NE(webapps, nullptr);
  EXPECT_EQ(webapps->found_by, "Host appBase");
  EXPECT_NE(named(f, ComponentTypeEnum::PROFILE_DATA, "logs"), nullptr);
  EXPECT_NE(named(f, ComponentTypeEnum::PROFILE_DATA, "ROOT"), nullptr);
  EXPECT_NE(named(f, ComponentTypeEnum::PROFILE_CONFIGURATION, "localhost-rsa.jks"), nullptr);
  EXPECT_NE(named(f, ComponentTypeEnum::PROFILE_CONFIGURATION, "tomcat-users.xml"), nullptr);
  EXPECT_EQ(named(f, ComponentTypeEnum::PROFILE_CONFIGURATION, "missing-trust.jks"), nullptr);
  EXPECT_EQ(named(f, ComponentTypeEnum::PROFILE_DATA, "work-missing"), nullptr);
  // Every record has its evidence and relationship, in the same order.
  ASSERT_EQ(f.files.size(), f.artifacts.size());
  ASSERT_EQ(f.relationships.size(), f.artifacts.size());
  for (std::size_t i = 0; i < f.artifacts.size(); ++i) {
    EXPECT_EQ(f.relationships[i].parent_id, f.artifacts[i].id);
    EXPECT_EQ(f.relationships[i].child_id, f.files[i].location.id);
  }
  const auto at = std::find_if(f.artifacts.begin(), f.artifacts.end(), [&](const Component& c) { return &c == server; });
  EXPECT_EQ(f.files[static_cast<std::size_t>(at - f.artifacts.begin())].location.path,
            (tree_.path() / "tomcat/conf/server.xml").string());

  for (const char* copy : {"server.xml", "tomcat-users.xml", "context.xml", "shop.xml", "web.xml"}) {
    ASSERT_TRUE(fs::exists(copies() / copy)) << copy;
    EXPECT_EQ(test::mode_of(copies() / copy), 0400u) << copy;
  }
  const std::string server_copy = read_file(copies() / "server.xml");
  EXPECT_NE(server_copy.find("<Connector port=\"8080\" protocol=\"HTTP/1.1\""), std::string::npos);
  EXPECT_NE(server_copy.find("url=\"jdbc:mysql://******@db.internal:3306/shop\""), std::string::npos);
  EXPECT_NE(server_copy.find("<!-- admin password******"), std::string::npos);
  // The entity-escaped URL and the single-quoted password are masked where they stand (the generic
  // masking then runs across the attributes of that line, but finds no secret left).
  EXPECT_NE(read_file(copies() / "context.xml").find("jdbc:mysql://db/q?user=******&amp;password=******&amp;ssl=true\""),
            std::string::npos);
  const std::string every_copy = all_text_below(report_.path());
  for (const std::string& secret : SECRETS) EXPECT_EQ(every_copy.find(secret), std::string::npos) << secret;
  const std::string logged = log.text();
  for (const std::string& secret : SECRETS) EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
}

TEST_F(TomcatScanner, SecondInstallationCopiesAreNumbered) {
  write_tomcat_tree(tree_, "a");
  write_tomcat_tree(tree_, "b");
  const Findings first = scan(shipped_rules(), install("a"));
  const Findings second = scan(shipped_rules(), install("b"));
  EXPECT_EQ(profile_of(*named(first, ComponentTypeEnum::PROFILES, "server.xml")).modify_path,
            (copies() / "server.xml").string());
  EXPECT_EQ(profile_of(*named(second, ComponentTypeEnum::PROFILES, "server.xml")).modify_path,
            (copies() / "server1.xml").string());
  EXPECT_TRUE(fs::exists(copies() / "tomcat-users1.xml"));
}

std::string one_rule(const std::string& pattern, const std::string& handle = "000", bool masked = false,
                     const std::string& file = "server\\\\.xml$") {
  return R"({"rules": [{"id": "R1", "handleType": ")" + handle +
         R"(", "sourceTechnology": {"name": "Tomcat"}, "matchingRule": {"options": [{"fileName": ")" + file +
         R"(", "pattern": ")" + pattern + R"(", "isDesensitized": )" + (masked ? "true" : "false") + "}]}}]}";
}

TEST_F(TomcatScanner, PatternSemantics) {
  tree_.write("t/conf/server.xml",
              "<Server port=\"8005\">\n"                                          // 1
              "  <Connector port=\"8080\" protocol=\"HTTP/1.1\"/>\n"             // 2
              "  <Connector port=\"8009\" protocol=\"AJP/1.3\"/>\n"              // 3
              "  <Connector port=\"8010\"/>\n"                                   // 4
              "  <Connector\n"                                                   // 5
              "     protocol=\"X\"\n"                                            // 6
              "     maxThreads=\"9\"/>\n"                                        // 7
              "  <Name>  </Name>\n"                                              // 8
              "  <Name>cat</Name>\n"                                             // 9
              "</Server>\n");
  struct Case {
    std::string pattern;
    std::vector<std::string> values;
    std::vector<std::int64_t> rows;
  };
  for (const Case& c : std::vector<Case>{
           {"Connector port", {"8080", "8009", "8010"}, {2, 3, 4}},
           {"  Connector   port  ", {"8080", "8009", "8010"}, {2, 3, 4}},
           {"Connector port protocol:1:AJP/1.3", {"8009"}, {3}},
           {"Connector port protocol:0:AJP/1.3", {"8080"}, {2}},  // only elements that have the attribute
           {"Connector port protocol=AJP/1.3", {}, {}},
           {"Connector port protocol:2:AJP/1.3", {}, {}},
           {"Connector", {}, {}},
           {"Server port", {"8005"}, {1}},  // the root itself
           {"Name Name", {"cat"}, {9}},     // element text; a blank text gives nothing
           {"Connector maxThreads", {"9"}, {7}},  // two lines below the start of an empty-element tag
           {"Connector nothing", {}, {}},
       }) {
    SCOPED_TRACE(c.pattern);
    const Findings f = scan(own_rules(one_rule(c.pattern)), install("t"));
    if (c.values.empty()) {
      EXPECT_TRUE(f.artifacts.empty());
      continue;
    }
    ASSERT_EQ(f.artifacts.size(), 1u);
    const auto& configs = profile_of(f.artifacts[0]).migration_configs;
    ASSERT_EQ(configs.size(), c.values.size());
    for (std::size_t i = 0; i < configs.size(); ++i) {
      EXPECT_EQ(configs[i].value, c.values[i]);
      EXPECT_EQ(configs[i].row_num, c.rows[i]);
      EXPECT_EQ(configs[i].rule_id, "R1");
    }
  }
}

TEST(TomcatMasking, JdbcUrls) {
  struct Case {
    std::string url;
    std::string masked;
  };
  for (const Case& c : std::vector<Case>{
           {"jdbc:mysql://root:pw@db:3306/x", "jdbc:mysql://******@db:3306/x"},
           {"jdbc:mysql://@db/x", "jdbc:mysql://@db/x"},
           {"jdbc:oracle:thin:scott/tiger@db:1521:orcl", "jdbc:oracle:thin:******@db:1521:orcl"},
           {"jdbc:sqlserver://ad;user=sa;password=pw", "jdbc:sqlserver://ad;user=******;password=******"},
           {"jdbc:mysql://db/x?user=u&password=pw&ssl=true", "jdbc:mysql://db/x?user=******&password=******&ssl=true"},
           {"jdbc:mysql://db/x?dbuser=u", "jdbc:mysql://db/x?dbuser=******"},
           {"jdbc:oracle:thin:@db:1521:orcl", "jdbc:oracle:thin:@db:1521:orcl"},
           // beyond the two drivers: other URLs with credentials, parameters after "@"
           {"jdbc:postgresql://app:pw@db/x", "jdbc:postgresql://******@db/x"},
           {"jdbc:mysql://u@db/x?Password=pw", "jdbc:mysql://******@db/x?Password=******"},
       }) {
    EXPECT_EQ(desensitize_jdbc_url(c.url), c.masked) << c.url;
  }
}

TomcatResultEntry entry_at(const std::string& key, const std::string& from, const std::string& value,
                           std::size_t line, bool masked = false) {
  TomcatResultEntry entry;
  entry.key = key;
  entry.element_tag = key.substr(0, key.find(' '));
  entry.source_key = key.substr(key.find(' ') + 1);
  entry.source_key_from = from;
  entry.value = value;
  entry.is_desensitized = masked;
  entry.start_line = entry.start_tag_end_line = entry.end_line = line;
  return entry;
}

TEST(TomcatMasking, CopyText) {
  const TomcatResultEntry attribute = entry_at("Resource password", "attr", "s3", 1);
  const TomcatResultEntry text = entry_at("secret secret", "text", "t0p", 3, true);
  const TomcatResultEntry port = entry_at("Connector port", "attr", "8080", 4);
  const std::string masked = desensitize({"<Resource password=\"s3\"/>\n", "<Other pass=\"x\" key=\"s3\"/>\n",
                                          "<secret>t0p</secret>\n", "<Connector port=\"8080\"/>\n"},
                                         {attribute, text, port});
  EXPECT_EQ(masked,
            "<Resource password=\"******\"/>\n<Other pass=\"x\" key=\"s3\"/>\n<secret>******</secret>\n"
            "<Connector port=\"8080\"/>\n");
}

TEST(TomcatMasking, CredentialTextsOfDescriptors) {
  const std::string masked = desensitize(split_text_lines(
                                             "<web-app>\n"
                                             "  <context-param>\n"
                                             "    <param-name>db.password</param-name>\n"
                                             "    <param-value>Param-S3</param-value>\n"
                                             "  </context-param>\n"
                                             "  <context-param><param-name>mode</param-name><param-value>fast</param-value></context-param>\n"
                                             "  <env-entry>\n"
                                             "    <env-entry-name>apiToken</env-entry-name>\n"
                                             "    <env-entry-type>java.lang.String</env-entry-type>\n"
                                             "    <env-entry-value>Env-S3</env-entry-value>\n"
                                             "  </env-entry>\n"
                                             "  <password>Leaf-S3</password><session-timeout>30</session-timeout>\n"
                                             "  <user-data-constraint><transport-guarantee>NONE</transport-guarantee></user-data-constraint>\n"
                                             "</web-app>\n"),
                                         {});
  for (const char* secret : {"Param-S3", "Env-S3", "Leaf-S3"}) EXPECT_EQ(masked.find(secret), std::string::npos) << secret;
  for (const char* kept : {"<param-value>fast</param-value>", "<session-timeout>30</session-timeout>",
                           "<transport-guarantee>NONE</transport-guarantee>", "<param-value>******</param-value>",
                           "<env-entry-value>******</env-entry-value>", "<password>******</password>"})
    EXPECT_NE(masked.find(kept), std::string::npos) << kept;
}

TEST(TomcatPaths, Urls) {
  for (const char* url : {"http://example.com/x", "ldap://ad:389", "https://u@h"}) EXPECT_TRUE(is_url(url)) << url;
  // a scheme alone (file:, a drive letter, jdbc:mysql:) or a network location alone is no URL
  for (const char* path : {"webapps", "/srv/app", "C:\\tomcat\\webapps", "file:/x", "file:///x", "//share/x",
                           "${catalina.base}/a", "jdbc:mysql://db/x"})
    EXPECT_FALSE(is_url(path)) << path;
}

TEST_F(TomcatScanner, PathsAgainstTheBaseFolder) {
  const fs::path other = tree_.mkdir("instance");
  tree_.write("instance/conf/extra.xml", "<x/>");
  tree_.write("t/conf/server.xml",
              "<Server>\n"
              "  <Include file=\"conf/extra.xml\"/>\n"
              "  <Include file=\"http://example.com/conf/extra.xml\"/>\n"
              "  <Include file=\"${catalina.base}/conf/extra.xml\"/>\n"
              "  <Include file=\"${catalina.home}/conf/server.xml\"/>\n"
              "  <Include file=\"${unknown.property}/conf/extra.xml\"/>\n"
              "</Server>\n");
  const fs::path rules = own_rules(one_rule("Include file", "100"));
  {
    EnvGuard base("CATALINA_BASE", other.string());
    const Findings f = scan(rules, install("t"));
    const auto records = of_type(f, ComponentTypeEnum::PROFILE_CONFIGURATION);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0]->name, "extra.xml");
    EXPECT_EQ(f.files[1].location.path, (other / "conf/extra.xml").string());
    EXPECT_EQ(f.files[2].location.path, (other / "conf/extra.xml").string());
    EXPECT_EQ(f.files[3].location.path, (tree_.path() / "t/conf/server.xml").string());
    EXPECT_EQ(records[0]->found_by, "Include file");
  }
  // No base set: relative paths below the install folder, where conf/extra.xml is missing.
  const Findings f = scan(rules, install("t"));
  ASSERT_EQ(of_type(f, ComponentTypeEnum::PROFILE_CONFIGURATION).size(), 1u);
  EXPECT_EQ(f.files[1].location.path, (tree_.path() / "t/conf/server.xml").string());
}

// Debian: program files in /usr/share/tomcatN, configuration in /etc/tomcatN,
// reached as /var/lib/tomcatN/conf, the instance's base folder.
TEST_F(TomcatScanner, PackagedLayoutResolvesAgainstTheInstance) {
  tree_.write("usr/share/tomcat10/lib/catalina.jar", "jar");
  tree_.write("etc/tomcat10/server.xml", "<Server><Host name=\"localhost\" appBase=\"webapps\"/></Server>\n");
  tree_.mkdir("var/lib/tomcat10/webapps/ROOT");
  fs::create_symlink(tree_.path() / "etc/tomcat10", tree_.path() / "var/lib/tomcat10/conf");
  const fs::path rules = own_rules(one_rule("Host appBase", "010"));
  const std::string home = (tree_.path() / "usr/share/tomcat10").string() + "/";
  for (const std::vector<std::string>& package :
       {std::vector<std::string>{(tree_.path() / "var/lib/tomcat10/conf").string()},
        std::vector<std::string>{(tree_.path() / "etc/tomcat10/server.xml").string(),
                                 (tree_.path() / "var/lib/tomcat10/conf/").string()}}) {
    const Findings f = scan(rules, home, package);
    const auto data = of_type(f, ComponentTypeEnum::PROFILE_DATA);
    ASSERT_EQ(data.size(), 1u) << package.front();
    EXPECT_EQ(f.files[1].location.path, (tree_.path() / "var/lib/tomcat10/webapps").string());
  }
  // Reached only as /etc/tomcat10 with no instance in sight: the install folder, where nothing is.
  const Findings alone = scan(rules, home, {(tree_.path() / "etc/tomcat10").string()});
  ASSERT_EQ(alone.artifacts.size(), 1u);
  EXPECT_TRUE(of_type(alone, ComponentTypeEnum::PROFILE_DATA).empty());
}

TEST_F(TomcatScanner, BadFilesAreSkippedAndTheScanGoesOn) {
  const std::string good = "<Server><Connector port=\"8080\" file=\"/dev/null\"/></Server>\n";
  tree_.write("t/a/server.xml", "<Server><Connector port=\"1\"></Server>\n");  // syntax error
  tree_.write("t/b/server.xml",
              "<!DOCTYPE Server [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n<Server><Connector port=\"&x;\"/></Server>\n");
  tree_.write("t/c/server.xml", std::string("<Server><Connector port=\"8083\xff\xfe\"/></Server>\n"));
  const fs::path huge = tree_.write("t/d/server.xml", "<Server>");
  fs::resize_file(huge, MAX_PROFILE_FILE_SIZE + 1);
  ASSERT_EQ(::mkfifo((tree_.path() / "t/e_fifo").c_str(), 0600), 0);
  tree_.write("t/f/server.xml", "<Server><Connector port=\"8081\" file=\"" + (tree_.path() / "t/e_fifo").string() +
                                    "\"/><Connector port=\"8082\" file=\"" + (tree_.path() / "t").string() + "\"/></Server>\n");
  tree_.write("t/g/server.xml", good);
  tree_.write("t/h/server.properties", "port=1\n");
  fs::create_symlink("..", tree_.path() / "t/loop");
  const std::string rules =
      R"({"rules": [{"id": "P", "handleType": "000", "sourceTechnology": {}, "matchingRule": {"options": [)"
      R"({"fileName": "server", "pattern": "Connector port"}]}},)"
      R"({"id": "F", "handleType": "100", "sourceTechnology": {}, "matchingRule": {"options": [)"
      R"({"fileName": "server", "pattern": "Connector file"}]}}]})";
  LogCapture log(logs_.path());
  const Findings f = scan(own_rules(rules), install("t"));
  const auto profiles = of_type(f, ComponentTypeEnum::PROFILES);
  // c (its stray bytes dropped), f and g; a, b, d skipped; the .properties file has no parser.
  ASSERT_EQ(profiles.size(), 3u);
  // Only the folder: the FIFO and the device get no record.
  const auto named_paths = of_type(f, ComponentTypeEnum::PROFILE_CONFIGURATION);
  ASSERT_EQ(named_paths.size(), 1u);
  EXPECT_EQ(named_paths[0]->name, "t");
  EXPECT_TRUE(log.contains("Tomcat xml element tree parse failed, file path: " + (tree_.path() / "t/a/server.xml").string()));
  EXPECT_TRUE(log.contains("entity declarations are not allowed"));
  EXPECT_TRUE(log.contains("The configuration file " + (tree_.path() / "t/c/server.xml").string() +
                           " holds bytes that are not UTF-8; they are dropped."));
  EXPECT_FALSE(log.contains("read file content failed, file path: " + (tree_.path() / "t/c/server.xml").string()));
  EXPECT_TRUE(log.contains("read file content failed, file path: " + (tree_.path() / "t/d/server.xml").string()));
  EXPECT_TRUE(log.contains("neither a regular file nor a folder"));
}

TEST_F(TomcatScanner, FileNotedOncePerMatchingPattern) {
  tree_.write("t/server.xml", "<Server port=\"8005\"/>\n");
  const std::string rules =
      R"({"rules": [{"id": "A", "handleType": "000", "sourceTechnology": {}, "matchingRule": {"options": [)"
      R"({"fileName": "server", "pattern": "Server port"}]}},)"
      R"({"id": "B", "handleType": "000", "sourceTechnology": {}, "matchingRule": {"options": [)"
      R"({"fileName": ".*\\.xml", "pattern": "Server port"}, {"fileName": "nothing", "pattern": "Server port"}]}}]})";
  const Findings f = scan(own_rules(rules), install("t"));
  const auto profiles = of_type(f, ComponentTypeEnum::PROFILES);
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_EQ(profile_of(*profiles[0]).migration_configs.at(0).rule_id, "A");
  EXPECT_EQ(profile_of(*profiles[1]).migration_configs.at(0).rule_id, "B");
  EXPECT_TRUE(fs::exists(copies() / "server1.xml"));
}

TEST_F(TomcatScanner, FileOverTheBoundIsOneFailureUnderEveryPattern) {
  ExceptionInfos::reset();
  const fs::path huge = tree_.write("t/server.xml", "<Server port=\"8005\"/>\n");
  fs::resize_file(huge, MAX_PROFILE_FILE_SIZE + 1);  // sparse
  tree_.write("t/conf/server.xml", "<Server port=\"8006\"/>\n");
  const std::string rules =
      R"({"rules": [{"id": "A", "handleType": "000", "sourceTechnology": {}, "matchingRule": {"options": [)"
      R"({"fileName": "server", "pattern": "Server port"}]}},)"
      R"({"id": "B", "handleType": "000", "sourceTechnology": {}, "matchingRule": {"options": [)"
      R"({"fileName": ".*\\.xml", "pattern": "Server port"}]}}]})";
  const Findings f = scan(own_rules(rules), install("t"));
  // The other file is scanned under both patterns; the large one is one failure.
  EXPECT_EQ(of_type(f, ComponentTypeEnum::PROFILES).size(), 2u);
  const std::vector<ExceptionInfo> failures = ExceptionInfos::get_exception_infos();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].name, huge.string());
  EXPECT_NE(failures[0].description.find("larger than 20971520 bytes"), std::string::npos) << failures[0].description;
  EXPECT_NE(failures[0].description.find("20971521 bytes"), std::string::npos) << failures[0].description;
  ExceptionInfos::reset();
}

TEST_F(TomcatScanner, BrokenRuleFilesEndTheScan) {
  tree_.write("t/server.xml", "<Server port=\"8005\"/>\n");
  EXPECT_THROW(scan(own_rules(one_rule("Server port", "000", false, "(")), install("t")), std::invalid_argument);
  EXPECT_THROW(scan(own_rules("{\"rules\": 3}"), install("t")), std::runtime_error);
  EXPECT_THROW(scan(rules_.path() / "none.json", install("t")), std::runtime_error);
  EXPECT_FALSE(fs::exists(copies()));
}

TEST_F(TomcatScanner, SchedulerRunsTheTomcatScanner) {
  tree_.write("t/conf/server.xml", "<Server port=\"8005\"/>\n");
  auto strategy = load_strategy(TOMCAT);
  ASSERT_NE(dynamic_cast<TomcatScanRuleMatcher*>(strategy.get()), nullptr);
  RuleEngineContext engine(std::move(strategy));
  const Findings f = engine.execute_rule(CategoryEnum::MIDDLEWARE, TOMCAT, install("t"), report_.path().string());
  ASSERT_EQ(f.artifacts.size(), 1u);
  EXPECT_EQ(items(f.artifacts[0], "Server port").at(0)->value, "8005");
}

}  // namespace
}  // namespace kavrin
