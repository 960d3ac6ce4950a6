// The Redis configuration scanner over install folders written at test time:
// directives and sentinel lines, the shipped rules and small ones per case,
// masking of copies and items, copy names, the records of named paths, and
// files that must be skipped without stopping the scan.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "collector/profile/profile_files.h"
#include "collector/profile/redis_scan_rule_matcher.h"
#include "collector/profile/rule_engine_context.h"
#include "collector/profile/scan_rule.h"
#include "format/kavrin_json/exception_infos.h"
#include "profile_test_support.h"
#include "test_support.h"

namespace kavrin {
namespace {

namespace fs = std::filesystem;
using test::all_text_below;
using test::evidence_of;
using test::items;
using test::mode_of;
using test::named;
using test::of_type;
using test::profile_of;
using test::read_file;
using test::ScratchDir;

// Everything a finding shows: names, items, evidence paths.
std::string record_text(const Findings& f) {
  // Text fields of the findings joined into one string, used both to search for leaked secrets and
  // as the message of failed assertions. Name and finder come from each component, while the copy
  // path and the items exist only where the metadata variant holds a Profile; get_if gives null
  // for the others. Row numbers are left out.
  std::string text;
  for (const Component& c : f.artifacts) {
    text += c.name + "\n" + c.found_by + "\n";
    if (const Profile* p = std::get_if<Profile>(&c.metadata)) {
      text += p->modify_path + "\n";
      for (const MigrationConfig& m : p->migration_configs) text += m.rule_id + " " + m.key + " " + m.value + "\n";
    }
  }
  for (const File& file : f.files) text += file.location.path + "\n";
  return text;
}


// A rule object as the rule file holds it.
std::string rule(const std::string& id, const std::string& code, const std::string& file_name,
                 const std::string& pattern, bool masked = false) {
  // The arguments are pasted into the JSON as they are, without escaping. An id or pattern with a
  // double quote would break the document, and a backslash in a regular expression would have to
  // arrive already doubled.
  return R"({"id": ")" + id + R"(", "handleType": ")" + code +
         R"(", "sourceTechnology": {"name": "Redis", "versionRange": "*"}, "mappingClass": null, "description": "",)"
         R"( "matchingRule": {"condition": "or", "options": [{"fileName": ")" +
         file_name + R"(", "pattern": ")" + pattern + R"(", "isDesensitized": )" + (masked ? "true" : "false") +
         R"(, "matchingType": "key"}]}})";
}

// The comma is put in front of each rule but the first, so the array has no trailing comma, which
// JSON forbids. No rules at all still gives a valid empty array.
std::string rule_file(const std::vector<std::string>& rules) {
  std::string text = "{\"rules\": [";
  for (std::size_t i = 0; i < rules.size(); ++i) text += (i ? ",\n" : "\n") + rules[i];
  return text + "\n]}\n";
}

// Three scratch folders keep the roles apart: install_ is what gets scanned, report_ receives the
// copies and the log, and rules_ holds rule files. Because the rules lie outside install_, a walk
// of the installation cannot take them for configuration files.
class RedisScanner : public ::testing::Test {
 protected:
  // The rule root and the collected exceptions are reached through free and static functions, so
  // they outlive a test. Both are set here, or else a count such as the single exception in
  // BadFilesAreSkippedAndTheScanGoesOn would depend on which tests ran before.
  void SetUp() override {
    set_scan_rule_root(KAVRIN_SOURCE_DIR);
    ExceptionInfos::reset();
  }
  // Puts the global state back, so that later tests in the same process see neither this rule root
  // nor exceptions left by a scan.
  void TearDown() override {
    set_scan_rule_root({});
    ExceptionInfos::reset();
  }

  fs::path shipped_rules() const { return scan_rule_folder() / "redis_scan_rule.json"; }
  // The file name is fixed, so a test has one rule set of its own at a time, and the returned path
  // is what scan() takes.
  fs::path own_rules(const std::vector<std::string>& rules) const {
    return rules_.write("redis_rules.json", rule_file(rules));
  }
  // Builds a new scanner per call, so two scans of one test share nothing but the report folder on
  // disk. An empty install_dir must stay an empty string: adding the slash to it would give "/",
  // the root of the file system. Paths in extra are the package's configuration paths.
  Findings scan(const fs::path& rule_path, const fs::path& install_dir, const std::vector<std::string>& extra = {}) {
    RedisScanRuleMatcher scanner;
    scanner.set_package_config_paths(extra);
    return scanner.scan_profile(CategoryEnum::MIDDLEWARE, ComponentMetadataTypeEnum::DATABASE_REDIS_PROFILES,
                                rule_path, install_dir.empty() ? std::string() : install_dir.string() + "/",
                                report_.path().string());
  }
  fs::path copy_folder() const { return report_.path() / "source/profiles/database/redis"; }
  std::vector<std::string> copy_lines(const std::string& name) const {
    return test::split_lines(read_file(copy_folder() / name));
  }

  // These are initialized in the order of declaration and destroyed in reverse. log_ is built from
  // report_.path() and so has to stay below report_; it is also gone before the folder it was
  // given.
  ScratchDir install_{"kavrin_redis"};
  ScratchDir report_{"kavrin_report"};
  ScratchDir rules_{"kavrin_rules"};
  test::LogCapture log_{report_.path() / "logs"};
};

// Runs the shipped rules over a whole installation and follows each secret through items, copies
// and log. The input has a different password text per place, so a failure at the end tells which
// one got through.
TEST_F(RedisScanner, ServerAndSentinelFilesWithTheShippedRules) {
  // The configuration says "dir ../data", relative to conf/, so this folder is where dump.rdb and
  // appendonlydir have to be found. The evidence path below is compared with this plain path,
  // without the "..".
  const fs::path data = install_.mkdir("data");
  install_.write("data/dump.rdb", "REDIS0011");
  install_.mkdir("data/appendonlydir");
  install_.write("logs/redis.log", "started\n");
  install_.write("tls/redis.crt", "cert\n");
  install_.write("tls/redis.key", "key\n");
  install_.write("conf/extra.conf", "maxclients 100\n");
  install_.write("conf/users.acl", "user admin on #4f8e0a1d ~* +@all\n");
  // The position of each line matters: the table below expects row numbers counted from 1, and the
  // copy is indexed from 0. Inserting a line here shifts both. For example "requirepass Req-Pw-3"
  // is row 14 and copy[13].
  const fs::path conf = install_.write(
      "conf/redis.conf",
      "# Redis configuration\n"
      "# the password is Comment-Pw-1 for now\n"
      "# requirepass Old-Pw-2\n"
      "   bind    127.0.0.1   -::1   \n"
      "port 6379\n"
      "tls-port 6380\n"
      "daemonize\n"
      "dir ../data\n"
      "dbfilename \"dump.rdb\"\n"
      "appendonly yes\n"
      "appendfilename \"appendonly.aof\"\n"
      "appenddirname \"appendonlydir\"\n"
      "logfile " + (install_.path() / "logs/redis.log").string() + "\n"
      "requirepass Req-Pw-3\n"
      "masterauth Master-Pw-4\n"
      "masteruser replicator\n"
      "user alice on >Alice-Pw-5 ~cache:* +get\n"
      "aclfile users.acl\n"
      "tls-cert-file ../tls/redis.crt\n"
      "tls-key-file ../tls/redis.key\n"
      "tls-key-file-pass Key-Pw-6\n"
      "maxmemory 2gb\n"
      "maxmemory-policy allkeys-lru\n"
      "save 3600 1 300 100\n"
      "replicaof 10.0.0.5 6379\n"
      "include extra.conf\n"
      "cluster-enabled no\n");
  install_.write("conf/sentinel.conf",
                 "port 26379\n"
                 "sentinel monitor mymaster 127.0.0.1 6379 2\n"
                 "sentinel auth-pass mymaster Sentinel-Pw-7\n"
                 "sentinel down-after-milliseconds mymaster 5000\n"
                 "sentinel myid 0123abcd\n"
                 "sentinel deny-scripts-reconfig\n"
                 "user default on nopass ~* &* +@all\n");
  // A text file beside the real ones that the shipped file patterns must not select. Its password
  // is in the list of secrets at the end, so reading it into a copy or an item would fail the
  // test.
  install_.write("conf/notes.txt", "requirepass Never-Read-8\n");

  const Findings f = scan(shipped_rules(), install_.path());
  const auto profiles = of_type(f, ComponentTypeEnum::PROFILES);
  // The size is asserted, not just expected, because the next lines index and dereference the
  // records. The printed text shows what was found instead.
  ASSERT_EQ(profiles.size(), 2u) << record_text(f);
  // Configuration file records come first, in walk order.
  EXPECT_EQ(profiles[0], &f.artifacts[0]);
  EXPECT_EQ(profiles[1], &f.artifacts[1]);
  const Component& redis = *named(f, ComponentTypeEnum::PROFILES, "redis.conf");
  EXPECT_EQ(redis.found_by, "redis_scan_rule.json");
  EXPECT_EQ(redis.category, CategoryEnum::MIDDLEWARE);
  EXPECT_EQ(redis.metadata_type, ComponentMetadataTypeEnum::DATABASE_REDIS_PROFILES);
  EXPECT_EQ(profile_of(redis).modify_path, (copy_folder() / "redis.conf").string());
  ASSERT_NE(evidence_of(f, redis), nullptr);
  EXPECT_EQ(evidence_of(f, redis)->location.path, conf.string());

  struct Expected {
    std::string key, rule_id, value;
    std::int64_t row;
  };
  for (const Expected& e : std::vector<Expected>{
           {"bind", "REDIS_BIND", "127.0.0.1   -::1", 4},
           {"port", "REDIS_PORT", "6379", 5},
           {"tls-port", "REDIS_TLS_PORT", "6380", 6},
           {"dir", "REDIS_DIR", "../data", 8},
           {"dbfilename", "REDIS_DBFILENAME", "\"dump.rdb\"", 9},
           {"requirepass", "REDIS_REQUIREPASS", "******", 14},
           {"masterauth", "REDIS_MASTERAUTH", "******", 15},
           {"masteruser", "REDIS_MASTERUSER", "******", 16},
           {"user", "REDIS_ACL_USER", "******", 17},
           {"aclfile", "REDIS_ACLFILE", "users.acl", 18},
           {"tls-key-file-pass", "REDIS_TLS_KEY_FILE_PASS", "******", 21},
           {"maxmemory", "REDIS_MAXMEMORY", "2gb", 22},
           {"maxmemory-policy", "REDIS_MAXMEMORY_POLICY", "allkeys-lru", 23},
           {"save", "REDIS_SAVE", "3600 1 300 100", 24},
           {"replicaof", "REDIS_REPLICAOF", "10.0.0.5 6379", 25},
           {"include", "REDIS_INCLUDE", "extra.conf", 26},
           {"cluster-enabled", "REDIS_CLUSTER_ENABLED", "no", 27},
       }) {
    // Exactly one item per key also shows that the shipped patterns do not overlap. If the rule
    // for "port" selected "tls-port" as well, that directive would have two items, as two rules on
    // one directive do in RuleMaskingAndTheCopyLine.
    const auto found = items(redis, e.key);
    ASSERT_EQ(found.size(), 1u) << e.key;
    EXPECT_EQ(found[0]->rule_id, e.rule_id) << e.key;
    EXPECT_EQ(found[0]->value, e.value) << e.key;
    EXPECT_EQ(found[0]->row_num, e.row) << e.key;
  }
  // A directive without a value gives no item, yet its line stays in the copy, as copy[6] shows.
  EXPECT_TRUE(items(redis, "daemonize").empty());

  const Component& sentinel = *named(f, ComponentTypeEnum::PROFILES, "sentinel.conf");
  ASSERT_EQ(items(sentinel, "sentinel monitor").size(), 1u);
  EXPECT_EQ(items(sentinel, "sentinel monitor")[0]->value, "mymaster 127.0.0.1 6379 2");
  EXPECT_EQ(items(sentinel, "sentinel monitor")[0]->rule_id, "SENTINEL_MONITOR");
  // The value is hidden as a whole, the master's name included, while "sentinel monitor" above
  // shows the same name because it holds no secret.
  EXPECT_EQ(items(sentinel, "sentinel auth-pass")[0]->value, "******");
  EXPECT_EQ(items(sentinel, "sentinel down-after-milliseconds")[0]->value, "mymaster 5000");
  EXPECT_EQ(items(sentinel, "sentinel down-after-milliseconds")[0]->row_num, 4);
  EXPECT_EQ(items(sentinel, "port")[0]->value, "26379");

  const std::vector<std::string> copy = copy_lines("redis.conf");
  // The copy has one line per input line, comments included, so copy[n] is row n + 1. The number
  // is asserted because lines up to copy[20] are read below.
  ASSERT_EQ(copy.size(), 27u);
  EXPECT_EQ(copy[0], "# Redis configuration");
  // In a comment the text is cut from the end of the word "password", so " is Comment-Pw-1 for
  // now" goes altogether. A commented directive such as the next one keeps the blank after its
  // key.
  EXPECT_EQ(copy[1], "# the password******");
  EXPECT_EQ(copy[2], "# requirepass ******");
  EXPECT_EQ(copy[3], "bind 127.0.0.1   -::1");
  EXPECT_EQ(copy[6], "daemonize");
  EXPECT_EQ(copy[13], "requirepass ******");
  EXPECT_EQ(copy[14], "masterauth ******");
  // The shipped rule hides the whole ACL line. Under a rule that is not marked as masked, only the
  // passwords in it are replaced, see RuleMaskingAndTheCopyLine.
  EXPECT_EQ(copy[16], "user ******");
  EXPECT_EQ(copy[20], "tls-key-file-pass ******");
  EXPECT_EQ(copy_lines("sentinel.conf")[2], "sentinel auth-pass ******");
  EXPECT_EQ(copy_lines("sentinel.conf")[5], "sentinel deny-scripts-reconfig");
  // Copies are readable by their owner and writable by nobody, so a copy cannot be changed by
  // accident after the scan.
  EXPECT_EQ(mode_of(copy_folder() / "redis.conf"), 0400u);
  EXPECT_FALSE(fs::exists(copy_folder() / "notes.txt"));

  // Named paths: the working folder and what lives in it, the log, TLS
  // files, the included file and the ACL file.
  const Component* folder = named(f, ComponentTypeEnum::PROFILE_DATA, "data");
  ASSERT_NE(folder, nullptr) << record_text(f);
  // For a named path, found_by holds the directive that named it and not the rule file, as it does
  // for the configuration files.
  EXPECT_EQ(folder->found_by, "dir");
  ASSERT_NE(evidence_of(f, *folder), nullptr);
  EXPECT_EQ(evidence_of(f, *folder)->location.path, data.string());
  EXPECT_EQ(evidence_of(f, *folder)->file_metadata->type, FileMetadataEntryTypeEnum::DIRECTORY);
  ASSERT_NE(named(f, ComponentTypeEnum::PROFILE_DATA, "dump.rdb"), nullptr);
  EXPECT_EQ(evidence_of(f, *named(f, ComponentTypeEnum::PROFILE_DATA, "dump.rdb"))->location.path,
            (data / "dump.rdb").string());
  EXPECT_NE(named(f, ComponentTypeEnum::PROFILE_DATA, "appendonlydir"), nullptr);
  EXPECT_EQ(named(f, ComponentTypeEnum::PROFILE_DATA, "appendonly.aof"), nullptr);  // not there
  EXPECT_NE(named(f, ComponentTypeEnum::PROFILE_DATA, "redis.log"), nullptr);
  // These files are recorded with the one item that named them, but not copied, so their copy path
  // is empty. That matters for users.acl and redis.key, whose content is secret.
  for (const std::string name : {"redis.crt", "redis.key", "extra.conf", "users.acl"}) {
    const Component* c = named(f, ComponentTypeEnum::PROFILE_CONFIGURATION, name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_EQ(profile_of(*c).migration_configs.size(), 1u);
    EXPECT_TRUE(profile_of(*c).modify_path.empty());
  }
  EXPECT_EQ(named(f, ComponentTypeEnum::PROFILE_CONFIGURATION, "redis.crt")->found_by, "tls-cert-file");
  // Two configuration files, then data, dump.rdb, appendonlydir and redis.log, then the four files
  // of the loop above. Each of the ten records comes with one file entry and one relationship.
  EXPECT_EQ(f.artifacts.size(), 2u + 4u + 4u);
  EXPECT_EQ(f.files.size(), f.artifacts.size());
  EXPECT_EQ(f.relationships.size(), f.artifacts.size());

  // Text below the report folder covers the copies and the captured log, so a secret written to a
  // log message fails here too. "replicator" is in the list because the user name of masteruser is
  // masked like a password.
  const std::string shown = record_text(f) + all_text_below(report_.path());
  for (const char* secret : {"Comment-Pw-1", "Old-Pw-2", "Req-Pw-3", "Master-Pw-4", "replicator", "Alice-Pw-5",
                             "Key-Pw-6", "Sentinel-Pw-7", "Never-Read-8", "4f8e0a1d"})
    EXPECT_EQ(shown.find(secret), std::string::npos) << secret;
}

// Splits single lines without a scan. The key ends at the first blank or tab, and the rest is the
// value with its inner blanks kept. For "sentinel" the second word joins the key with one blank,
// so "sentinel   auth-pass  m  pw" gives "sentinel auth-pass" and "m  pw". The spelling of the key
// is not changed to lower case.
TEST_F(RedisScanner, DirectivesOfALine) {
  struct Case {
    std::string line;
    bool directive;
    std::string key, value;
  };
  for (const Case& c : std::vector<Case>{
           {"port 6379", true, "port", "6379"},
           {"save 900 1   300 10", true, "save", "900 1   300 10"},
           {"bind\t127.0.0.1 ::1", true, "bind", "127.0.0.1 ::1"},
           {"sentinel monitor mymaster 10.0.0.1 6379 2", true, "sentinel monitor", "mymaster 10.0.0.1 6379 2"},
           {"sentinel   auth-pass  m  pw", true, "sentinel auth-pass", "m  pw"},
           {"SENTINEL down-after-milliseconds m 5000", true, "SENTINEL down-after-milliseconds", "m 5000"},
           {"sentinel resolve-hostnames", false, "", ""},
           {"daemonize", false, "", ""},
           {"sentinel", false, "", ""},
           {"", false, "", ""},
           {"# port 6379", false, "", ""},
       }) {
    const auto d = RedisScanRuleMatcher::parse_directive(c.line);
    ASSERT_EQ(d.has_value(), c.directive) << c.line;
    // Where no directive is expected, key and value in the table are just fillers and there is
    // nothing to compare.
    if (!d) continue;
    EXPECT_EQ(d->first, c.key) << c.line;
    EXPECT_EQ(d->second, c.value) << c.line;
  }
}

// Covers the masking functions on their own: comments, values, ACL lines and the test of a key's
// name. They differ in what they keep, so a change to one should be checked against its own table.
TEST_F(RedisScanner, MaskingOfCommentsValuesAndAclLines) {
  struct Case {
    std::string in, out;
  };
  // The first key word found decides where a comment is cut: after "password" in the second case,
  // so the later "pwd is x" goes with it. A colon and its blank survive, as in "Password: ******",
  // but " is" and "=" do not. In ACL comments the passwords are replaced in place first-hand, and
  // a later "pwd=x" is still cut, giving "pwd******".
  for (const Case& c : std::vector<Case>{
           {"# nothing to hide here", "# nothing to hide here"},
           {"# default password is abc and pwd is x", "# default password******"},
           {"# it is mima abc", "# it is mima******"},
           {"# Password: Abc", "# Password: ******"},
           {"# the Password is Abc", "# the Password******"},
           {"#requirepass foobared", "#requirepass ******"},
           {"# masterauth <master-password>", "# masterauth ******"},
           {"# user worker +@list on >Worker-Pw ~jobs:*", "# user worker +@list on >****** ~jobs:*"},
           {"# user bob on >Bob-Pw ~* pwd=x", "# user bob on >****** ~* pwd******"},
           {"# sentinel auth-pass mymaster Pw", "# sentinel auth-pass ******"},
       })
    EXPECT_EQ(RedisScanRuleMatcher::desensitize_comment(c.in), c.out) << c.in;

  // In a value the "=" stays and everything behind it goes, so "&x=1" is lost along with the
  // password. In a URL only the part between "//" and "@" is replaced, which keeps the host and
  // port readable.
  for (const Case& c : std::vector<Case>{
           {"10.0.0.5 6379", "10.0.0.5 6379"},
           {"redis://host?password=abc&x=1", "redis://host?password=******"},
           {"x pwd=abc", "x pwd=******"},
           {"url redis://:Url-Pw@cache:6379", "url redis://******@cache:6379"},
       })
    EXPECT_EQ(RedisScanRuleMatcher::desensitize_value("replicaof", c.in), c.out) << c.in;

  // The sign in front of an ACL password is kept because it carries the meaning: ">" adds a
  // password, "<" removes one, "#" adds a hash and "!" removes one. Quotes around the word stay as
  // well, and a quote left open is closed in the output, so text after it cannot slip through.
  for (const Case& c : std::vector<Case>{
           {"default on nopass ~* &* +@all", "default on nopass ~* &* +@all"},
           {"alice on >p1 >p2 ~* +get", "alice on >****** >****** ~* +get"},
           {"bob on #5e884898da2804 !0a1b <old ~*", "bob on #****** !****** <****** ~*"},
           {"carol on \">pass word\" ~*", "carol on \">******\" ~*"},
           {"dave on \">unterminated", "dave on \">******\""},
       })
    EXPECT_EQ(RedisScanRuleMatcher::mask_acl_passwords(c.in), c.out) << c.in;

  // The comparison ignores case, and the sentinel keys count with both of their words. User names
  // for logging in to a master are secret too.
  for (const std::string key : {"requirepass", "MasterAuth", "sentinel auth-pass", "sentinel sentinel-pass",
                                "masteruser", "sentinel auth-user", "tls-client-key-file-pass", "password", "PWD"})
    EXPECT_TRUE(RedisScanRuleMatcher::is_secret_key(key)) << key;
  // "tls-key-file" names a path and must stay readable, although "tls-key-file-pass" is secret.
  // "user" is no secret key either, since its passwords are masked inside the value.
  for (const std::string key : {"port", "user", "dir", "sentinel monitor", "tls-key-file", "appendonly"})
    EXPECT_FALSE(RedisScanRuleMatcher::is_secret_key(key)) << key;
}

// What the rules decide about a directive's copy line and items.
TEST_F(RedisScanner, RuleMaskingAndTheCopyLine) {
  const std::string f = "redis.*";
  // Patterns are searched within the key, not matched against the whole of it: "replica-announce"
  // selects "replica-announce-ip" and "po" selects "port". Only R_PASS asks for masking; the other
  // secrets have to be hidden by their key or by the form of their value. "(?i)" is needed for the
  // capital in "Password".
  const fs::path rules = own_rules({rule("R_PASS", "000", f, "requirepass", true),
                                    rule("R_AUTH", "000", f, "masterauth"),
                                    rule("R_PASSWORD", "000", f, "(?i)password"),
                                    rule("R_URL", "000", f, "replica-announce"),
                                    rule("R_USER", "000", f, "user$"),
                                    rule("R_PORT", "000", f, "port"),
                                    rule("R_PORT_AGAIN", "000", f, "po"),
                                    rule("R_SAVE", "000", f, "save")});
  install_.write("redis.conf",
                 "requirepass Req-Pw-1\n"
                 "masterauth Auth-Pw-2\n"
                 "Password Pw-3\n"
                 "replica-announce-ip host?password=Pw-4\n"
                 "user alice on >Acl-Pw-5 ~*\n"
                 "\t  port     6379  \n"
                 "\n"
                 "save \"\"\n");
  const Findings found = scan(rules, install_.path());
  const Component* c = named(found, ComponentTypeEnum::PROFILES, "redis.conf");
  ASSERT_NE(c, nullptr);
  // The tab and blanks around "port     6379" are reduced to "port 6379", and the blank line is
  // kept, so rows in the copy still agree with the source.
  const std::vector<std::string> expected_copy = {"requirepass ******",
                                                  "masterauth ******",
                                                  "Password******",
                                                  "replica-announce-ip host?password=******",
                                                  "user alice on >****** ~*",
                                                  "port 6379",
                                                  "",
                                                  "save \"\""};
  EXPECT_EQ(copy_lines("redis.conf"), expected_copy);
  EXPECT_EQ(items(*c, "requirepass")[0]->value, "******");
  EXPECT_EQ(items(*c, "masterauth")[0]->value, "******");
  EXPECT_EQ(items(*c, "Password")[0]->value, "******");
  EXPECT_EQ(items(*c, "replica-announce-ip")[0]->value, "host?password=******");
  EXPECT_EQ(items(*c, "user")[0]->value, "alice on >****** ~*");
  // Two rules selecting one directive give two items on its line.
  const auto port = items(*c, "port");
  ASSERT_EQ(port.size(), 2u);
  EXPECT_EQ(port[0]->rule_id, "R_PORT");
  EXPECT_EQ(port[1]->rule_id, "R_PORT_AGAIN");
  // Both items carry row 6, the line of the directive in the source file.
  EXPECT_EQ(port[1]->row_num, 6);
  // A pair of quotes is a value and not a missing one, so "save" still gives an item, with its
  // quotes.
  EXPECT_EQ(items(*c, "save")[0]->value, "\"\"");
}

TEST_F(RedisScanner, RulesOfAFilePatternAndTheirReplacement) {
  // R_PORT appears twice under "redis.*". The later rule replaces the earlier one but keeps its
  // place, so the expected order is R_PORT, then R_BIND. Rules are grouped by file pattern in
  // order of first appearance, which makes four rules into two groups.
  const fs::path rules = own_rules({rule("R_PORT", "000", "redis.*", "port"),
                                    rule("R_BIND", "000", "redis.*", "bind"),
                                    rule("R_PORT", "000", "redis.*", "tls-port"),
                                    rule("S_PORT", "000", "sentinel.*", "port")});
  RedisScanRuleMatcher scanner;
  scanner.read_rules(rules);
  ASSERT_EQ(scanner.rules().size(), 2u);
  const auto& redis = scanner.rules()[0].rules;
  ASSERT_EQ(redis.size(), 2u);
  EXPECT_EQ(redis[0].id, "R_PORT");
  EXPECT_EQ(redis[0].pattern, "tls-port");  // replaced in its place
  EXPECT_EQ(redis[1].id, "R_BIND");
  EXPECT_EQ(scanner.rules()[1].file_name, "sentinel.*");

  install_.write("redis.conf", "port 1\ntls-port 2\nbind 0.0.0.0\n");
  // scan() reads the rules again with its own scanner, so this checks the effect of the
  // replacement and not just the stored list: "port 1" is no longer selected, "tls-port 2" is.
  const Findings found = scan(rules, install_.path());
  const Component* c = named(found, ComponentTypeEnum::PROFILES, "redis.conf");
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(items(*c, "port").empty());
  EXPECT_EQ(items(*c, "tls-port").size(), 1u);
}

// A second file pattern that selects nothing in a file drops what the first found.
TEST_F(RedisScanner, ALaterPatternWithoutItemsDropsTheFile) {
  // "re" selects redis.conf and rebel.conf, and both have a port. "redis" then selects redis.conf
  // again, finds nothing and drops it, while rebel.conf is untouched. sentinel.conf has one
  // pattern, and no port for it to find.
  const fs::path rules = own_rules({rule("R_PORT", "000", "re", "port"), rule("R_NONE", "000", "redis", "nothing"),
                                    rule("S_PORT", "000", "sentinel", "port")});
  install_.write("redis.conf", "port 6379\n");
  install_.write("rebel.conf", "port 6380\n");
  install_.write("sentinel.conf", "bind 127.0.0.1\n");
  const Findings found = scan(rules, install_.path());
  const auto profiles = of_type(found, ComponentTypeEnum::PROFILES);
  ASSERT_EQ(profiles.size(), 1u) << record_text(found);
  EXPECT_EQ(profiles[0]->name, "rebel.conf");
  EXPECT_FALSE(fs::exists(copy_folder() / "redis.conf"));
  EXPECT_FALSE(fs::exists(copy_folder() / "sentinel.conf"));
}

// Copies of different files may share a name but must not replace each other. The first half tests
// names across scans, the second names within one scan.
TEST_F(RedisScanner, CopyNamesCountAndNeverOverwrite) {
  const fs::path rules = own_rules({rule("R_PORT", "000", "redis", "port")});
  for (const char* folder : {"a", "b", "c"}) install_.write(std::string(folder) + "/redis.conf", "port 1\n");
  // Three installations, one report folder.
  for (const char* folder : {"a", "b", "c"}) scan(rules, install_.path() / folder);
  // Each scan has a new scanner, so only the files already in the report folder can tell it that
  // redis.conf and redis_1.conf are taken.
  for (const char* name : {"redis.conf", "redis_1.conf", "redis_2.conf"})
    EXPECT_TRUE(fs::exists(copy_folder() / name)) << name;

  // One scan giving out names that its own files or the folder already hold:
  // a counted copy, a folder in the way, and a name this scan gave out before.
  ScratchDir other("kavrin_redis2");
  // Each folder holds one file and at most one sub-folder, so the order of the walk is fixed and
  // the expected names can be listed in order. The port numbers tell the files apart once they are
  // copied.
  other.write("redis", "port 1\n");
  other.write("x/redis.conf", "port 2\n");
  other.write("x/y/redis_5.conf", "port 3\n");
  other.write("x/y/z/redis.conf", "port 4\n");
  other.write("x/y/z/w/redis_6.conf", "port 5\n");
  test::write_file(copy_folder() / "redis_4.conf", "taken\n");
  // A folder blocks a name just as a file does, so neither x/redis.conf nor x/y/redis_5.conf may
  // be copied to redis_5.conf.
  fs::create_directory(copy_folder() / "redis_5.conf");
  const Findings found = scan(rules, other.path());
  std::vector<std::string> copies;
  for (const Component* c : of_type(found, ComponentTypeEnum::PROFILES))
    copies.push_back(fs::path(profile_of(*c).modify_path).filename().string());
  // The whole name decides a clash: "redis_4" is free although redis_4.conf exists. x/redis.conf
  // gets redis_6.conf, past the file 4 and the folder 5. The last source is itself called
  // redis_6.conf, a name this scan has just given out, so it becomes redis_6_1.conf.
  const std::vector<std::string> expected = {"redis_4", "redis_6.conf", "redis_5_1.conf", "redis_7.conf",
                                             "redis_6_1.conf"};
  EXPECT_EQ(copies, expected);
  // The file that was there before the scan keeps its content; the lines below check that each
  // copy holds its own source.
  EXPECT_EQ(read_file(copy_folder() / "redis_4.conf"), "taken\n");
  EXPECT_EQ(read_file(copy_folder() / "redis_4"), "port 1\n");
  EXPECT_EQ(read_file(copy_folder() / "redis_6.conf"), "port 2\n");
  EXPECT_EQ(read_file(copy_folder() / "redis_6_1.conf"), "port 5\n");
}

TEST_F(RedisScanner, NamedPathsAreResolvedAndCheckedBeforeTheyAreRecorded) {
  // In this test the rules with "011" and "010" lead to PROFILE_DATA records and those with "101"
  // to PROFILE_CONFIGURATION. The last rule is masked, so its path must not turn up as a record.
  const fs::path rules = own_rules({rule("R_DIR", "011", "redis", "dir"), rule("R_DB", "010", "redis", "dbfilename"),
                                    rule("R_LOG", "010", "redis", "logfile"),
                                    rule("R_TLS", "101", "redis", "tls-cert-file"),
                                    rule("R_PID", "110", "redis", "pidfile"),
                                    rule("R_SOCK", "001", "redis", "unixsocket"),
                                    rule("R_SECRET", "100", "redis", "include", true)});
  install_.write("etc/dump.rdb", "REDIS");
  install_.write("etc/redis.pid", "1\n");
  install_.write("etc/included.conf", "port 1\n");
  // Opening a FIFO for reading blocks until somebody writes to it, so a scan that opened this one
  // would hang. The path must be refused by its file type.
  ASSERT_EQ(::mkfifo((install_.path() / "etc/redis.fifo").c_str(), 0600), 0);
  install_.write("loop/file", "x\n");
  // The link points back to its own folder. A walk that followed it would meet loop/self/self and
  // so on, yet the folder itself is to be recorded.
  fs::create_directory_symlink(".", install_.path() / "loop/self");
  // Relative paths start at etc/, the folder of this file. The lines mix good paths with an empty
  // value, a FIFO, a device and a missing file, and the bad ones must not stop those after them.
  install_.write("etc/redis.conf",
                 "dir ./\n"
                 "dbfilename \"dump.rdb\"\n"
                 "logfile \"\"\n"
                 "logfile 'redis.fifo'\n"
                 "tls-cert-file /dev/null\n"
                 "tls-cert-file ../loop\n"
                 "pidfile redis.pid\n"
                 "unixsocket redis.pid\n"
                 "include included.conf\n"
                 "logfile missing.log\n");
  const Findings found = scan(rules, install_.path());
  const Component* etc = named(found, ComponentTypeEnum::PROFILE_DATA, "etc");
  ASSERT_NE(etc, nullptr) << record_text(found);
  // The path keeps the trailing slash that comes from "./", and the record is still named "etc"
  // rather than getting an empty name.
  EXPECT_EQ(evidence_of(found, *etc)->location.path, (install_.path() / "etc").string() + "/");
  EXPECT_NE(named(found, ComponentTypeEnum::PROFILE_DATA, "dump.rdb"), nullptr);
  const Component* loop = named(found, ComponentTypeEnum::PROFILE_CONFIGURATION, "loop");
  ASSERT_NE(loop, nullptr);
  EXPECT_EQ(evidence_of(found, *loop)->file_metadata->type, FileMetadataEntryTypeEnum::DIRECTORY);
  // "110" is a path without a handler, "001" no path at all.
  EXPECT_EQ(named(found, ComponentTypeEnum::PROFILE_CONFIGURATION, "redis.pid"), nullptr);
  EXPECT_EQ(named(found, ComponentTypeEnum::PROFILE_DATA, "redis.pid"), nullptr);
  EXPECT_EQ(named(found, ComponentTypeEnum::PROFILE_CONFIGURATION, "included.conf"), nullptr);  // masked value
  EXPECT_EQ(named(found, ComponentTypeEnum::PROFILE_DATA, "redis.fifo"), nullptr);
  EXPECT_EQ(named(found, ComponentTypeEnum::PROFILE_CONFIGURATION, "null"), nullptr);
  EXPECT_EQ(named(found, ComponentTypeEnum::PROFILE_DATA, "missing.log"), nullptr);
  // The configuration file itself, then etc, dump.rdb and loop.
  EXPECT_EQ(found.artifacts.size(), 1u + 3u) << record_text(found);
  // Paths that exist but are neither a file nor a folder leave a message with the path and the
  // directive that named it.
  EXPECT_TRUE(log_.contains("redis.fifo, named by logfile in"));
  EXPECT_TRUE(log_.contains("/dev/null, named by tls-cert-file in"));
}

// The data files of the server live in its working folder, wherever that is.
TEST_F(RedisScanner, DataFilesAreFoundInTheWorkingFolder) {
  // No rule selects "dir" here, and the working folder must still be honoured for the data files.
  const fs::path rules = own_rules({rule("R_DB", "010", "redis", "dbfilename"),
                                    rule("R_AOF", "010", "redis", "appenddirname"),
                                    rule("R_LOG", "010", "redis", "logfile")});
  const ScratchDir data("kavrin_redis_data");
  data.write("dump.rdb", "REDIS");
  data.mkdir("appendonlydir");
  // Same name as the real dump in the working folder. Resolving dbfilename against the folder of
  // the configuration file would record this one instead.
  install_.write("etc/dump.rdb", "a decoy beside the file\n");
  install_.write("etc/redis.log", "log\n");
  // "dir" stands last on purpose for the test: the data file names above it can be resolved only
  // once the whole file has been read. The relative log name is still looked up beside the
  // configuration file.
  install_.write("etc/redis.conf", "dbfilename dump.rdb\nappenddirname appendonlydir\nlogfile redis.log\ndir " +
                                       data.path().string() + "\n");
  // Top-level files are read before sub-folders.
  install_.write("redis.conf", "dbfilename dump.rdb\n");
  install_.write("dump.rdb", "no dir: beside the file\n");
  const Findings found = scan(rules, install_.path());
  std::vector<std::string> paths;
  for (const Component* c : of_type(found, ComponentTypeEnum::PROFILE_DATA))
    paths.push_back(evidence_of(found, *c)->location.path);
  // redis.conf at the top comes first and has no "dir", so its dump is the one beside it. The next
  // two lie in the folder named by "dir", and the log lies in etc/.
  const std::vector<std::string> expected = {(install_.path() / "dump.rdb").string(),
                                             (data.path() / "dump.rdb").string(),
                                             (data.path() / "appendonlydir").string(),
                                             (install_.path() / "etc/redis.log").string()};
  EXPECT_EQ(paths, expected);
}

TEST_F(RedisScanner, BadFilesAreSkippedAndTheScanGoesOn) {
  const fs::path rules = own_rules({rule("R_PORT", "000", "redis", "port")});
  install_.write("a/redis-latin1.conf", "port 6379\n# caf\xe9\n");
  // The length is given because the text holds a NUL byte, at which a plain C string would end.
  // The eleven bytes are "port ", three stray ones, a blank, "1" and the newline.
  install_.write("a/redis-binary.conf", std::string("port \0\xff\xfe 1\n", 11));
  {
    const fs::path big = install_.path() / "a/redis-huge.conf";
    const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // Extends the empty file to one byte over the bound without writing the content, so the test
    // stays quick however large the bound is.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(MAX_PROFILE_FILE_SIZE) + 1), 0);
    ::close(fd);
  }
  // Neither the FIFO nor the link to /dev/zero may be read: the first would block and the second
  // has no end. They match the file pattern, so the type of the file has to rule them out.
  ASSERT_EQ(::mkfifo((install_.path() / "a/redis-fifo.conf").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", install_.path() / "a/redis-dev.conf");
  install_.write("b/redis.conf", "port 6380\n");
  const Findings found = scan(rules, install_.path());
  const auto profiles = of_type(found, ComponentTypeEnum::PROFILES);
  std::vector<std::string> names;
  for (const auto* profile : profiles) names.push_back(profile->name);
  // The order of entries within a folder is up to the file system, so the names are sorted before
  // they are compared.
  std::sort(names.begin(), names.end());
  // Stray bytes are dropped, the files kept; only the one over the bound is skipped.
  EXPECT_EQ(names, (std::vector<std::string>{"redis-binary.conf", "redis-latin1.conf", "redis.conf"}))
      << record_text(found);
  for (const char* name : {"redis-latin1.conf", "redis-binary.conf"})
    EXPECT_TRUE(log_.contains("The configuration file " + (install_.path() / "a" / name).string() +
                              " holds bytes that are not UTF-8; they are dropped."))
        << name;
  EXPECT_TRUE(log_.contains("Skipped the Redis configuration file " +
                            (install_.path() / "a/redis-huge.conf").string()));
  EXPECT_TRUE(log_.contains("larger than"));
  // Just the oversized file counts as an exception. Dropped bytes are logged, but the file is
  // still used.
  EXPECT_EQ(ExceptionInfos::get_exception_infos().size(), 1u);
}

TEST_F(RedisScanner, BrokenRuleFilesEndTheScanBeforeAnyCopy) {
  install_.write("redis.conf", "port 6379\n");
  // One broken input per stage: a bad directive pattern, a bad file pattern, an object where the
  // array belongs, a rule with no options, and text that is not JSON. The folder holds a valid
  // redis.conf, so a scan that got past the rules could leave a copy.
  for (const std::string& text :
       {rule_file({rule("R_BAD", "000", "redis", "por(t")}), rule_file({rule("R_BAD", "000", "redis[", "port")}),
        std::string("{\"rules\": {}}"),
        std::string("{\"rules\": [{\"id\": \"X\", \"matchingRule\": {\"options\": []}}]}"),
        std::string("not json")}) {
    const fs::path path = rules_.write("broken.json", text);
    EXPECT_ANY_THROW(scan(path, install_.path())) << text;
    EXPECT_FALSE(fs::exists(copy_folder())) << text;
  }
}

// Copies that cannot be written end the installation's scan; the caller logs it.
TEST_F(RedisScanner, ACopyThatCannotBeWrittenEndsTheScan) {
  install_.write("redis.conf", "port 6379\n");
  // A plain file in place of the folder makes the write fail for root as well, which removing
  // permissions would not.
  test::write_file(copy_folder(), "a file where the copy folder belongs\n");
  EXPECT_ANY_THROW(scan(shipped_rules(), install_.path()));
}

// An installation under a system prefix has no folder of its own to walk:
// only the configuration paths of its package are read.
TEST_F(RedisScanner, PackageConfigurationPathsWithoutAnInstallFolder) {
  install_.write("etc/redis/redis.conf", "port 6379\n");
  install_.write("etc/redis/sentinel.conf", "port 26379\n");
  install_.write("etc/redis-extra.conf", "port 6390\n");
  install_.write("usr/bin/redis.conf", "port 1\n");  // would only be found by walking the prefix
  // The empty install folder is passed on as an empty string, so nothing is walked except the two
  // paths given here, one a folder and one a single file.
  const Findings found = scan(shipped_rules(), "",
                              {(install_.path() / "etc/redis").string(),
                               (install_.path() / "etc/redis-extra.conf").string()});
  std::vector<std::string> names;
  for (const Component* c : of_type(found, ComponentTypeEnum::PROFILES)) names.push_back(c->name);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[2], "redis-extra.conf");  // the folder's files come in listing order
  // Only the first two names are sorted, as they come from one folder listing. The third has its
  // place from the order of the given paths.
  std::sort(names.begin(), names.begin() + 2);
  const std::vector<std::string> expected = {"redis.conf", "sentinel.conf", "redis-extra.conf"};
  EXPECT_EQ(names, expected);
}

// The installation road picks this scanner and the shipped rule list names its rules.
TEST_F(RedisScanner, RunThroughTheRuleEngine) {
  install_.write("redis.conf", "port 6379\nrequirepass Engine-Pw\n");
  // Takes the strategy from the metadata type instead of building the scanner directly. The rule
  // file name in found_by then shows that the engine chose the Redis rules by itself.
  RuleEngineContext engine(load_strategy(ComponentMetadataTypeEnum::DATABASE_REDIS_PROFILES));
  const Findings found =
      engine.execute_rule(CategoryEnum::MIDDLEWARE, ComponentMetadataTypeEnum::DATABASE_REDIS_PROFILES,
                          install_.path().string() + "/", report_.path().string());
  ASSERT_EQ(found.artifacts.size(), 1u);
  EXPECT_EQ(found.artifacts[0].found_by, "redis_scan_rule.json");
  EXPECT_EQ(items(found.artifacts[0], "requirepass")[0]->value, "******");
}

// Debian's own file, where this machine has the package (scripts/deps.sh installs it).
TEST_F(RedisScanner, DebianConfigurationFile) {
  const fs::path conf = "/etc/redis/redis.conf";
  std::string error;
  // Skips the test when the package is absent or the file cannot be read by this user; both are
  // properties of the machine, not failures of the scanner.
  if (!read_text(conf, error)) GTEST_SKIP() << conf << ": " << error;
  const Findings found = scan(shipped_rules(), "", {conf.string()});
  const Component* c = named(found, ComponentTypeEnum::PROFILES, "redis.conf");
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(items(*c, "port").size(), 1u);
  EXPECT_EQ(items(*c, "port")[0]->value, "6379");
  ASSERT_EQ(items(*c, "dir").size(), 1u);
  EXPECT_EQ(items(*c, "dir")[0]->value, "/var/lib/redis");
  ASSERT_EQ(items(*c, "logfile").size(), 1u);
  // The working folder is checked only where it exists, since the configuration file can be
  // present without it. The record takes its name from the last part of the path, hence "redis".
  if (fs::is_directory("/var/lib/redis")) {
    const Component* data = named(found, ComponentTypeEnum::PROFILE_DATA, "redis");
    ASSERT_NE(data, nullptr) << record_text(found);
    EXPECT_EQ(data->found_by, "dir");
    EXPECT_EQ(evidence_of(found, *data)->location.path, "/var/lib/redis");
  }
  // The copy keeps every line of the file.
  EXPECT_EQ(copy_lines("redis.conf").size(), test::split_lines(read_file(conf)).size());
}

}  // namespace
}  // namespace kavrin
