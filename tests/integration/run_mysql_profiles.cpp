// Option files of a MySQL installation through a whole sbom scan: a
// generated install folder, default option files named by a fixture mysqld
// on PATH, one of them including another; records, links, masked copies, and
// no planted secret anywhere the scan writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "package_runner.h"

namespace kavrin::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::vector<std::string> SECRETS = {"Cli-Pw-5e1d", "Inc-Pw-77ab", "Home-Pw-c3c3", "Cmt-Pw-0a0a",
                                          "Sup-Pw-9f9f", "Usr-Name-q8"};

class MySQLProfiles : public OneScanSuite {
 protected:
  static void SetUpTestSuite() {
    start_suite();
    build_tree(tree_->path());
    run_ = new RunResult(package->kavrin(
        {"-c", "sbom", "-l", "0", "-d", (tree_->path() / "opt").string(), "-o", out_->path().string()},
        {.env = {{"PATH", path_with_first(tree_->path() / "fixture-bin")}, {"HOME", (tree_->path() / "home").string()}}}));
  }

  static void build_tree(const fs::path& root) {
    const fs::path install = root / "opt/mysql-8.0.36";
    // The client program as the binary classification recognises it.
    write_file(install / "bin/mysql", std::string("\x7f" "ELF\0Linux\0\0", 12) + "8.0.36\n");
    write_file(install / "support-files/server.cnf",
               "[mysqld]\n"
               "ssl-key=" + (install / "certs/server-key.pem").string() + "\n"
               "ssl-cert=" + (install / "certs/server-cert.pem").string() + "\n"
               "innodb_buffer_pool_size=8G\n"
               "[mysqladmin]\n"
               "password=Sup-Pw-9f9f\n");
    write_file(install / "certs/server-key.pem", "-----BEGIN PRIVATE KEY-----\nMIIE\n-----END PRIVATE KEY-----\n");
    write_file(install / "certs/server-cert.pem", "-----BEGIN CERTIFICATE-----\nMIID\n-----END CERTIFICATE-----\n");
    write_file(root / "var/lib/mysql/ibdata1", std::string(4096, '\0'));
    write_file(root / "var/log/mysql/error.log", "ready for connections\n");
    write_file(root / "etc/my.cnf",
               "# the root password is Cmt-Pw-0a0a\n"
               "[mysqld]\n"
               "datadir=" + (root / "var/lib/mysql").string() + "\n"
               "log-error=" + (root / "var/log/mysql/error.log").string() + "\n"
               "port=3306\n"
               "character-set-server=utf8mb4\n"
               "server-id=42\n"
               "!include " + (root / "etc/my.cnf.d/client.cnf").string() + "\n");
    write_file(root / "etc/my.cnf.d/client.cnf",
               "[client]\n"
               "user=Usr-Name-q8\n"
               "password=Inc-Pw-77ab\n"
               "host=db.internal\n"
               "[mysqldump]\n"
               "password=\"Cli-Pw-5e1d\"\n");
    write_file(root / "home/.my.cnf", "[client]\npassword = Home-Pw-c3c3\n");
    // The server program only tells which option files it reads by default.
    write_file(root / "fixture-bin/mysqld",
               "#!/bin/sh\n"
               "echo 'Default options are read from the following files in the given order:'\n"
               "echo '" + (root / "etc/my.cnf").string() + " /nonexistent/my.cnf ~/.my.cnf '\n");
    fs::permissions(root / "fixture-bin/mysqld", fs::perms(0755));
  }
};

TEST_F(MySQLProfiles, RecordsItemsLinksAndCopies) {
  const json doc = document();
  std::map<std::string, json> by_id;
  std::vector<json> profiles;
  std::string install_id;
  for (const json& a : doc["artifacts"]) {
    by_id[a["id"]] = a;
    if (a["type"] == "PROFILES") profiles.push_back(a);
    if (a.value("metadataType", "") == "DATABASE_MYSQL") install_id = a["id"];
  }
  ASSERT_FALSE(install_id.empty()) << doc.dump().substr(0, 2000);
  std::map<std::string, json> by_name;
  for (const json& p : profiles) by_name[p["name"]] = p;
  for (const char* name : {"my.cnf", ".my.cnf", "client.cnf", "server.cnf"}) {
    ASSERT_TRUE(by_name.count(name)) << name;
    EXPECT_EQ(by_name[name]["foundBy"], "mysql_scan_rule.json");
    EXPECT_EQ(by_name[name]["metadataType"], "DATABASE_MYSQL_PROFILES");
  }
  EXPECT_EQ(profiles.size(), 4u);

  // Items, keyed section.option, secrets masked.
  std::map<std::string, std::string> items;
  for (const json& p : profiles)
    for (const json& m : p["metadata"]["migrationConfigs"])
      items[p["name"].get<std::string>() + ":" + m["key"].get<std::string>()] = m["value"];
  EXPECT_EQ(items["my.cnf:mysqld.datadir"], (tree_->path() / "var/lib/mysql").string());
  EXPECT_EQ(items["my.cnf:mysqld.server-id"], "42");
  EXPECT_EQ(items["client.cnf:client.password"], "******");
  EXPECT_EQ(items["client.cnf:client.user"], "******");
  EXPECT_EQ(items["client.cnf:mysqldump.password"], "******");
  EXPECT_EQ(items[".my.cnf:client.password"], "******");
  EXPECT_EQ(items["server.cnf:mysqld.innodb_buffer_pool_size"], "8G");

  // Every option file hangs from the installation.
  std::size_t linked = 0;
  for (const json& r : doc["artifactRelationships"]) {
    if (r["type"] != "CONTAINED_BY") continue;
    const auto child = by_id.find(r["childId"].get<std::string>());
    if (child == by_id.end() || child->second["type"] != "PROFILES") continue;
    EXPECT_EQ(r["parentId"], install_id);
    ++linked;
  }
  EXPECT_EQ(linked, profiles.size());

  // The data folder and error log as data records, the TLS files as configuration records.
  std::multiset<std::string> named;
  for (const auto& [id, a] : by_id)
    if (a["type"] == "PROFILE_DATA" || a["type"] == "PROFILE_CONFIGURATION")
      named.insert(a["type"].get<std::string>() + ":" + a["name"].get<std::string>() + ":" +
                   a["foundBy"].get<std::string>());
  EXPECT_EQ(named, (std::multiset<std::string>{"PROFILE_DATA:mysql:datadir", "PROFILE_DATA:error.log:log-error",
                                               "PROFILE_CONFIGURATION:server-key.pem:ssl-key",
                                               "PROFILE_CONFIGURATION:server-cert.pem:ssl-cert"}));

  const fs::path copies = report_folder() / "source/profiles/database/mysql";
  for (const char* copy : {"my.cnf", ".my.cnf", "client.cnf", "server.cnf"}) {
    ASSERT_TRUE(fs::exists(copies / copy)) << copy;
    EXPECT_EQ(mode_of(copies / copy), 0400u) << copy;
  }
  EXPECT_NE(read_file(copies / "client.cnf").find("[client]\nuser=******\npassword=******\nhost=db.internal\n"),
            std::string::npos)
      << read_file(copies / "client.cnf");
}

TEST_F(MySQLProfiles, NoPlantedSecretAnywhereTheScanWrites) {
  const fs::path folder = report_folder();
  ASSERT_FALSE(folder.empty());
  ASSERT_TRUE(fs::exists(folder.string() + ".zip"));
  const auto texts = texts_a_scan_wrote(folder, *package, *run_);
  std::size_t copies = 0;
  std::size_t logs = 0;
  for (const auto& [where, text] : texts) {
    if (where.starts_with(folder.string() + ".zip:") && where.find("source/profiles/database/mysql/") != std::string::npos)
      ++copies;
    if (where.starts_with((package->scanner_dir() / "logs").string())) ++logs;
  }
  EXPECT_EQ(copies, 4u);  // the copies are there to be searched
  EXPECT_GE(logs, 1u);
  for (const auto& [where, text] : texts)
    for (const std::string& secret : SECRETS) EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << where;
}

}  // namespace
}  // namespace kavrin::test
