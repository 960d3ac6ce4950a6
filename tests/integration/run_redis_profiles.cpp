// Configuration profiles of a Redis installation through a whole sbom scan:
// an install folder with a redis-server the binary classification knows, a
// redis.conf and a sentinel.conf with planted secrets, built at test time;
// records, links, masked copies, and no secret anywhere the scan writes.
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

const std::vector<std::string> SECRETS = {"Req-Pw-41d7",  "Master-Pw-9e0", "Acl-Pw-77b2",   "Sentinel-Pw-3f",
                                          "Old-Pw-c5a1",  "Comment-Pw-06", "Replica-Usr-x", "Tls-Pass-8d",
                                          "Acl-Hash-e1e1"};

class RedisProfiles : public OneScanSuite {
 protected:
  static void SetUpTestSuite() {
    start_suite();
    build_tree(tree_->path() / "opt/redis");
    run_ = new RunResult(package->kavrin(
        {"-c", "sbom", "-l", "0", "-d", (tree_->path() / "opt").string(), "-o", out_->path().string()}));
  }

  static void build_tree(const fs::path& root) {
    compile_marker_binary(root / "bin/redis-server", "redis-7.2.4");
    write_file(root / "data/dump.rdb", "REDIS0011");
    fs::create_directories(root / "data/appendonlydir");
    write_file(root / "log/redis.log", "ready\n");
    write_file(root / "tls/redis.crt", "certificate\n");
    write_file(root / "tls/redis.key", "key\n");
    write_file(root / "etc/users.acl", "user admin on #Acl-Hash-e1e1 ~* +@all\n");
    write_file(root / "etc/redis.conf",
               "# Redis configuration of the cache\n"
               "# requirepass Old-Pw-c5a1\n"
               "# the password used to be Comment-Pw-06\n"
               "bind 0.0.0.0\n"
               "port 6379\n"
               "dir ../data\n"
               "dbfilename \"dump.rdb\"\n"
               "appenddirname \"appendonlydir\"\n"
               "logfile ../log/redis.log\n"
               "requirepass Req-Pw-41d7\n"
               "masterauth Master-Pw-9e0\n"
               "masteruser Replica-Usr-x\n"
               "user cache on >Acl-Pw-77b2 ~cache:* +@read\n"
               "aclfile users.acl\n"
               "tls-cert-file ../tls/redis.crt\n"
               "tls-key-file ../tls/redis.key\n"
               "tls-key-file-pass Tls-Pass-8d\n"
               "maxmemory 4gb\n"
               "maxmemory-policy allkeys-lru\n"
               "appendonly yes\n");
    write_file(root / "etc/sentinel.conf",
               "port 26379\n"
               "sentinel monitor cache 10.0.0.7 6379 2\n"
               "sentinel auth-pass cache Sentinel-Pw-3f\n"
               "sentinel down-after-milliseconds cache 5000\n");
  }
};

TEST_F(RedisProfiles, RecordsItemsAndLinks) {
  const json doc = document();
  std::map<std::string, json> by_id;
  std::vector<json> profiles;
  std::string redis_id;
  for (const json& a : doc["artifacts"]) {
    by_id[a["id"]] = a;
    if (a["type"] == "PROFILES") profiles.push_back(a);
    if (a["metadataType"] == "DATABASE_REDIS") redis_id = a["id"];
  }
  ASSERT_FALSE(redis_id.empty()) << doc.dump(1);
  ASSERT_EQ(profiles.size(), 2u);
  std::map<std::string, json> profile_by_name;
  for (const json& p : profiles) {
    profile_by_name[p["name"]] = p;
    EXPECT_EQ(p["foundBy"], "redis_scan_rule.json");
    EXPECT_EQ(p["metadataType"], "DATABASE_REDIS_PROFILES");
  }
  ASSERT_EQ(profile_by_name.count("redis.conf"), 1u);
  ASSERT_EQ(profile_by_name.count("sentinel.conf"), 1u);

  std::map<std::string, std::string> values;  // key -> value of redis.conf's items
  for (const json& item : profile_by_name["redis.conf"]["metadata"]["migrationConfigs"])
    values[item["key"]] = item["value"];
  EXPECT_EQ(values["port"], "6379");
  EXPECT_EQ(values["dir"], "../data");
  EXPECT_EQ(values["maxmemory"], "4gb");
  for (const char* key : {"requirepass", "masterauth", "masteruser", "user", "tls-key-file-pass"})
    EXPECT_EQ(values[key], "******") << key;
  bool monitor = false;
  for (const json& item : profile_by_name["sentinel.conf"]["metadata"]["migrationConfigs"])
    if (item["key"] == "sentinel monitor") monitor = item["value"] == "cache 10.0.0.7 6379 2";
  EXPECT_TRUE(monitor);

  // Every configuration file hangs from the Redis installation.
  std::size_t linked = 0;
  for (const json& r : doc["artifactRelationships"]) {
    if (r["type"] != "CONTAINED_BY") continue;
    const auto child = by_id.find(r["childId"].get<std::string>());
    if (child == by_id.end() || child->second["type"] != "PROFILES") continue;
    EXPECT_EQ(r["parentId"], redis_id);
    ++linked;
  }
  EXPECT_EQ(linked, 2u);

  // The settings' folders and files.
  std::multiset<std::string> data;
  std::multiset<std::string> configuration;
  for (const auto& [id, a] : by_id) {
    if (a["type"] == "PROFILE_DATA") data.insert(a["name"].get<std::string>());
    if (a["type"] == "PROFILE_CONFIGURATION") configuration.insert(a["name"].get<std::string>());
  }
  EXPECT_EQ(data, (std::multiset<std::string>{"data", "dump.rdb", "appendonlydir", "redis.log"}));
  EXPECT_EQ(configuration, (std::multiset<std::string>{"users.acl", "redis.crt", "redis.key"}));
}

TEST_F(RedisProfiles, MaskedCopies) {
  const fs::path copies = report_folder() / "source/profiles/database/redis";
  for (const char* name : {"redis.conf", "sentinel.conf"}) {
    ASSERT_TRUE(fs::exists(copies / name)) << name;
    EXPECT_EQ(mode_of(copies / name), 0400u) << name;
  }
  const std::vector<std::string> lines = split_lines(read_file(copies / "redis.conf"));
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines[1], "# requirepass ******");
  EXPECT_EQ(lines[9], "requirepass ******");
  EXPECT_EQ(lines[12], "user ******");
  EXPECT_EQ(lines[18], "maxmemory-policy allkeys-lru");
  EXPECT_EQ(split_lines(read_file(copies / "sentinel.conf"))[2], "sentinel auth-pass ******");
}

TEST_F(RedisProfiles, NoPlantedSecretAnywhereTheScanWrites) {
  const fs::path folder = report_folder();
  ASSERT_FALSE(folder.empty());
  ASSERT_TRUE(fs::exists(folder.string() + ".zip"));
  const std::vector<WrittenText> texts = texts_a_scan_wrote(folder, *package, *run_);
  std::size_t copies = 0;  // in the folder and in the zip
  std::size_t logs = 0;
  for (const auto& [where, text] : texts) {
    if (where.find("source/profiles/database/redis/") != std::string::npos) ++copies;
    if (where.starts_with((package->scanner_dir() / "logs").string())) ++logs;
  }
  EXPECT_EQ(copies, 4u);
  EXPECT_GE(logs, 1u);
  for (const auto& [where, text] : texts)
    for (const std::string& secret : SECRETS)
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << where;
}

}  // namespace
}  // namespace kavrin::test
