// The database inventory through velora, against a private MariaDB server
// (scripts/mariadb_test_server.sh with tests/fixtures/mariadb_inventory.sql):
// prompts on a terminal, stored passwords, the statement's database cells,
// and no password in anything the run writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "package_runner.h"

namespace kavrin::test {
namespace {

namespace fs = std::filesystem;

// The UTF-8 byte-order mark, three bytes long; statement() expects it at the start of stmt.csv and
// cuts it off before parsing.
const std::string BOM = "\xEF\xBB\xBF";

// "Pw-" and 16 random hex digits, 19 characters in all: below the 32 the encryption prompt allows,
// and free of quotes and backslashes, so start() can put it into an SQL literal as it is. Being
// random, it will not turn up in a log or report by chance, which the searches for leaked
// passwords rely on.
std::string random_password() {
  std::random_device device;
  std::string text = "Pw-";
  for (int i = 0; i < 16; ++i) text += "0123456789abcdef"[device() % 16];
  return text;
}

// Counts occurrences that do not overlap: "aa" is found twice in "aaaa". The part must not be
// empty, since the search would then never move on.
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// Where each part first appears after the previous one; npos when one is
// missing or out of order.
std::size_t in_order(const std::string& text, const std::vector<std::string>& parts) {
  std::size_t at = 0;
  for (const auto& part : parts) {
    at = text.find(part, at);
    if (at == std::string::npos) return at;
    // Continue behind the match, so a part listed twice has to occur twice; the repeated prompts
    // and "Start to connect" lines depend on this.
    at += part.size();
  }
  // On success this is the offset just behind the last part, and 0 for an empty list; callers only
  // compare it with npos.
  return at;
}

// Fields of a CSV text (double-quote quoting, "\r\n" rows): enough for the
// statement the scanner writes.
std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
  // Begin with one empty row, so that rows.back() is valid from the first character on.
  std::vector<std::vector<std::string>> rows(1);
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // A doubled quote inside a quoted field stands for one quote: "a""b" in quotes yields a"b.
      // This has to be tested before the closing quote, or the field would end at the first of the
      // two.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        // Commas and line breaks inside quotes belong to the field; the database cells span
        // several lines this way.
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().push_back(field);
      field.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      // Only the pair "\r\n" ends a row; a lone "\r" or "\n" outside quotes falls through to the
      // last branch and is kept as text.
      rows.back().push_back(field);
      field.clear();
      rows.emplace_back();
      ++i;
    } else {
      field += c;
    }
  }
  // The last row may lack its line end. Testing the row as well as the field keeps a trailing
  // empty field: "a," gives two fields.
  if (!field.empty() || !rows.back().empty()) rows.back().push_back(field);
  // A text that ends in "\r\n" has opened one row too many, and an empty text leaves the initial
  // one; both are dropped.
  if (rows.back().empty()) rows.pop_back();
  return rows;
}

// The private server of this test run, started on first use.
class Server {
 public:
  // Members are destroyed after this body has run, so the server is stopped while base_, which
  // holds its folder, still exists.
  ~Server() { stop(); }

  void start() {
    // A non-empty port_ means the server is running, so the accessors can call start() as often as
    // they like.
    if (!port_.empty()) return;
    folder_ = base_.path() / "mariadb";
    RunResult r = run_command({script(), "start", folder_.string(), fixture()}, {.timeout = std::chrono::minutes(5)});
    // Thrown while port_ is still empty: the next use tries to start again, and stop() has nothing
    // to do.
    if (r.status != 0) throw std::runtime_error("test server did not start: " + r.out + r.err);
    // The script prints the port as the first line of its output.
    port_ = r.out.substr(0, r.out.find('\n'));
    password_ = random_password();
    // The scan account gets a new password for this server. sql() logs in as root over the socket
    // and so does not need it. A failing statement is only recorded as a test failure; it does not
    // end start().
    sql("ALTER USER 'kavrin_scan'@'127.0.0.1' IDENTIFIED BY '" + password_ + "'");
  }
  void stop() {
    if (port_.empty()) return;
    run_command({script(), "stop", folder_.string()}, {.timeout = std::chrono::minutes(2)});
    // Marks the server as stopped; a later use of port() or password() would start it again.
    port_.clear();
  }

  const std::string& port() {
    start();
    return port_;
  }
  const std::string& password() {
    start();
    return password_;
  }
  // The description given to -db and db-config, which the scanner also repeats in its prompts and
  // messages. Building it starts the server, because the port is known only then.
  std::string spec() { return "kavrin_scan@127.0.0.1:" + port() + ":mysql"; }

  // Works only after start() has set folder_. The socket in that folder leads to the private
  // server, and --no-defaults keeps the machine's own option files from redirecting the client.
  RunResult sql(const std::string& statement) {
    RunResult r = run_command({"/usr/bin/mariadb", "--no-defaults", "--protocol=socket",
                               "--socket=" + (folder_ / "mysqld.sock").string(), "--user=root", "--batch",
                               "--skip-column-names", "-e", statement});
    EXPECT_EQ(r.status, 0) << statement << ": " << r.err;
    return r;
  }

  // What the server's general log holds for the connections of user, in
  // order: the commands ("Prepare", "Execute", "Query", ...) with their text.
  std::vector<std::pair<std::string, std::string>> commands_of(const std::string& user) {
    std::set<std::string> ids;
    std::vector<std::pair<std::string, std::string>> commands;
    for (const auto& line : split_lines(read_file(folder_ / "general.log"))) {
      // "[date time]\t<blanks><id> <Command>\t<argument>"; continuation
      // lines of a long argument do not parse and are passed over.
      const auto tab = line.find('\t');
      if (tab == std::string::npos) continue;
      const auto id_start = line.find_first_not_of("\t ", tab);
      // Without an id the search starts at the end of the line and finds nothing, so one check
      // below covers both cases.
      const auto id_end = line.find(' ', id_start == std::string::npos ? line.size() : id_start);
      if (id_start == std::string::npos || id_end == std::string::npos) continue;
      const std::string id = line.substr(id_start, id_end - id_start);
      // A real entry has a purely numeric id here; text of a continuation line that happens to
      // contain tabs is dropped.
      if (id.find_first_not_of("0123456789") != std::string::npos) continue;
      const auto command_end = line.find('\t', id_end + 1);
      if (command_end == std::string::npos) continue;
      const std::string command = line.substr(id_end + 1, command_end - id_end - 1);
      const std::string argument = line.substr(command_end + 1);
      // The "@" keeps out users whose names merely begin with this one. The id is noted before the
      // next check, so the Connect entry itself is part of the result. Ids are not removed again:
      // the list covers the whole log, not just the latest run.
      if (command == "Connect" && argument.rfind(user + "@", 0) == 0) ids.insert(id);
      if (ids.count(id)) commands.emplace_back(command, argument);
    }
    return commands;
  }

 private:
  static std::string script() { return std::string(KAVRIN_SOURCE_DIR) + "/scripts/mariadb_test_server.sh"; }
  static std::string fixture() { return std::string(KAVRIN_SOURCE_DIR) + "/tests/fixtures/mariadb_inventory.sql"; }

  TempDir base_;
  fs::path folder_;
  std::string port_;
  std::string password_;
};

// The tests of one process share the server, while each test gets its own output folder and
// scanned tree.
class Database : public PackageTest {
 protected:
  static void SetUpTestSuite() {
    PackageTest::SetUpTestSuite();
    // This does not start the server yet; the first call of port(), password() or spec() does.
    server = std::make_unique<Server>();
  }
  static void TearDownTestSuite() {
    // Stops the server, if it was started, before the package is torn down.
    server.reset();
    PackageTest::TearDownTestSuite();
  }

  TempDir out;
  TempDir tree;

  // Takes the first directory below out, which is enough because out is new for each test. The
  // path is empty if the run made no folder.
  fs::path report_folder() const {
    for (const auto& entry : fs::directory_iterator(out.path()))
      if (entry.is_directory()) return entry.path();
    return {};
  }

  // Header label -> cell of the one data row of stmt.csv.
  std::map<std::string, std::string> statement() const {
    const std::string text = read_file(report_folder() / "stmt.csv");
    EXPECT_EQ(text.substr(0, 3), BOM);
    // substr throws when its start lies past the end, so a text shorter than the mark is cut to
    // nothing and reported below as unexpected.
    const auto rows = parse_csv(text.substr(std::min<std::size_t>(3, text.size())));
    std::map<std::string, std::string> cells;
    // A header and exactly one data row of the same width are required. Otherwise the map stays
    // empty, and at() on it would throw, which is why most callers check count() first.
    if (rows.size() != 2 || rows[0].size() != rows[1].size()) {
      ADD_FAILURE() << "unexpected statement: " << text;
      return cells;
    }
    for (std::size_t i = 0; i < rows[0].size(); ++i) cells[rows[0][i]] = rows[1][i];
    return cells;
  }

  // Every file the run wrote: the log folder of the package and everything
  // below the output folder (report folder and zip).
  std::vector<fs::path> written_files() const {
    std::vector<fs::path> files;
    for (const fs::path& folder : {package->scanner_dir() / "logs", out.path()}) {
      // The directory iterator throws for a folder that does not exist.
      if (!fs::exists(folder)) continue;
      for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    return files;
  }

  // No secret in any file the run wrote, nor in what it showed.
  void expect_secrets_absent(const std::vector<std::string>& secrets, const std::string& shown) const {
    const auto files = written_files();
    // With no files to search, the checks below would pass without proving anything.
    EXPECT_FALSE(files.empty());
    for (const auto& secret : secrets) {
      // An empty string is found in any text and would be reported as a leak.
      ASSERT_FALSE(secret.empty());
      EXPECT_EQ(shown.find(secret), std::string::npos) << "shown: " << secret;
      for (const auto& file : files)
        EXPECT_EQ(read_file(file).find(secret), std::string::npos) << file << " holds " << secret;
    }
  }

  std::vector<std::string> stmt_words(const std::vector<std::string>& more) const {
    std::vector<std::string> words = {"-d", tree.path().string(), "-o", out.path().string()};
    words.insert(words.end(), more.begin(), more.end());
    return words;
  }

  // The first attempt is asked with "please enter", later ones with "please re-enter". The wording
  // must match the scanner's output exactly, as it both triggers the typed answers and is searched
  // for afterwards.
  static std::string prompt(bool first) {
    return std::string("please ") + (first ? "enter" : "re-enter") + " the password of database " + server->spec() +
           ": ";
  }

  // The encrypted text of a password, through "velora kavrin -ec".
  static std::string encrypt(const std::string& password) {
    // The password is typed at the prompt rather than passed as an argument. On failure the result
    // is "" with a failure recorded, so callers assert that it is not empty.
    PtyRunResult r = package->kavrin_on_pty(
        {"-ec"}, {{"please enter the password(the password must contain a maximum of 32 characters):", password, true}},
        {}, {.outputs_on_terminal = true});
    EXPECT_EQ(r.status, 0) << r.terminal;
    const auto lines = split_lines(r.terminal);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
      if (lines[i].find("encrypted password:") == std::string::npos) continue;
      // The encrypted text stands on the line after its label; the terminal leaves a "\r" at the
      // end, which must not get into the configuration file.
      std::string text = lines[i + 1];
      while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
      return text;
    }
    ADD_FAILURE() << "no encrypted password in: " << r.terminal;
    return "";
  }

  // The section carries the name of the command, for example "[stmt]" followed by
  // "db-config=<spec> encr-passwd:<text>". The file lies in tree, which written_files() does not
  // search, so the encrypted text in it is not taken for a leak.
  fs::path config_file(const std::string& command, const std::string& encrypted) const {
    return tree.write(command + ".conf",
                      "[" + command + "]\ndb-config=" + server->spec() + " encr-passwd:" + encrypted + "\n");
  }

  static inline std::unique_ptr<Server> server;
};

TEST_F(Database, ThreeWrongPasswordsThreePromptsAndNoEntry) {
  const std::vector<std::string> wrong = {random_password(), random_password(), random_password()};
  const std::string description = server->spec();
  PtyRunResult r = package->kavrin_on_pty(stmt_words({"-db", description}),
                                          {{prompt(true), wrong[0], true},
                                           {prompt(false), wrong[1], true},
                                           {prompt(false), wrong[2], true}},
                                          {}, {.outputs_on_terminal = true});
  // Failing to reach the database does not fail the run: the scan goes on without it and exits
  // with 0.
  ASSERT_EQ(r.status, 0) << r.terminal;
  EXPECT_EQ(r.steps_done, 3u) << r.terminal;
  const std::string failed = "Failed to connect to kavrin_scan@127.0.0.1:" + server->port();
  EXPECT_NE(in_order(r.terminal, {prompt(true), "Start to connect " + description, failed, "Access denied for user",
                                  prompt(false), "Start to connect " + description, failed, prompt(false),
                                  "Start to connect " + description, failed,
                                  "The connection to database " + description +
                                      " failed more than 3 times. The specified database information will no longer "
                                      "be collected in this collection.",
                                  "Creating file indexing..."}),
            std::string::npos)
      << r.terminal;
  // This text is common to both forms of the prompt, so the count shows that there was no fourth
  // one.
  EXPECT_EQ(count_of(r.terminal, "the password of database"), 3u) << r.terminal;
  // MariaDB ends its access error with "(using password: YES)"; that part must not be shown.
  EXPECT_EQ(r.terminal.find("using password"), std::string::npos) << r.terminal;
  EXPECT_EQ(r.terminal.find("connected successfully"), std::string::npos) << r.terminal;
  EXPECT_EQ(r.terminal.find("Start to collect database details"), std::string::npos) << r.terminal;

  const auto cells = statement();
  // The columns remain in the statement, but their cells are empty.
  for (const char* label : {"数据库总数据量（GB）", "数据库对象个数（个）", "数据库对象）"}) {
    ASSERT_TRUE(cells.count(label)) << label;
    EXPECT_EQ(cells.at(label), "") << label;
  }
  expect_secrets_absent({wrong[0], wrong[1], wrong[2], server->password()}, r.terminal);
}

TEST_F(Database, SecondAttemptConnectsAndTheStatementHasTheDatabases) {
  const std::string wrong = random_password();
  const std::string description = server->spec();
  PtyRunResult r = package->kavrin_on_pty(stmt_words({"-db", description}),
                                          {{prompt(true), wrong, true}, {prompt(false), server->password(), true}},
                                          {}, {.outputs_on_terminal = true});
  ASSERT_EQ(r.status, 0) << r.terminal;
  EXPECT_EQ(r.steps_done, 2u) << r.terminal;
  EXPECT_NE(in_order(r.terminal, {prompt(true), "Start to connect " + description, "Access denied for user",
                                  prompt(false), "Start to connect " + description,
                                  "Database " + description + " connected successfully\r\n\r\n",
                                  "Start to collect database details", "Database details is collected Successfully",
                                  "csv report is created successfully"}),
            std::string::npos)
      << r.terminal;
  EXPECT_EQ(count_of(r.terminal, "the password of database"), 2u) << r.terminal;
  EXPECT_EQ(r.terminal.find("failed more than 3 times"), std::string::npos) << r.terminal;

  const auto cells = statement();
  ASSERT_TRUE(cells.count("数据库总数据量（GB）"));
  const std::string& size = cells.at("数据库总数据量（GB）");
  EXPECT_EQ(size.rfind("127.0.0.1: ", 0), 0u) << size;
  // Each entry of the cell ends with a comma and a line break, even when there is just one host.
  EXPECT_TRUE(size.ends_with(" MiB,\n") || size.ends_with(" KiB,\n")) << size;
  const std::string& objects = cells.at("数据库对象个数（个）");
  EXPECT_EQ(objects.rfind("127.0.0.1: ", 0), 0u) << objects;
  EXPECT_TRUE(objects.ends_with(",\n")) << objects;
  EXPECT_GT(std::stol(objects.substr(11)), 100) << objects;
  const std::string& detail = cells.at("数据库对象）");
  EXPECT_EQ(detail.rfind("\n127.0.0.1\n  Mysql ", 0), 0u) << detail;
  EXPECT_NE(detail.find("\n    shop\n      数据量: "), std::string::npos) << detail;
  // These counts belong to the shop database of the fixture and must change together with it.
  EXPECT_NE(detail.find("\n      用户: 2\n      表: 3\n      索引: 6\n      视图: 2\n      触发器: 1\n"
                        "      存储过程: 1\n      函数对象: 2\n      schema: 1"),
            std::string::npos)
      << detail;
  // For a database without tables the data size is blank, while the object counts are 0.
  EXPECT_NE(detail.find("\n    emptydb\n      数据量: \n      用户: 0\n      表: 0\n      索引: 0\n"), std::string::npos)
      << detail;
  // A name with both a quote and a backtick must come through unchanged.
  EXPECT_NE(detail.find("\n    o'brien`s\n"), std::string::npos) << detail;

  // The database names reached the server as values, never inside a statement.
  std::size_t executed = 0;
  for (const auto& [command, text] : server->commands_of("kavrin_scan")) {
    if (command == "Execute") ++executed;
    // SHOW INDEX takes an identifier, which cannot be bound as a value, so here the name may
    // appear in the text, in backticks and with its own backtick doubled: o'brien`s becomes
    // `o'brien``s`.
    if (command == "Prepare" && text.find("o'brien") != std::string::npos) {
      EXPECT_EQ(text.rfind("SHOW INDEX FROM `o'brien``s`.", 0), 0u) << text;
    }
  }
  // Guards the loop above: without executed statements in the log it would have checked nothing.
  EXPECT_GT(executed, 50u);

  expect_secrets_absent({wrong, server->password()}, r.terminal);
}

TEST_F(Database, StoredPasswordConnectsWithoutPrompt) {
  const std::string encrypted = encrypt(server->password());
  ASSERT_FALSE(encrypted.empty());
  const fs::path config = config_file("stmt", encrypted);
  // No answers are prepared for the terminal, since the stored password has to make prompts
  // needless.
  PtyRunResult r = package->kavrin_on_pty(stmt_words({"-cf", config.string()}), {}, {}, {.outputs_on_terminal = true});
  ASSERT_EQ(r.status, 0) << r.terminal;
  EXPECT_EQ(r.terminal.find("the password of database"), std::string::npos) << r.terminal;
  EXPECT_NE(r.terminal.find("Database details is collected Successfully"), std::string::npos) << r.terminal;
  EXPECT_EQ(statement().at("数据库对象个数（个）").rfind("127.0.0.1: ", 0), 0u);
  expect_secrets_absent({server->password(), encrypted}, r.terminal);
}

TEST_F(Database, SbomConnectsButDoesNotQuery) {
  const std::string encrypted = encrypt(server->password());
  ASSERT_FALSE(encrypted.empty());
  const fs::path config = config_file("sbom", encrypted);
  // The log keeps growing while the server lives, so the entries already there are counted and
  // skipped later.
  const std::size_t before = server->commands_of("kavrin_scan").size();
  PtyRunResult r = package->kavrin_on_pty({"-c", "sbom", "-cf", config.string(), "-d", tree.path().string(), "-o",
                                           out.path().string(), "-f", "json"},
                                          {}, {}, {.outputs_on_terminal = true});
  ASSERT_EQ(r.status, 0) << r.terminal;
  EXPECT_NE(r.terminal.find("Database information collection is not supported in sbom mode, and the -db parameter "
                            "will be ignored."),
            std::string::npos)
      << r.terminal;
  EXPECT_EQ(r.terminal.find("connection failed"), std::string::npos) << r.terminal;
  EXPECT_EQ(r.terminal.find("Start to collect database details"), std::string::npos) << r.terminal;

  const auto commands = server->commands_of("kavrin_scan");
  // Also ensures that of_this_run has an element, which front() needs.
  ASSERT_GT(commands.size(), before);
  std::vector<std::string> of_this_run;
  for (std::size_t i = before; i < commands.size(); ++i) of_this_run.push_back(commands[i].first);
  EXPECT_EQ(of_this_run.front(), "Connect");
  // Connecting and leaving is all the account may do here; a Query, Prepare or Execute entry would
  // mean that data was read.
  for (const auto& command : of_this_run) EXPECT_TRUE(command == "Connect" || command == "Quit") << command;
  expect_secrets_absent({server->password(), encrypted}, r.terminal);
}

}  // namespace
}  // namespace kavrin::test
