// A Tomcat installation's configuration through a whole sbom scan: a Tomcat
// tree built at test time (catalina.jar with its version, server.xml with
// connectors, a JNDI data source and TLS, users, context and web
// descriptors) with planted secrets; the configuration records, their items,
// the masked copies, the records of the paths settings name, the links from
// the installation, and no secret anywhere the scan writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fixture_tools.h"
#include "package_runner.h"

namespace kavrin::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::vector<std::string> SECRETS = {"Jndi-Pw-4e1a", "Url-Pw-90b3", "Ajp-Secret-d2", "Ks-Pw-7c0",
                                          "Users-Pw-33f", "Realm-Pw-ab5", "Ctx-Pw-c61",   "Comment-Pw-1d"};

class TomcatProfiles : public OneScanSuite {
 protected:
  static void SetUpTestSuite() {
    start_suite();
    build_tree(tree_->path() / "opt/tomcat");
    run_ = new RunResult(package->kavrin({"-c", "sbom", "-l", "0", "-d", (tree_->path() / "opt").string(), "-o",
                                          out_->path().string()},
                                         {.env = {{"CATALINA_BASE", ""}, {"CATALINA_HOME", ""}}}));
  }

  static void build_tree(const fs::path& home) {
    {
      TempDir staging;
      write_file(staging.path() / "org/apache/catalina/util/ServerInfo.properties", "server.number=10.1.16.0\n");
      pack_zip(staging.path(), home / "lib/catalina.jar");
    }
    fs::create_directories(home / "webapps/ROOT");
    fs::create_directories(home / "logs");
    write_file(home / "conf/keystore.p12", "not really a key store");
    write_file(home / "conf/server.xml",
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<!-- keystore password: Comment-Pw-1d -->\n"
               "<Server port=\"8005\" shutdown=\"SHUTDOWN\">\n"
               "  <GlobalNamingResources>\n"
               "    <Resource name=\"jdbc/shop\" auth=\"Container\" type=\"javax.sql.DataSource\"\n"
               "      url=\"jdbc:mysql://shop:Url-Pw-90b3@db.internal:3306/shop\" username=\"shop\"\n"
               "      password=\"Jndi-Pw-4e1a\" driverClassName=\"com.mysql.cj.jdbc.Driver\" maxTotal=\"50\"/>\n"
               "  </GlobalNamingResources>\n"
               "  <Service name=\"Catalina\">\n"
               "    <Connector port=\"8080\" protocol=\"HTTP/1.1\" redirectPort=\"8443\"/>\n"
               "    <Connector port=\"8443\" SSLEnabled=\"true\" maxThreads=\"150\">\n"
               "      <SSLHostConfig>\n"
               "        <Certificate certificateKeystoreFile=\"conf/keystore.p12\" certificateKeystorePassword=\"Ks-Pw-7c0\"/>\n"
               "      </SSLHostConfig>\n"
               "    </Connector>\n"
               "    <Connector port=\"8009\" protocol=\"AJP/1.3\" secret=\"Ajp-Secret-d2\"/>\n"
               "    <Engine name=\"Catalina\" defaultHost=\"localhost\">\n"
               "      <Realm className=\"org.apache.catalina.realm.JDBCRealm\"\n"
               "        connectionURL=\"jdbc:sqlserver://ad;user=sa;password=Realm-Pw-ab5\"/>\n"
               "      <Host name=\"localhost\" appBase=\"webapps\">\n"
               "        <Valve className=\"org.apache.catalina.valves.AccessLogValve\" directory=\"logs\"/>\n"
               "      </Host>\n"
               "    </Engine>\n"
               "  </Service>\n"
               "</Server>\n");
    write_file(home / "conf/tomcat-users.xml",
               "<tomcat-users>\n  <user username=\"admin\" password=\"Users-Pw-33f\" roles=\"manager-gui\"/>\n"
               "</tomcat-users>\n");
    write_file(home / "conf/context.xml",
               "<Context>\n  <WatchedResource>WEB-INF/web.xml</WatchedResource>\n"
               "  <ResourceLink global=\"jdbc/shop\" name=\"jdbc/shop\" password=\"Ctx-Pw-c61\"/>\n</Context>\n");
    write_file(home / "conf/web.xml",
               "<web-app version=\"6.0\">\n  <session-config>\n    <session-timeout>30</session-timeout>\n"
               "  </session-config>\n</web-app>\n");
    write_file(home / "conf/logging.properties", "handlers = java.util.logging.ConsoleHandler\n");
  }
};

TEST_F(TomcatProfiles, ConfigurationRecordsItemsAndLinks) {
  const json doc = document();
  std::map<std::string, json> by_id;
  const json* tomcat = nullptr;
  std::map<std::string, json> profiles;  // by file name
  for (const json& a : doc.at("artifacts")) {
    by_id[a.at("id")] = a;
    if (a.at("foundBy") == "binary_parser" && a.at("name") == "tomcat") tomcat = &by_id[a.at("id")];
    if (a.at("type") == "PROFILES") profiles[a.at("name")] = a;
  }
  ASSERT_NE(tomcat, nullptr);
  for (const char* name : {"server.xml", "tomcat-users.xml", "context.xml", "web.xml"}) {
    ASSERT_EQ(profiles.count(name), 1u) << name;
    EXPECT_EQ(profiles[name].at("foundBy"), "tomcat_scan_rule.json");
    EXPECT_EQ(profiles[name].at("category"), "MIDDLEWARE");
    EXPECT_EQ(profiles[name].at("metadataType"), "MIDDLEWARE_WEB_TOMCAT_PROFILES");
  }
  EXPECT_EQ(profiles.count("logging.properties"), 0u);

  std::map<std::string, std::vector<std::string>> server_items;
  for (const json& item : profiles["server.xml"].at("metadata").at("migrationConfigs"))
    server_items[item.at("key")].push_back(item.at("value"));
  EXPECT_EQ(server_items["Connector port"], (std::vector<std::string>{"8080", "8443", "8009"}));
  EXPECT_EQ(server_items["Resource url"], std::vector<std::string>{"jdbc:mysql://******@db.internal:3306/shop"});
  EXPECT_EQ(server_items["Resource password"], std::vector<std::string>{"******"});
  EXPECT_EQ(server_items["Resource maxTotal"], std::vector<std::string>{"50"});
  EXPECT_EQ(server_items["Connector secret"], std::vector<std::string>{"******"});
  EXPECT_EQ(server_items["Host appBase"], std::vector<std::string>{"webapps"});
  EXPECT_EQ(server_items["Realm connectionURL"],
            std::vector<std::string>{"jdbc:sqlserver://ad;user=******;password=******"});

  // The installation contains each configuration file, and the records of the paths they name.
  std::map<std::string, std::size_t> linked;  // by type
  for (const json& r : doc.at("artifactRelationships")) {
    if (r.at("type") != "CONTAINED_BY" || r.at("parentId") != tomcat->at("id")) continue;
    const auto child = by_id.find(r.at("childId").get<std::string>());
    ASSERT_NE(child, by_id.end());
    ++linked[child->second.at("type").get<std::string>()];
  }
  EXPECT_EQ(linked["PROFILES"], profiles.size());
  EXPECT_EQ(linked["PROFILE_DATA"], 2u);           // webapps, logs
  EXPECT_EQ(linked["PROFILE_CONFIGURATION"], 1u);  // the key store

  // Records of the paths the settings name, resolved below the install folder.
  std::map<std::string, std::string> named;  // name -> type
  for (const auto& [id, a] : by_id)
    if (a.at("type") == "PROFILE_DATA" || a.at("type") == "PROFILE_CONFIGURATION") named[a.at("name")] = a.at("type");
  EXPECT_EQ(named["webapps"], "PROFILE_DATA");
  EXPECT_EQ(named["logs"], "PROFILE_DATA");
  EXPECT_EQ(named["keystore.p12"], "PROFILE_CONFIGURATION");
}

TEST_F(TomcatProfiles, MaskedCopies) {
  const fs::path copies = report_folder() / "source/profiles/middleware/tomcat";
  for (const char* copy : {"server.xml", "tomcat-users.xml", "context.xml", "web.xml"}) {
    ASSERT_TRUE(fs::exists(copies / copy)) << copy;
    EXPECT_EQ(mode_of(copies / copy), 0400u) << copy;
  }
  const std::string server = read_file(copies / "server.xml");
  EXPECT_NE(server.find("<Connector port=\"8080\" protocol=\"HTTP/1.1\" redirectPort=\"8443\"/>"), std::string::npos);
  EXPECT_NE(server.find("password=\"******\""), std::string::npos);
  EXPECT_NE(server.find("secret=\"******\""), std::string::npos);
  EXPECT_NE(read_file(copies / "tomcat-users.xml").find("username=\"******\" password=\"******\""), std::string::npos);
}

TEST_F(TomcatProfiles, NoPlantedSecretAnywhereTheScanWrites) {
  const fs::path logs = package->scanner_dir() / "logs";
  const std::vector<WrittenText> texts = texts_a_scan_wrote(report_folder(), *package, *run_);
  std::size_t copies = 0;
  std::size_t log_files = 0;
  for (const WrittenText& t : texts) {
    if (t.where.find(".zip:") != std::string::npos && t.where.find("source/profiles/middleware/tomcat/") != std::string::npos)
      ++copies;
    if (t.where.starts_with(logs.string())) ++log_files;
  }
  EXPECT_EQ(copies, 4u);
  EXPECT_GE(log_files, 1u);
  for (const WrittenText& t : texts)
    for (const std::string& secret : SECRETS)
      EXPECT_EQ(t.text.find(secret), std::string::npos) << secret << " in " << t.where;
}

}  // namespace
}  // namespace kavrin::test
