// The MySQL/MariaDB option-file scanner over installations written at test
// time: the option-file reader, the default option files learned from a
// fixture "mysqld" on PATH, included files, items, masked copies, records of
// named paths, and the files and settings it must survive.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/process_runner.h"
#include "collector/profile/mysql_scan_rule_matcher.h"
#include "collector/profile/profile_files.h"
#include "collector/profile/rule_engine_context.h"
#include "collector/profile/scan_rule.h"
#include "format/kavrin_json/exception_infos.h"
#include "profile_test_support.h"
#include "test_support.h"

namespace kavrin {
namespace {

namespace fs = std::filesystem;
using test::EnvGuard;
using test::LogCapture;
using test::read_file;
using test::ScratchDir;

using test::all_text_below;
using test::evidence_of;
using test::item;
using test::of_type;
using test::profile_of;

// A help text as mysqld prints it, naming the given option files.
std::string help_script(const std::string& files, int status = 0) {
  return "#!/bin/sh\n"
         "[ \"$1\" = --verbose ] && [ \"$2\" = --help ] || exit 3\n"
         "echo 'mysqld  Ver 8.0.36 for Linux on aarch64 (MySQL Community Server - GPL)'\n"
         "echo 'Starts the MySQL database server.'\n"
         "echo\n"
         "echo 'Default options are read from the following files in the given order:'\n"
         "echo '" + files + " '\n"
         "echo 'The following groups are read: mysqld server mysqld-8.0'\n"
         "exit " + std::to_string(status) + "\n";
}

class MySQLScanner : public ::testing::Test {
 protected:
  void SetUp() override {
    set_scan_rule_root(KAVRIN_SOURCE_DIR);
    bin_.write("mysqld", help_script("/nonexistent/my.cnf"), fs::perms(0755));
  }
  void TearDown() override {
    set_scan_rule_root({});
    set_command_time_limit(std::chrono::milliseconds(0));
  }

  // The fixture mysqld (and nothing else) on the search path.
  void help_names(const std::string& files, int status = 0) {
    bin_.write("mysqld", help_script(files, status), fs::perms(0755));
  }
  fs::path shipped_rules() const { return fs::path(KAVRIN_SOURCE_DIR) / "resources/kavrin_scan_rule/mysql_scan_rule.json"; }
  fs::path own_rules(const std::string& json) const { return rules_.write("mysql_rules.json", json); }

  Findings scan(const fs::path& install, const fs::path& rules = {}) {
    MySQLScanRuleMatcher scanner;
    return scanner.scan_profile(CategoryEnum::DATABASE, ComponentMetadataTypeEnum::DATABASE_MYSQL_PROFILES,
                                rules.empty() ? shipped_rules() : rules, install.empty() ? "" : install.string() + "/",
                                report_.path().string());
  }
  fs::path copies() const { return report_.path() / "source/profiles/database/mysql"; }

  ScratchDir bin_{"kavrin_bin"};
  ScratchDir home_{"kavrin_home"};
  ScratchDir etc_{"kavrin_etc"};
  ScratchDir install_{"kavrin_mysql"};
  ScratchDir data_{"kavrin_data"};
  ScratchDir report_{"kavrin_report"};
  ScratchDir rules_{"kavrin_rules"};
  ScratchDir logs_{"kavrin_logs"};
  EnvGuard path_{"PATH", bin_.path().string()};
  EnvGuard home_env_{"HOME", home_.path().string()};
};

TEST(MyCNFParser, SectionsLastOccurrencesLinesAndDirectives) {
  ScratchDir dir;
  const fs::path file = dir.write("my.cnf",
                                  "stray=1\n"                        // 1
                                  "# datadir=/commented\n"           // 2
                                  "[mysqld]\n"                       // 3
                                  "datadir = /var/lib/mysql\n"       // 4
                                  "skip-name-resolve\n"              // 5
                                  "; port=1\n"                       // 6
                                  "port=3306\n"                      // 7
                                  "\n"                               // 8
                                  "[ client ]\n"                     // 9
                                  "password = \"a#b\" # trailing\n"  // 10
                                  "!include /etc/extra.cnf\n"        // 11
                                  "!includedir  conf.d/\n"           // 12
                                  "[mysqld] # again\n"               // 13
                                  "port = 3307\n"                    // 14
                                  "sql_mode=STRICT=1 # strict\n");   // 15 (no line feed)
  MyCNFParser parser(file);
  std::string error;
  ASSERT_TRUE(parser.parse(error)) << error;
  const auto& sections = parser.get_config();
  ASSERT_EQ(sections.size(), 3u);
  EXPECT_EQ(sections[0].name, "");
  EXPECT_EQ(sections[1].name, "mysqld");
  EXPECT_EQ(sections[2].name, "client");
  ASSERT_EQ(sections[1].options.size(), 3u);
  EXPECT_EQ(sections[1].options[0].name, "datadir");
  EXPECT_EQ(sections[1].options[0].value, "/var/lib/mysql");
  EXPECT_EQ(sections[1].options[1].name, "port");
  EXPECT_EQ(sections[1].options[1].value, "3307");
  EXPECT_EQ(sections[1].options[2].value, "STRICT=1");
  ASSERT_EQ(sections[2].options.size(), 1u);
  EXPECT_EQ(sections[2].options[0].value, "\"a#b\"");
  EXPECT_EQ(parser.get_line_number("mysqld"), 13);
  EXPECT_EQ(parser.get_line_number("mysqld", std::string("port")), 14);
  EXPECT_EQ(parser.get_line_number("mysqld", std::string("datadir")), 4);
  EXPECT_EQ(parser.get_line_number("client"), 9);
  EXPECT_EQ(parser.get_line_number("client", std::string("password")), 10);
  EXPECT_EQ(parser.get_line_number("", std::string("stray")), 1);
  EXPECT_EQ(parser.get_line_number("mysqld", std::string("skip-name-resolve")), 0);
  EXPECT_EQ(parser.get_line_number("absent"), 0);
  ASSERT_EQ(parser.includes().size(), 2u);
  EXPECT_EQ(parser.includes()[0].directive, "!include");
  EXPECT_EQ(parser.includes()[0].path, "/etc/extra.cnf");
  EXPECT_EQ(parser.includes()[1].directive, "!includedir");
  EXPECT_EQ(parser.includes()[1].path, "conf.d/");
}

// A stray byte is dropped, not the file; a file over the bound is refused.
TEST(MyCNFParser, DropsStrayBytesAndRefusesTooLargeFiles) {
  ScratchDir dir;
  const fs::path latin1 = dir.write("bad.cnf", std::string("[mysqld]\ndatadir=/var/lib/caf\xe9\nport=3306\n"));
  std::string error;
  MyCNFParser parser(latin1);
  ASSERT_TRUE(parser.parse(error)) << error;
  ASSERT_EQ(parser.get_config().size(), 1u);
  ASSERT_EQ(parser.get_config()[0].options.size(), 2u);
  EXPECT_EQ(parser.get_config()[0].options[0].value, "/var/lib/caf");
  EXPECT_EQ(parser.get_config()[0].options[1].value, "3306");
  const fs::path huge = dir.write("huge.cnf", "[mysqld]\n");
  fs::resize_file(huge, 64u * 1024u * 1024u);  // sparse: cheap to make, too big to read
  EXPECT_FALSE(MyCNFParser(huge).parse(error));
  EXPECT_NE(error.find("larger than"), std::string::npos);
}

TEST(MySQLDefaultOptions, HelpOutputLines) {
  struct Case {
    std::vector<std::string> lines;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{"x", "Default options are read from the following files in the given order:",
        "/etc/my.cnf /etc/mysql/my.cnf /usr/etc/my.cnf ~/.my.cnf ", "more"},
       {"/etc/my.cnf", "/etc/mysql/my.cnf", "/usr/etc/my.cnf", "~/.my.cnf"}},
      {{"nothing", "to see"}, {}},
      // The first line equal to the one holding the words decides.
      {{"Default options", "/a.cnf", "Default options", "/b.cnf"}, {"/a.cnf"}},
  };
  for (const Case& c : cases) EXPECT_EQ(MySQLScanRuleMatcher::process_command_output(c.lines), c.expected);
  EXPECT_THROW(MySQLScanRuleMatcher::process_command_output({"x", "Default options are read from"}),
               std::runtime_error);
}

TEST_F(MySQLScanner, DefaultOptionFilesFromTheServerOrTheFallback) {
  LogCapture log(logs_.path());
  const std::string home_cnf = (home_.path() / ".my.cnf").string();
  help_names("/etc/my.cnf /etc/mysql/my.cnf /usr/local/mysql/etc/my.cnf ~/.my.cnf");
  EXPECT_EQ(MySQLScanRuleMatcher::get_default_options(),
            (std::vector<std::string>{"/etc/my.cnf", "/etc/mysql/my.cnf", "/usr/local/mysql/etc/my.cnf", home_cnf}));
  // ~/.my.cnf is expanded only in the last place.
  help_names("~/.my.cnf /etc/my.cnf");
  EXPECT_EQ(MySQLScanRuleMatcher::get_default_options(), (std::vector<std::string>{"~/.my.cnf", "/etc/my.cnf"}));

  const std::vector<std::string> fallback = {"/etc/my.cnf", "/etc/mysql/my.cnf", home_cnf};
  help_names("/only/this.cnf", 1);  // a failing server says nothing to trust
  EXPECT_EQ(MySQLScanRuleMatcher::get_default_options(), fallback);
  EXPECT_FALSE(log.contains("Failed to obtain the default MySQL configuration path."));

  const auto warnings = [&] {
    const std::string text = log.text();
    std::size_t count = 0;
    for (std::size_t at = text.find("Failed to obtain the default MySQL configuration path."); at != std::string::npos;
         at = text.find("Failed to obtain the default MySQL configuration path.", at + 1))
      ++count;
    return count;
  };
  // Output cut short right after the heading.
  bin_.write("mysqld", "#!/bin/sh\nprintf 'Default options are read from the following files'\n", fs::perms(0755));
  EXPECT_EQ(MySQLScanRuleMatcher::get_default_options(), fallback);
  EXPECT_TRUE(log.contains("Failed to obtain the default MySQL configuration path.no line follows"));
  EXPECT_EQ(warnings(), 1u);
  // A heading with nothing behind it names no file.
  bin_.write("mysqld", "#!/bin/sh\necho 'Default options are read from the following files'\n", fs::perms(0755));
  EXPECT_TRUE(MySQLScanRuleMatcher::get_default_options().empty());

  set_command_time_limit(std::chrono::milliseconds(300));
  bin_.write("mysqld", "#!/bin/sh\nexec /bin/sleep 30\n", fs::perms(0755));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(MySQLScanRuleMatcher::get_default_options(), fallback);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(warnings(), 2u);

  fs::remove(bin_.path() / "mysqld");
  EXPECT_EQ(MySQLScanRuleMatcher::get_default_options(), fallback);
  bin_.write("mysqld", "not runnable", fs::perms(0644));
  EXPECT_EQ(MySQLScanRuleMatcher::get_default_options(), fallback);
}

TEST_F(MySQLScanner, InstallationWithIncludesItemsCopiesAndRecords) {
  LogCapture log(logs_.path());
  data_.mkdir("mysql");
  data_.write("mysql/ibdata1", std::string(1000, 'x'));
  data_.mkdir("log");
  data_.write("log/error.log", "started\n");
  const std::string datadir = (data_.path() / "mysql").string();
  const fs::path my_cnf = etc_.write("my.cnf",
                                     "# main file; the root password is Cmt-Pw-11\n"
                                     "[mysqld]\n"
                                     "datadir=/old/place\n"
                                     "datadir = " + datadir + "\n"
                                     "log-error=" + (data_.path() / "log/error.log").string() + "\n"
                                     "log-bin=/var/log/mysql/mysql-bin\n"
                                     "tmpdir=/does/not/exist\n"
                                     "character-set-server=utf8mb4 # user chosen Trail-Pw-22\n"
                                     "!include extra.cnf\n"
                                     "!includedir " + (etc_.path() / "conf.d").string() + "\n"
                                     "[client]\n"
                                     "user=admin-Usr-33\n"
                                     "password=Cli-Pw-44\n"
                                     "; password: Semi-Pw-55\n");
  etc_.write("extra.cnf", "[mysqld]\nport=3307\n");
  // Read in name order; the folder includes itself, and other files are not option files.
  etc_.write("conf.d/b.cnf", "[mysqld]\nmax_connections=500\n!includedir " + (etc_.path() / "conf.d").string() + "\n");
  etc_.write("conf.d/a.cnf", "[mysqld]\nserver-id=7\n!include ../my.cnf\n");
  etc_.write("conf.d/notes.txt", "[mysqld]\nport=1\n");
  // The default option file also lies below the install folder: scanned once.
  install_.write("bin/mysqld", "#!/bin/sh\n");
  fs::create_symlink(my_cnf, install_.path() / "my.cnf");
  install_.write("support-files/sample.cnf", "[mysqld]\nsql_mode=STRICT_TRANS_TABLES\n");
  help_names(my_cnf.string() + " /nonexistent/etc/my.cnf ~/.my.cnf");
  home_.write(".my.cnf", "[client]\npassword = Home-Pw-66\n");

  const Findings f = scan(install_.path());
  const auto profiles = of_type(f, ComponentTypeEnum::PROFILES);
  std::vector<std::string> names;
  for (const Component* p : profiles) names.push_back(p->name);
  EXPECT_EQ(names, (std::vector<std::string>{"my.cnf", ".my.cnf", "extra.cnf", "a.cnf", "b.cnf", "sample.cnf"}));
  ASSERT_EQ(profiles.size(), 6u);

  const Component& main = *profiles[0];
  EXPECT_EQ(main.found_by, "mysql_scan_rule.json");
  EXPECT_EQ(main.category, CategoryEnum::DATABASE);
  EXPECT_EQ(main.metadata_type, ComponentMetadataTypeEnum::DATABASE_MYSQL_PROFILES);
  const MigrationConfig* dir = item(main, "mysqld.datadir");
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(dir->value, datadir);
  EXPECT_EQ(dir->row_num, 4);
  EXPECT_EQ(dir->rule_id, "MYSQL_DATADIR");
  EXPECT_EQ(item(main, "mysqld.character-set-server")->value, "utf8mb4");
  EXPECT_EQ(item(main, "mysqld.log-bin")->value, "/var/log/mysql/mysql-bin");
  EXPECT_EQ(item(main, "client.user")->value, "******");
  EXPECT_EQ(item(main, "client.password")->value, "******");
  EXPECT_EQ(item(main, "client.password")->row_num, 13);
  EXPECT_EQ(item(*profiles[1], "client.password")->value, "******");
  EXPECT_EQ(item(*profiles[3], "mysqld.server-id")->value, "7");
  EXPECT_EQ(item(*profiles[5], "mysqld.sql_mode")->value, "STRICT_TRANS_TABLES");
  const File* evidence = evidence_of(f, main);
  ASSERT_NE(evidence, nullptr);
  EXPECT_EQ(evidence->location.path, my_cnf.string());

  // The copy: same name, read-only, secrets gone, structure kept.
  EXPECT_EQ(profile_of(main).modify_path, (copies() / "my.cnf").string());
  const std::string copy = read_file(copies() / "my.cnf");
  EXPECT_EQ(test::mode_of(copies() / "my.cnf"), 0400u);
  EXPECT_NE(copy.find("# main file; the root password******\n"), std::string::npos) << copy;
  EXPECT_NE(copy.find("password=******\n"), std::string::npos) << copy;
  EXPECT_NE(copy.find("user=******\n"), std::string::npos) << copy;
  EXPECT_NE(copy.find("datadir = " + datadir + "\n"), std::string::npos);
  EXPECT_NE(copy.find("character-set-server=utf8mb4 # user******\n"), std::string::npos) << copy;
  EXPECT_TRUE(fs::exists(copies() / ".my.cnf"));

  // Named paths: the data folder and the error log as data records; a
  // missing folder is warned about; a binary log base name is no path record.
  std::vector<std::string> data;
  for (const Component* c : of_type(f, ComponentTypeEnum::PROFILE_DATA)) {
    data.push_back(c->name + ":" + c->found_by);
    const File* e = evidence_of(f, *c);
    ASSERT_NE(e, nullptr);
    if (c->name == "mysql") {
      EXPECT_EQ(e->file_metadata->type, FileMetadataEntryTypeEnum::DIRECTORY);
      EXPECT_GE(e->file_metadata->size, 1000);
    }
  }
  EXPECT_EQ(data, (std::vector<std::string>{"mysql:datadir", "error.log:log-error"}));
  EXPECT_TRUE(log.contains("The file /does/not/exist does not exists"));

  for (const char* secret : {"Cmt-Pw-11", "Trail-Pw-22", "admin-Usr-33", "Cli-Pw-44", "Semi-Pw-55", "Home-Pw-66"}) {
    EXPECT_EQ(all_text_below(report_.path()).find(secret), std::string::npos) << secret;
    EXPECT_FALSE(log.contains(secret)) << secret;
    for (const Component& c : f.artifacts) {
      if (const Profile* p = std::get_if<Profile>(&c.metadata)) {
        for (const MigrationConfig& m : p->migration_configs) EXPECT_EQ(m.value.find(secret), std::string::npos);
      }
    }
  }

  // A second installation in the same run reads the same default files: numbered copies.
  const Findings again = scan({});
  EXPECT_EQ(of_type(again, ComponentTypeEnum::PROFILES).size(), 5u);
  EXPECT_TRUE(fs::exists(copies() / "my1.cnf"));
  EXPECT_TRUE(fs::exists(copies() / ".my1.cnf"));
}

TEST_F(MySQLScanner, WithoutTheServerProgramTheFallbackFilesAreRead) {
  fs::remove(bin_.path() / "mysqld");
  home_.write(".my.cnf", "[client]\nport=3310\n");
  const Findings f = scan({});
  bool home_seen = false;
  for (const Component* p : of_type(f, ComponentTypeEnum::PROFILES)) {
    const File* e = evidence_of(f, *p);
    ASSERT_NE(e, nullptr);
    if (e->location.path == (home_.path() / ".my.cnf").string()) {
      home_seen = true;
      EXPECT_EQ(item(*p, "client.port")->value, "3310");
    } else {
      EXPECT_TRUE(e->location.path == "/etc/my.cnf" || e->location.path.starts_with("/etc/mysql/")) << e->location.path;
    }
  }
  EXPECT_TRUE(home_seen);
}

TEST_F(MySQLScanner, HostileFilesAndSettingsCostOnlyThemselves) {
  LogCapture log(logs_.path());
  install_.write("bin/mysqld", "#!/bin/sh\n");
  install_.write("etc/a-binary.cnf", std::string("[mysqld]\nport=\xff" "1\xfe\n"));
  const fs::path huge = install_.write("etc/b-huge.cnf", "[mysqld]\nport=1\n");
  fs::resize_file(huge, 30u * 1024u * 1024u);
  const bool root = ::geteuid() == 0;  // root reads any file
  if (!root) install_.write("etc/c-locked.cnf", "[mysqld]\nport=2\n", fs::perms::none);
  ASSERT_EQ(::mkfifo((install_.path() / "etc/d-fifo.cnf").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((data_.path() / "pipe").c_str(), 0644), 0);
  // A live socket, as a running server leaves it.
  const fs::path socket_path = data_.mkdir("run") / "mysqld.sock";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  install_.write("etc/e-good.cnf", "[mysqld]\n"
                                   "port=3306\n"
                                   "tmpdir=" + (data_.path() / "pipe").string() + "\n"
                                   "socket=" + socket_path.string() + "\n"
                                   "ssl-key=/dev/null\n");
  const Findings f = scan(install_.path());
  ::close(fd);
  const auto profiles = of_type(f, ComponentTypeEnum::PROFILES);
  ASSERT_EQ(profiles.size(), 2u);
  const auto named = [&](const std::string& name) {
    for (const auto* profile : profiles)
      if (profile->name == name) return profile;
    return decltype(profiles[0]){};
  };
  ASSERT_TRUE(named("a-binary.cnf") && named("e-good.cnf"));
  // The stray bytes are dropped, the file's settings kept.
  EXPECT_EQ(item(*named("a-binary.cnf"), "mysqld.port")->value, "1");
  EXPECT_EQ(item(*named("e-good.cnf"), "mysqld.port")->value, "3306");
  EXPECT_TRUE(log.contains("The configuration file " + (install_.path() / "etc/a-binary.cnf").string() +
                           " holds bytes that are not UTF-8; they are dropped."));
  EXPECT_TRUE(log.contains((install_.path() / "etc/b-huge.cnf").string() + ": larger than"));
  if (!root) {
    EXPECT_TRUE(log.contains((install_.path() / "etc/c-locked.cnf").string() + ": [Errno 13] Permission denied"));
  }
  // The FIFO and the device get no record and no read; the socket is recorded by its folder.
  EXPECT_TRUE(log.contains("The file " + (data_.path() / "pipe").string() + " is neither a regular file nor a folder"));
  EXPECT_TRUE(log.contains("The file /dev/null is neither a regular file nor a folder"));
  const auto data = of_type(f, ComponentTypeEnum::PROFILE_DATA);
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0]->name, "run");
  EXPECT_EQ(data[0]->found_by, "socket");
  EXPECT_FALSE(log.contains("Failed to get the check sum of the file: " + socket_path.string()));
  EXPECT_TRUE(of_type(f, ComponentTypeEnum::PROFILE_CONFIGURATION).empty());
}

TEST_F(MySQLScanner, RuleSemantics) {
  LogCapture log(logs_.path());
  install_.write("bin/mysqld", "#!/bin/sh\n");
  const fs::path key = data_.write("server-key.pem", "-----BEGIN PRIVATE KEY-----\n");
  install_.write("my.cnf", "[mysqld]\n"
                           "ssl-key=" + key.string() + "\n"
                           "datadir=" + data_.path().string() + "\n"
                           "auth_plugin_data=" + data_.path().string() + "/Rule-Pw-77\n"
                           "[mysqldump]\n"
                           "ssl-key=" + key.string() + "\n"
                           "[client]\n"
                           "password=Plain-Pw-88\n");
  install_.write("other.conf", "[mysqld]\nssl-key=" + key.string() + "\n");
  // Two file-name entries match my.cnf: it is parsed, copied and recorded twice.
  const fs::path rules = own_rules(R"({"rules": [
    {"id": "K", "handleType": "101", "matchingRule": {"options": [
      {"fileName": "\\.cnf$", "pattern": "ssl-key"}]}},
    {"id": "D", "handleType": "001", "matchingRule": {"options": [
      {"fileName": "my", "pattern": "datadir"},
      {"fileName": "my", "pattern": "ssl-key"},
      {"fileName": "my", "pattern": "auth_plugin_data", "isDesensitized": true},
      {"fileName": "my", "pattern": "password"}]}}
  ]})");
  const Findings f = scan(install_.path(), rules);
  const auto profiles = of_type(f, ComponentTypeEnum::PROFILES);
  ASSERT_EQ(profiles.size(), 2u);
  const auto& first = profile_of(*profiles[0]).migration_configs;
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].key, "mysqld.ssl-key");
  EXPECT_EQ(first[1].key, "mysqldump.ssl-key");
  const auto& second = profile_of(*profiles[1]).migration_configs;
  ASSERT_EQ(second.size(), 5u);
  // A password is masked by its name even where no rule asks for it.
  EXPECT_EQ(second[4].key, "client.password");
  EXPECT_EQ(second[4].value, "******");
  EXPECT_EQ(second[0].key, "mysqld.ssl-key");
  EXPECT_EQ(second[0].rule_id, "K");  // the first rule naming an option gives its id
  EXPECT_EQ(second[1].rule_id, "D");
  EXPECT_EQ(second[2].value, "******");
  EXPECT_EQ(profile_of(*profiles[1]).modify_path, (copies() / "my1.cnf").string());
  EXPECT_NE(read_file(copies() / "my1.cnf").find("auth_plugin_data=******\n"), std::string::npos);
  EXPECT_NE(read_file(copies() / "my1.cnf").find("[client]\npassword=******\n"), std::string::npos);
  // "101" gives configuration records for the key file (once per matching item); "001" gives none.
  const auto configuration = of_type(f, ComponentTypeEnum::PROFILE_CONFIGURATION);
  EXPECT_EQ(configuration.size(), 4u);
  for (const Component* c : configuration) EXPECT_EQ(c->name, "server-key.pem");
  EXPECT_TRUE(of_type(f, ComponentTypeEnum::PROFILE_DATA).empty());
  for (const char* secret : {"Rule-Pw-77", "Plain-Pw-88"}) {
    EXPECT_FALSE(log.contains(secret)) << secret;
    EXPECT_EQ(all_text_below(report_.path()).find(secret), std::string::npos) << secret;
  }
}

TEST_F(MySQLScanner, BrokenRuleFiles) {
  LogCapture log(logs_.path());
  install_.write("my.cnf", "[mysqld]\nport=3306\n");
  EXPECT_THROW(scan(install_.path(), rules_.path() / "missing.json"), std::runtime_error);
  const Findings bad_expression = scan(install_.path(), own_rules(R"({"rules": [
    {"id": "P", "handleType": "000", "matchingRule": {"options": [{"fileName": "([", "pattern": "port"}]}}]})"));
  EXPECT_TRUE(bad_expression.artifacts.empty());
  EXPECT_TRUE(log.contains("MySQLScanRuleMatcher scan_profile error: "));
  const Findings no_rules = scan(install_.path(), own_rules(R"({"rule": []})"));
  EXPECT_TRUE(no_rules.artifacts.empty());
  EXPECT_TRUE(log.contains("MySQLScanRuleMatcher scan_profile error: mysql_rules.json: no \"rules\" list."));
}

TEST_F(MySQLScanner, ACopyThatCannotBeWrittenEndsTheScan) {
  LogCapture log(logs_.path());
  install_.write("a.cnf", "[mysqld]\nport=3306\n");
  report_.write("source/profiles/database", "a file where the copy folder belongs");
  const Findings f = scan(install_.path());
  EXPECT_TRUE(f.artifacts.empty());
  EXPECT_TRUE(log.contains("MySQLScanRuleMatcher scan_profile error: "));
}

TEST_F(MySQLScanner, IncludesThatCannotBeReadAreOneFailureEach) {
  ExceptionInfos::reset();
  const fs::path gone = etc_.path() / "gone.cnf";
  const fs::path folder = etc_.mkdir("folder.cnf");
  const fs::path not_folder = etc_.write("plain", "not a folder\n");
  etc_.write("my.cnf", "[mysqld]\nport=3306\n!include " + gone.string() + "\n!include " + folder.string() +
                           "\n!includedir " + not_folder.string() + "\n");
  install_.write("bin/mysqld", "#!/bin/sh\n");
  help_names((etc_.path() / "my.cnf").string());
  const Findings f = scan(install_.path());
  EXPECT_EQ(of_type(f, ComponentTypeEnum::PROFILES).size(), 1u);  // my.cnf itself
  const std::vector<ExceptionInfo> failures = ExceptionInfos::get_exception_infos();
  ASSERT_EQ(failures.size(), 3u);
  const std::vector<std::pair<fs::path, std::string>> expected = {
      {gone, "No such file or directory"}, {folder, "not a regular file"}, {not_folder, "Not a directory"}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(failures[i].name, expected[i].first.string());
    EXPECT_NE(failures[i].description.find(expected[i].second), std::string::npos) << failures[i].description;
  }
  ExceptionInfos::reset();
}

TEST_F(MySQLScanner, ReachedThroughTheSchedulerWithPackagePaths) {
  // The rule list below the install root names the shipped rule file.
  const fs::path package_conf = etc_.write("mariadb.conf.d/50-server.cnf", "[mysqld]\nbind-address=127.0.0.1\n");
  RuleEngineContext engine(load_strategy(ComponentMetadataTypeEnum::DATABASE_MYSQL_PROFILES));
  const Findings f = engine.execute_rule(CategoryEnum::DATABASE, ComponentMetadataTypeEnum::DATABASE_MYSQL_PROFILES, "",
                                         report_.path().string(), {(etc_.path() / "mariadb.conf.d").string()});
  const auto profiles = of_type(f, ComponentTypeEnum::PROFILES);
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(item(*profiles[0], "mysqld.bind-address")->value, "127.0.0.1");
  EXPECT_EQ(evidence_of(f, *profiles[0])->location.path, package_conf.string());
}

}  // namespace
}  // namespace kavrin
