// The database inventory against real, private MariaDB servers started by
// scripts/mariadb_test_server.sh with the fixture tests/fixtures/mariadb_inventory.sql.
#include "collector/database/database_info_collect.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/csv.h"
#include "base/process_runner.h"
#include "collector/util/file_util.h"
#include "log/logger_generator.h"
#include "options/command_line.h"
#include "report/csv_generator.h"
#include "test_support.h"

namespace kavrin {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using test::LogCapture;
using test::read_file;
using test::ScratchDir;
using test::write_file;

// TestServer::start() names this account literally in its ALTER USER statement, so the account
// must already exist by then, and a new name here has to be changed there as well.
constexpr const char* SCAN_USER = "kavrin_scan";
constexpr const char* TIME_STR = "20240301101010";

// Gives "Pw-" followed by 16 hex digits, 19 characters in all. None of them needs escaping, which
// is what lets the callers splice the result straight into single-quoted SQL literals.
std::string random_password() {
  std::random_device device;
  std::string text = "Pw-";
  for (int i = 0; i < 16; ++i) text += "0123456789abcdef"[device() % 16];
  return text;
}

// Decimal text of a ByteCount, which is wider than the types std::to_string takes; the tests
// compare and print byte counts through it. Digits come off the low end and are put in front: 120
// gives "0", then "20", then "120". Zero needs its own branch because the loop would leave the
// text empty.
std::string text_of(ByteCount value) {
  if (value == 0) return "0";
  std::string digits;
  while (value > 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  }
  return digits;
}

// One private server: started on first use, stopped at the end of the run.
class TestServer {
 public:
  explicit TestServer(std::string name) : name_(std::move(name)) {}
  ~TestServer() { stop(); }

  // A filled port_ marks the server as running, which makes repeated calls cheap. It must be set
  // before the admin() call at the end, because admin() calls start() again and would otherwise
  // launch a second server. If the script fails, port_ stays empty and the next use tries again.
  void start() {
    if (!port_.empty()) return;
    base_.emplace("kavrin_mariadb");
    folder_ = base_->path() / name_;
    ProcessResult r = run_process({script(), "start", folder_.string(), fixture()},
                                  ProcessOptions{std::chrono::minutes(5), std::nullopt});
    if (!r.ok()) throw std::runtime_error("test server did not start: " + r.out + r.err);
    // The script's first output line is the port; without a line break, find gives npos and the
    // whole output is taken.
    port_ = r.out.substr(0, r.out.find('\n'));
    admin_.reset(mysql_init(nullptr));
    const std::string socket = (folder_ / "mysqld.sock").string();
    // Root comes in over the Unix socket in the server's own folder with an empty password, so the
    // port argument stays 0. The collector under test uses the TCP port instead.
    if (!mysql_real_connect(admin_.get(), "localhost", "root", "", nullptr, 0, socket.c_str(), 0))
      throw std::runtime_error(std::string("root connection failed: ") + mysql_error(admin_.get()));
    // Each start makes a fresh password, so tests must ask password() or spec() for it rather than
    // keep one across a stop.
    password_ = random_password();
    admin("ALTER USER 'kavrin_scan'@'127.0.0.1' IDENTIFIED BY '" + password_ + "'");
  }

  // The order matters: the root connection closes first, then the script stops the server that
  // works in folder_, and only then is the scratch directory given up. Clearing port_ lets a later
  // start() begin anew. An empty base_ means there is nothing to stop, so a second call does
  // nothing.
  void stop() {
    if (!base_) return;
    admin_.reset();
    run_process({script(), "stop", folder_.string()}, ProcessOptions{std::chrono::minutes(2), std::nullopt});
    base_.reset();
    port_.clear();
  }

  // Asking for the port or the password is what starts the server, so a test needs no explicit
  // start(). The reference is to the member itself, which stop() clears.
  const std::string& port() {
    start();
    return port_;
  }
  const std::string& password() {
    start();
    return password_;
  }

  // Runs a statement as root; the rows, or a test failure.
  std::vector<DbRow> admin(const std::string& statement) {
    start();
    // A failed statement is recorded as a non-fatal test failure and the rows are still returned.
    // Callers that read the first row use at(0), so an empty result throws there instead of
    // reading past the end.
    StatementResult r = run_statement(admin_.get(), statement);
    if (!r.ok) ADD_FAILURE() << statement << ": " << r.error;
    return r.rows;
  }

  ConnectionEntry spec(const std::string& host = "127.0.0.1") {
    return ConnectionEntry{host, port(), SCAN_USER, password()};
  }

 private:
  static std::string script() { return std::string(KAVRIN_SOURCE_DIR) + "/scripts/mariadb_test_server.sh"; }
  static std::string fixture() { return std::string(KAVRIN_SOURCE_DIR) + "/tests/fixtures/mariadb_inventory.sql"; }

  std::string name_;
  // Holds a value from the moment a start is attempted, even one that fails, so stop() also cleans
  // up after a start that threw halfway.
  std::optional<ScratchDir> base_;
  fs::path folder_;
  std::string port_;
  std::string password_;
  MysqlHandle admin_;
};

// The function-local static is built on the first call, but building it launches nothing; the
// process starts when a port, password or statement is first asked for. A run that filters out the
// server tests therefore starts no server.
TestServer& server_a() {
  static TestServer server("server-a");
  return server;
}
TestServer& server_b() {
  static TestServer server("server-b");
  return server;
}

class ServersEnvironment : public testing::Environment {
 public:
  // Stops the servers once all tests are done, ahead of static destruction. A server that was
  // never used returns at once, and the destructors later find nothing left to do.
  void TearDown() override {
    server_a().stop();
    server_b().stop();
  }
};
// The initializer runs before main, which registers the environment in time for the run.
// GoogleTest takes ownership of the pointer, so it must not be deleted here.
[[maybe_unused]] const auto* const environment = testing::AddGlobalTestEnvironment(new ServersEnvironment);

class DatabaseInfoCollectTest : public testing::Test {
 protected:
  // The collector keeps its connections and results in static members, so without a reset on both
  // sides one test's hosts and totals would show up in the next.
  void SetUp() override { DatabaseInfoCollect::reset(); }
  void TearDown() override { DatabaseInfoCollect::reset(); }

  std::vector<std::string> log_lines() { return log_.lines(); }
  // Log lines holding text.
  std::vector<std::string> log_lines_with(const std::string& text) {
    std::vector<std::string> found;
    for (const auto& line : log_lines())
      if (line.find(text) != std::string::npos) found.push_back(line);
    return found;
  }

  // Connects the specifications without prompts and queries them; gives what
  // the run printed on the terminal.
  std::string inventory(DatabaseSpecs specs) {
    // The specifications come in by value because connecting wipes the passwords inside them. The
    // connect result is not checked here; a failed connection shows up in the caller's assertions
    // on the collected data.
    testing::internal::CaptureStderr();
    DatabaseInfoCollect::try_to_connect_db(false, specs);
    DatabaseInfoCollect::query_database_objects();
    return testing::internal::GetCapturedStderr();
  }

  static DatabaseSpecs mysql_specs(std::vector<ConnectionEntry> entries) { return {{"mysql", std::move(entries)}}; }

  // Root's view: every database name in server order.
  static std::vector<std::string> database_names(TestServer& server) {
    std::vector<std::string> names;
    for (const auto& row : server.admin("SHOW DATABASES")) names.push_back(row.value("Database").value_or(""));
    return names;
  }

  // Rebuilds the key under which the collector files a server's databases, from the version the
  // server itself reports to root.
  static std::string version_label(TestServer& server) {
    return "Mysql " + server.admin("SELECT VERSION()").at(0).first().value_or("");
  }

  // Data plus index bytes as root sees them.
  static ByteCount data_size(TestServer& server, const std::string& where) {
    // An aggregate without GROUP BY gives exactly one row, so at(0) holds even when no table
    // matches. The sum is then NULL, which becomes 0 below. An empty condition sums over the whole
    // server.
    auto rows = server.admin("SELECT SUM(data_length + index_length) AS s FROM information_schema.tables " + where);
    auto text = rows.at(0).value("s");
    return text ? DatabaseInfoCollect::parse_byte_count(*text).value_or(0) : 0;
  }

  // Databases plus every count of every record: the host's object total.
  static std::int64_t object_total(const json& versions) {
    // Walks version, then database, then record. The size is text and is skipped by the integer
    // check, while the "schema" entry of 1 is counted. A record with 2, 3, 6, 2, 1, 1 and 2
    // objects adds 17, plus 1 for its schema and 1 for the database itself, 19 in all; a database
    // without any objects still adds 2.
    std::int64_t total = 0;
    for (const auto& [version, databases] : versions.items()) {
      total += static_cast<std::int64_t>(databases.size());
      for (const auto& [name, record] : databases.items())
        for (const auto& [label, value] : record.items())
          if (value.is_number_integer()) total += value.get<std::int64_t>();
    }
    return total;
  }

  // The key order is part of the expectation: ordered_json keeps insertion order and compares its
  // members in sequence, so a record with the right values in another order is not equal.
  static json record(std::int64_t users, std::int64_t tables, std::int64_t indexes, std::int64_t views,
                     std::int64_t triggers, std::int64_t procedures, std::int64_t functions, const std::string& size) {
    return json{{"数据量", size}, {"用户", users},          {"表", tables},          {"索引", indexes},
                {"视图", views},  {"触发器", triggers},     {"存储过程", procedures}, {"函数对象", functions},
                {"schema", 1}};
  }

  // These three must stay in this order, since members are built as declared: root_ reads the path
  // of scratch_, and log_ writes below root_.
  const ScratchDir scratch_{"kavrin_db_log"};
  const fs::path root_ = scratch_.path();
  const LogCapture log_{root_ / "logs", LoggerGenerator::DEBUG, TIME_STR};
};

// ----------------------------------------------------------- pure pieces

TEST(DatabaseInfoCollectPieces, ConnectErrorLosesEveryUsingPasswordPart) {
  struct Case {
    std::string error;
    std::string expected;
  };
  // Only the parenthesised part is cut; the spaces around it stay, hence the trailing space in the
  // first expected text. The part can occur more than once, and a near match such as "passwords"
  // is left alone.
  const std::vector<Case> cases = {
      {"Access denied for user 'u'@'127.0.0.1' (using password: YES)", "Access denied for user 'u'@'127.0.0.1' "},
      {"(using password: NO) then (using password: YES)!", " then !"},
      {"Can't connect to server on '127.0.0.1' (115)", "Can't connect to server on '127.0.0.1' (115)"},
      {"(using passwords: YES) is not the same part", "(using passwords: YES) is not the same part"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DatabaseInfoCollect::connect_error_text(c.error), c.expected) << c.error;
}

TEST(DatabaseInfoCollectPieces, ByteCountsAreExact) {
  // The first value that no longer fits in 64 bits, used to show that neither parsing nor clamping
  // wraps around.
  const ByteCount two_64 = ByteCount{1} << 64;
  struct Case {
    std::string text;
    std::optional<ByteCount> expected;
  };
  // The largest accepted value is 2^128 - 1; one more gives no value instead of wrapping to 0. A
  // fraction is accepted when it is all zeros and follows at least one digit, so "49152.000"
  // parses while "1.5" and ".0" do not.
  const std::vector<Case> cases = {
      {"0", ByteCount{0}},
      {"49152", ByteCount{49152}},
      {"49152.000", ByteCount{49152}},  // DECIMAL sums may carry a zero fraction
      {"18446744073709551616", two_64},
      {"340282366920938463463374607431768211455", ~ByteCount{0}},
      {"340282366920938463463374607431768211456", std::nullopt},
      {"1.5", std::nullopt},
      {"", std::nullopt},
      {".0", std::nullopt},
      {"-1", std::nullopt},
      {"12a", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = DatabaseInfoCollect::parse_byte_count(c.text);
    // Checking presence first, and fatally, guarantees that c.expected holds a value whenever
    // parsed does, so both can be dereferenced below.
    ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.text;
    if (parsed) {
      EXPECT_EQ(text_of(*parsed), text_of(*c.expected)) << c.text;
    }
  }
  EXPECT_EQ(DatabaseInfoCollect::clamp_bytes(5), 5);
  // Values above the signed 64-bit maximum are held at that maximum, so a huge size can never turn
  // negative.
  EXPECT_EQ(DatabaseInfoCollect::clamp_bytes(two_64), std::numeric_limits<std::int64_t>::max());
}

TEST(DatabaseInfoCollectPieces, StorageFilesAndRedoLog) {
  const ByteCount mib = 1048576;
  const std::vector<DbRow> files = {
      {{"FILE_NAME", "./ibdata1"}, {"TOTAL_EXTENTS", "12"}, {"EXTENT_SIZE", "1048576"}},
      {{"FILE_NAME", "./ibtmp1"}, {"TOTAL_EXTENTS", "3"}, {"EXTENT_SIZE", "1048576"}},
      {{"FILE_NAME", "./undo_001"}, {"TOTAL_EXTENTS", "100"}, {"EXTENT_SIZE", "1048576"}},
      {{"FILE_NAME", "/var/lib/mysql/ibdata1"}, {"TOTAL_EXTENTS", "100"}, {"EXTENT_SIZE", "1048576"}},
      {{"FILE_NAME", std::nullopt}, {"TOTAL_EXTENTS", "100"}, {"EXTENT_SIZE", "1048576"}},
      {{"FILE_NAME", "./ibdata2"}, {"TOTAL_EXTENTS", std::nullopt}, {"EXTENT_SIZE", "1048576"}},
      {{"FILE_NAME", "./ibdata3"}, {"TOTAL_EXTENTS", ""}, {"EXTENT_SIZE", "1048576"}},
      // Servers differ in the case of these column names.
      {{"file_name", "./ibdata4"}, {"total_extents", "1"}, {"extent_size", "4096"}},
  };
  // Three rows count: 12 extents and 3 extents of 1 MiB, and 1 extent of 4096 bytes, together
  // 15732736 bytes. The undo file, the absolute path, the NULL name and the NULL or empty extent
  // counts add nothing. The rows left out for their name carry 100 extents, so counting one by
  // mistake would be off by 100 MiB.
  EXPECT_EQ(text_of(DatabaseInfoCollect::storage_files_size(files)), text_of(15 * mib + 4096));

  struct Case {
    std::vector<DbRow> rows;
    ByteCount expected;
  };
  // The size is the product of two variables: 50331648 * 2 = 100663296. Unrelated variables in the
  // same result are ignored, and a missing or non-numeric factor gives 0 rather than an error.
  const std::vector<Case> cases = {
      {{{{"Variable_name", "innodb_log_file_size"}, {"Value", "50331648"}},
        {{"Variable_name", "innodb_log_files_in_group"}, {"Value", "2"}},
        {{"Variable_name", "general_log_file"}, {"Value", "host.log"}}},
       100663296},
      // MariaDB since 10.6 has one redo log file and no such variable.
      {{{{"Variable_name", "innodb_log_file_size"}, {"Value", "100663296"}}}, 0},
      {{{{"Variable_name", "innodb_log_file_size"}, {"Value", "big"}},
        {{"Variable_name", "innodb_log_files_in_group"}, {"Value", "2"}}},
       0},
      {{}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(DatabaseInfoCollect::redo_log_size(c.rows)), text_of(c.expected));
}

TEST(DatabaseInfoCollectPieces, IdentifiersKeepTheirBackticksInside) {
  EXPECT_EQ(quote_identifier("shop"), "`shop`");
  EXPECT_EQ(quote_identifier("t`ick"), "`t``ick`");
  // Each backtick inside is doubled and one is added at either end, so two become four plus two,
  // six in all. The doubling is what keeps the text of the last case inside the identifier instead
  // of ending it early.
  EXPECT_EQ(quote_identifier("``"), "``````");
  EXPECT_EQ(quote_identifier("a`; DROP TABLE x; -- "), "`a``; DROP TABLE x; -- `");
}

TEST(DatabaseInfoCollectPieces, NoSpecificationsNoConnection) {
  DatabaseSpecs none;
  // With an empty list both settings of the prompt flag must return false, as there is nothing to
  // ask a password for.
  EXPECT_FALSE(DatabaseInfoCollect::try_to_connect_db(false, none));
  EXPECT_FALSE(DatabaseInfoCollect::try_to_connect_db(true, none));
  EXPECT_TRUE(DatabaseInfoCollect::connect_handles.empty());
}

// ------------------------------------------------------------- connecting

TEST_F(DatabaseInfoCollectTest, ConnectingReportsEachFailureAndWipesPasswords) {
  TestServer& server = server_a();
  const std::string port = server.port();
  struct Case {
    std::string name;
    ConnectionEntry spec;
    bool connects;
    std::string error_part;  // in the second failure line
  };
  // Two cases go against client library habits: "localhost" normally selects the local socket, and
  // port 0 normally means the default port. The collector has to use the given port for the first
  // and refuse the second. 65536 is one above the highest valid port.
  const std::vector<Case> cases = {
      {"right password", server.spec(), true, ""},
      {"localhost over the port, not the local socket", server.spec("localhost"), true, ""},
      {"wrong password", {"127.0.0.1", port, SCAN_USER, "not-the-password"}, false, "Access denied for user"},
      {"unknown user", {"127.0.0.1", port, "nobody", "x"}, false, "Access denied for user 'nobody'"},
      {"port 0 is not the default port", {"127.0.0.1", "0", SCAN_USER, server.password()}, false,
       "Invalid port number 0"},
      {"port out of range", {"127.0.0.1", "65536", SCAN_USER, server.password()}, false,
       "Invalid port number 65536"},
  };
  // The collector is reset for each case but the log is not, so its lines pile up and the order of
  // the cases matters. The successful logins come first because the wrong-password case logs the
  // same user, host and port, which would break their check for no failures.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DatabaseInfoCollect::reset();
    DatabaseSpecs specs = mysql_specs({c.spec});
    testing::internal::CaptureStderr();
    const bool connected = DatabaseInfoCollect::try_to_connect_db(false, specs);
    const std::string terminal = testing::internal::GetCapturedStderr();
    EXPECT_EQ(connected, c.connects);
    EXPECT_EQ(DatabaseInfoCollect::connect_handles.size(), c.connects ? 1u : 0u);
    // Checked for successful connections too: the caller's entry must lose its password whatever
    // the outcome.
    EXPECT_TRUE(specs[0].second[0].password.empty()) << "the password stays in memory";

    const std::string who = c.spec.user + "@" + c.spec.host + ":" + c.spec.port;
    const auto failed = log_lines_with("Failed to connect to " + who);
    const auto warned = log_lines_with("Database " + who + ":mysql connection failed, the specified database "
                                       "information will no longer be collected.");
    if (c.connects) {
      EXPECT_TRUE(failed.empty());
      EXPECT_TRUE(warned.empty());
      // A successful case has an empty error_part, which would match every log line, so it must
      // not reach the checks below.
      continue;
    }
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_NE(failed[0].find("[ERROR] Failed to connect to " + who), std::string::npos) << failed[0];
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_NE(warned[0].find("[WARNING]"), std::string::npos) << warned[0];
    // Exactly one line may match in the log gathered so far, which is why the unknown-user case
    // searches for the name 'nobody': the shorter text would also find the line of the case before
    // it.
    const auto reasons = log_lines_with(c.error_part);
    ASSERT_EQ(reasons.size(), 1u) << c.error_part;
    EXPECT_EQ(reasons[0].find("using password"), std::string::npos) << reasons[0];
    // Both go to the terminal as well.
    EXPECT_NE(terminal.find("Failed to connect to " + who), std::string::npos) << terminal;
    EXPECT_NE(terminal.find(c.error_part), std::string::npos) << terminal;
    EXPECT_EQ(terminal.find("using password"), std::string::npos) << terminal;
  }
  // Runs after all cases, so it covers the successful logins as well as the refused ports that
  // were given the real password.
  EXPECT_EQ(log_.text().find(server.password()), std::string::npos);
}

TEST_F(DatabaseInfoCollectTest, OneFailedSpecificationDoesNotStopTheOthers) {
  TestServer& server = server_a();
  DatabaseSpecs specs = {
      {"mysql", {{"127.0.0.1", server.port(), SCAN_USER, "wrong"}}},
      {"mariadb", {server.spec()}},
  };
  testing::internal::CaptureStderr();
  // One working connection is enough for true; the failed entry leaves only its warning, which
  // names the type it was listed under.
  EXPECT_TRUE(DatabaseInfoCollect::connect_to_databases(specs));
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(DatabaseInfoCollect::connect_handles.size(), 1u);
  EXPECT_EQ(DatabaseInfoCollect::connect_handles[0].host, "127.0.0.1");
  EXPECT_EQ(log_lines_with(":mysql connection failed").size(), 1u);
  EXPECT_TRUE(log_lines_with(":mariadb connection failed").empty());

  // A second call starts from no connections.
  DatabaseSpecs none_right = {{"mysql", {{"127.0.0.1", server.port(), SCAN_USER, "wrong"}}}};
  testing::internal::CaptureStderr();
  // No reset comes between the two calls, so the first call's live connection is still held here.
  // It must be dropped even though nothing replaces it.
  EXPECT_FALSE(DatabaseInfoCollect::connect_to_databases(none_right));
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(DatabaseInfoCollect::connect_handles.empty());
}

// --------------------------------------------------------------- querying

TEST_F(DatabaseInfoCollectTest, EveryCountOfTheFixture) {
  TestServer& server = server_a();
  const std::string terminal = inventory(mysql_specs({server.spec()}));
  EXPECT_NE(terminal.find("Start to collect database details"), std::string::npos) << terminal;
  EXPECT_NE(terminal.find("Database details is collected Successfully"), std::string::npos) << terminal;

  const json& hosts = DatabaseInfoCollect::db_info_with_hosts;
  ASSERT_EQ(hosts.size(), 1u) << hosts.dump();
  ASSERT_TRUE(hosts.contains("127.0.0.1"));
  const json& versions = hosts["127.0.0.1"];
  ASSERT_EQ(versions.size(), 1u);
  const std::string version = version_label(server);
  ASSERT_TRUE(versions.contains(version)) << versions.dump();
  const json& databases = versions[version];

  // Every database SHOW DATABASES lists, system ones included, in its order.
  std::vector<std::string> names;
  for (const auto& [name, record] : databases.items()) names.push_back(name);
  // Comparing the vectors checks the order as well as the names.
  EXPECT_EQ(names, database_names(server));
  for (const char* system : {"information_schema", "mysql", "performance_schema", "sys"}) {
    ASSERT_TRUE(databases.contains(system)) << system;
    EXPECT_EQ(databases[system]["schema"], 1) << system;
    EXPECT_GT(databases[system]["表"].get<std::int64_t>(), 0) << system;
  }

  // Labels in record order and the fixture's counts.
  const auto size_text = [&](const std::string& name) {
    // Knows two names only: anything other than "shop" is taken as o'brien`s, whose quote has to
    // be escaped inside the SQL literal. Checking the size of another database needs a further
    // branch here.
    return convert_size(DatabaseInfoCollect::clamp_bytes(
        data_size(server, "WHERE table_schema = '" + std::string(name == "shop" ? "shop" : "o\\'brien`s") + "'")));
  };
  EXPECT_EQ(databases["shop"], record(2, 3, 6, 2, 1, 1, 2, size_text("shop"))) << databases["shop"].dump();
  EXPECT_EQ(databases["o'brien`s"], record(1, 1, 2, 1, 0, 1, 0, size_text("o'brien`s")))
      << databases["o'brien`s"].dump();
  // No tables: no size at all, but the schema itself counts.
  EXPECT_EQ(databases["emptydb"], record(0, 0, 0, 0, 0, 0, 0, "")) << databases["emptydb"].dump();
  // The record comparison above would also pass if both sizes were blank, so this makes sure a
  // real size was seen.
  EXPECT_NE(databases["shop"]["数据量"], "");

  // The one statement that failed: SHOW INDEX of the table named with
  // capitals, asked under its lower-cased name.
  const auto errors = log_lines_with("Database collection error");
  ASSERT_EQ(errors.size(), 1u) << log_.text();
  EXPECT_NE(errors[0].find("camelorders"), std::string::npos) << errors[0];
  EXPECT_EQ(terminal.find("Database collection error"), std::string::npos) << "log file only";

  // Totals: databases plus every count; sizes of every database (this server
  // reports no tablespace files and no redo log file count).
  ASSERT_EQ(DatabaseInfoCollect::db_total_info.size(), 1u);
  const auto& [host, total] = DatabaseInfoCollect::db_total_info[0];
  EXPECT_EQ(host, "127.0.0.1");
  EXPECT_EQ(total.db_total_objs, object_total(versions));
  // The empty condition makes root sum every table on the server, system databases included.
  EXPECT_EQ(text_of(total.db_total_size), text_of(data_size(server, "")));
}

TEST_F(DatabaseInfoCollectTest, StatementsFailOneByOne) {
  TestServer& server = server_a();
  // May list and read shop, but not the privilege table of users.
  const std::string password = random_password();
  server.admin("CREATE USER 'kavrin_limited'@'127.0.0.1' IDENTIFIED BY '" + password + "'");
  // The server is shared by the tests of this run: leave it as the fixture made it.
  struct DropUser {
    TestServer& server;
    // Being a destructor, this also runs when a fatal assertion returns from the test early, so
    // the extra account never reaches the tests that follow.
    ~DropUser() { server.admin("DROP USER 'kavrin_limited'@'127.0.0.1'"); }
  } drop_user{server};
  server.admin("GRANT SELECT ON shop.* TO 'kavrin_limited'@'127.0.0.1'");
  inventory(mysql_specs({{"127.0.0.1", server.port(), "kavrin_limited", password}}));

  const json& databases = DatabaseInfoCollect::db_info_with_hosts["127.0.0.1"][version_label(server)];
  ASSERT_TRUE(databases.contains("shop")) << databases.dump();
  EXPECT_FALSE(databases.contains("emptydb")) << "not visible to this user";
  const json& shop = databases["shop"];
  EXPECT_EQ(shop["用户"], 0);  // mysql.db is not readable: counted 0
  // The counts after the refused statement are still the full fixture values: one failure costs
  // its own count and nothing else.
  EXPECT_EQ(shop["表"], 3);
  EXPECT_EQ(shop["索引"], 6);
  EXPECT_EQ(shop["视图"], 2);
  EXPECT_FALSE(log_lines_with("Database collection error").empty());
  // An error line by itself could come from some other statement, so at least one has to speak of
  // a denial.
  bool denied = false;
  for (const auto& line : log_lines_with("Database collection error"))
    denied = denied || line.find("denied") != std::string::npos;
  EXPECT_TRUE(denied) << log_.text();
  EXPECT_EQ(DatabaseInfoCollect::db_total_info[0].second.db_total_objs,
            object_total(DatabaseInfoCollect::db_info_with_hosts["127.0.0.1"]));
}

TEST_F(DatabaseInfoCollectTest, LostConnectionEndsItsCollectionAtTheVersion) {
  TestServer& server = server_a();
  DatabaseSpecs specs = mysql_specs({server.spec()});
  testing::internal::CaptureStderr();
  ASSERT_TRUE(DatabaseInfoCollect::try_to_connect_db(false, specs));
  testing::internal::GetCapturedStderr();
  // The id comes from the collector's own handle, so root ends exactly that connection. Connecting
  // and querying are called separately here, instead of through inventory(), so that the kill
  // falls between them.
  const unsigned long id = mysql_thread_id(DatabaseInfoCollect::connect_handles[0].handle.get());
  server.admin("KILL CONNECTION " + std::to_string(id));
  testing::internal::CaptureStderr();
  DatabaseInfoCollect::query_database_objects();
  testing::internal::GetCapturedStderr();

  // The host is still listed, but with no version under it, and its totals are 0. The single error
  // line checked at the end shows that collection stopped at the first failed statement instead of
  // trying the rest on a dead connection.
  EXPECT_EQ(DatabaseInfoCollect::db_info_with_hosts, json({{"127.0.0.1", json::object()}}));
  ASSERT_EQ(DatabaseInfoCollect::db_total_info.size(), 1u);
  EXPECT_EQ(DatabaseInfoCollect::db_total_info[0].second.db_total_objs, 0);
  EXPECT_EQ(text_of(DatabaseInfoCollect::db_total_info[0].second.db_total_size), "0");
  EXPECT_EQ(log_lines_with("Database collection error").size(), 1u);
}

TEST_F(DatabaseInfoCollectTest, TwoPortsOfOneHostAddUp) {
  TestServer& a = server_a();
  TestServer& b = server_b();
  ASSERT_NE(a.port(), b.port());
  // A table only b has, so that the two servers differ in size and objects.
  b.admin("CREATE TABLE IF NOT EXISTS shop.only_on_b (id INT PRIMARY KEY, v VARCHAR(10), KEY idx_v (v))");

  inventory(mysql_specs({a.spec()}));
  // A copy, not a reference, because the reset on the next line clears the list it comes from. The
  // same goes for shop_b below.
  const auto alone_a = DatabaseInfoCollect::db_total_info.at(0).second;
  DatabaseInfoCollect::reset();
  inventory(mysql_specs({b.spec()}));
  const auto alone_b = DatabaseInfoCollect::db_total_info.at(0).second;
  const json shop_b = DatabaseInfoCollect::db_info_with_hosts["127.0.0.1"][version_label(b)]["shop"];
  // The fixture's 3 tables plus the one added above.
  EXPECT_EQ(shop_b["表"], 4);
  DatabaseInfoCollect::reset();

  inventory(mysql_specs({a.spec(), b.spec()}));
  ASSERT_EQ(DatabaseInfoCollect::db_total_info.size(), 1u);
  const auto& both = DatabaseInfoCollect::db_total_info[0].second;
  // The totals add up per connection, while the details below merge databases of the same name.
  // With two servers on one host the total is therefore larger than what object_total() would
  // count from the details.
  EXPECT_EQ(both.db_total_objs, alone_a.db_total_objs + alone_b.db_total_objs);
  EXPECT_EQ(text_of(both.db_total_size), text_of(alone_a.db_total_size + alone_b.db_total_size));
  // Shows that the two servers really differ; otherwise the check that the later server's values
  // win would prove nothing.
  EXPECT_GT(alone_b.db_total_objs, alone_a.db_total_objs);
  // Same version: one entry whose repeated databases hold the later server's values.
  const json& versions = DatabaseInfoCollect::db_info_with_hosts["127.0.0.1"];
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(versions[version_label(b)]["shop"], shop_b);
  EXPECT_EQ(versions[version_label(b)].size(), database_names(b).size());

  // The host is the connection entry's text: another spelling is another host.
  DatabaseInfoCollect::reset();
  inventory(mysql_specs({a.spec(), b.spec("localhost")}));
  ASSERT_EQ(DatabaseInfoCollect::db_total_info.size(), 2u);
  EXPECT_EQ(DatabaseInfoCollect::db_total_info[0].first, "127.0.0.1");
  EXPECT_EQ(DatabaseInfoCollect::db_total_info[1].first, "localhost");
  EXPECT_EQ(DatabaseInfoCollect::db_total_info[1].second.db_total_objs, alone_b.db_total_objs);
}

TEST_F(DatabaseInfoCollectTest, StatementVariablesFromTheTotals) {
  TestServer& server = server_a();
  inventory(mysql_specs({server.spec()}));
  const DatabaseTotals totals = DatabaseInfoCollect::database_totals();
  ASSERT_EQ(totals.totals.size(), 1u);
  const auto& total = DatabaseInfoCollect::db_total_info[0].second;
  EXPECT_EQ(totals.totals[0].host, "127.0.0.1");
  EXPECT_EQ(totals.totals[0].total_objs, total.db_total_objs);
  // The collector sums in the wide byte type, and the totals handed to the report carry the
  // clamped 64-bit value.
  EXPECT_EQ(totals.totals[0].total_size, DatabaseInfoCollect::clamp_bytes(total.db_total_size));
  EXPECT_EQ(totals.details, DatabaseInfoCollect::db_info_with_hosts);

  const fs::path folder = root_ / "report";
  fs::create_directory(folder);
  // A heading row and one row of placeholders; the writer replaces each placeholder with text
  // covering all hosts.
  write_file(root_ / "template.csv", "size,objects,detail\n${dbSize},${dbObjs},${db}\n");
  CsvGenerator writer(folder.string(), (root_ / "template.csv").string(), TIME_STR, json::object(), "", totals);
  testing::internal::CaptureStderr();
  writer.generate_func();
  testing::internal::GetCapturedStderr();
  const std::string content = read_file(folder / "stmt.csv");
  ASSERT_GT(content.size(), 3u);
  // The file starts with three bytes that are not part of the CSV text. The size check above
  // ensures that something follows them.
  const auto rows = read_csv(content.substr(3));
  // The values contain line breaks, yet the file must read back as two rows: the heading and one
  // row of three fields.
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_EQ(rows[1].size(), 3u);
  EXPECT_EQ(rows[1][0], "127.0.0.1: " + convert_size(totals.totals[0].total_size) + ",\n");
  EXPECT_EQ(rows[1][1], "127.0.0.1: " + std::to_string(total.db_total_objs) + ",\n");
  const std::string& detail = rows[1][2];
  const std::string first = database_names(server).at(0);
  // rfind with position 0 tests for a prefix. Each level is indented two spaces further: host at
  // 0, version at 2, database at 4 and its entries at 6.
  EXPECT_EQ(detail.rfind("\n127.0.0.1\n  " + version_label(server) + "\n    " + first + "\n      数据量: ", 0), 0u)
      << detail;
  // A database without tables keeps its size line with nothing after the colon, and its zero
  // counts are written out rather than left away.
  EXPECT_NE(detail.find("\n    emptydb\n      数据量: \n      用户: 0\n      表: 0\n      索引: 0\n      视图: 0\n"
                        "      触发器: 0\n      存储过程: 0\n      函数对象: 0\n      schema: 1"),
            std::string::npos)
      << detail;
  EXPECT_NE(detail.find("\n    o'brien`s\n      数据量: "), std::string::npos) << detail;
}

}  // namespace
}  // namespace kavrin
