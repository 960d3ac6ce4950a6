#include "collector/database/database_info_collect.h"

#include <string.h>

#include <limits>
#include <new>

#include "base/regex.h"
#include "base/secret_prompt.h"
#include "collector/util/file_util.h"
#include "log/logger_generator.h"
#include "passphrase/passphrase_parse.h"

namespace kavrin {

namespace {

const std::string DB_MEMORY_SIZE = "DB_MEMORY_SIZE";
const std::string USERS_SIZE = "USERS_SIZE";
const std::string TABLES_SIZE = "TABLES_SIZE";
const std::string INDEX_SIZE = "INDEX_SIZE";
const std::string VIEWS_SIZE = "VIEWS_SIZE";
const std::string TRIGGERS_SIZE = "TRIGGERS_SIZE";
const std::string PROCEDURES_SIZE = "PROCEDURES_SIZE";
const std::string FUNCTIONS_SIZE = "FUNCTIONS_SIZE";
const std::string SCHEMAS_SIZE = "SCHEMAS_SIZE";

const std::string& label(const std::string& key) {
  for (const auto& [name, text] : DatabaseInfoCollect::db_title)
    if (name == key) return text;
  throw std::logic_error("no database field " + key);
}

// A secret copied into a std::string must not outlive its use in memory.
void wipe(std::string& secret) {
  if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

// Ports as the connection word writes them: ASCII digits for 1..65535. The
// client library reads port 0 as "the default port", which is not what the
// user named.
std::optional<unsigned> port_number(const std::string& text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return value;
}

nlohmann::ordered_json new_record() {
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  for (const auto& [key, text] : DatabaseInfoCollect::db_title) {
    if (key == DB_MEMORY_SIZE) record[text] = "";
    else record[text] = 0;
  }
  return record;
}

std::int64_t row_count(const std::optional<std::vector<DbRow>>& rows) {
  return rows ? static_cast<std::int64_t>(rows->size()) : 0;
}

DbHostTotal& host_total_for(const std::string& host) {
  for (auto& [name, total] : DatabaseInfoCollect::db_total_info)
    if (name == host) return total;
  DatabaseInfoCollect::db_total_info.emplace_back(host, DbHostTotal{});
  return DatabaseInfoCollect::db_total_info.back().second;
}

}  // namespace

const std::vector<std::pair<std::string, std::string>> DatabaseInfoCollect::db_title = {
    {DB_MEMORY_SIZE, "数据量"},       {USERS_SIZE, "用户"},          {TABLES_SIZE, "表"},
    {INDEX_SIZE, "索引"},             {VIEWS_SIZE, "视图"},          {TRIGGERS_SIZE, "触发器"},
    {PROCEDURES_SIZE, "存储过程"},    {FUNCTIONS_SIZE, "函数对象"},  {SCHEMAS_SIZE, "schema"},
};

// ---------------------------------------------------------------- connecting

std::string DatabaseInfoCollect::description(const ConnectionEntry& spec, const std::string& type) {
  return spec.user + "@" + spec.host + ":" + spec.port + ":" + type;
}

std::string DatabaseInfoCollect::connect_error_text(std::string_view error) {
  // Whether a password was sent is not the user's concern here.
  static const Regex using_password(R"(\(using password: [^)]*\))");
  return using_password.sub([](const RegexMatch&) { return std::string(); }, error);
}

bool DatabaseInfoCollect::connect_db(const ConnectionEntry& spec, std::vector<DbConnection>& connections) {
  const auto report_failure = [&spec](std::string_view error) {
    LoggerGenerator::error("Failed to connect to " + spec.user + "@" + spec.host + ":" + spec.port,
                           LoggerGenerator::BOTH);
    LoggerGenerator::error(connect_error_text(error), LoggerGenerator::BOTH);
    return false;
  };
  const std::optional<unsigned> port = port_number(spec.port);
  if (!port) return report_failure("Invalid port number " + spec.port);

  MysqlHandle handle(mysql_init(nullptr));
  if (!handle) throw std::bad_alloc();
  mysql_optionsv(handle.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
  const unsigned connect_timeout = CONNECT_TIMEOUT_SECONDS;
  const unsigned read_timeout = READ_TIMEOUT_SECONDS;
  const unsigned write_timeout = WRITE_TIMEOUT_SECONDS;
  mysql_optionsv(handle.get(), MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
  mysql_optionsv(handle.get(), MYSQL_OPT_READ_TIMEOUT, &read_timeout);
  mysql_optionsv(handle.get(), MYSQL_OPT_WRITE_TIMEOUT, &write_timeout);
  // Host and port, also for "localhost", which the client library would
  // otherwise reach through its default local socket.
  const unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(handle.get(), MYSQL_OPT_PROTOCOL, &protocol);
  // A server must not be able to ask the scanner for local files.
  const unsigned local_infile = 0;
  mysql_optionsv(handle.get(), MYSQL_OPT_LOCAL_INFILE, &local_infile);

  if (!mysql_real_connect(handle.get(), spec.host.c_str(), spec.user.c_str(), spec.password.c_str(), nullptr, *port,
                          nullptr, 0))
    return report_failure(mysql_error(handle.get()));
  // The client library keeps a copy of the password for reconnecting, which
  // is never asked of it.
  if (handle->passwd) explicit_bzero(handle->passwd, strlen(handle->passwd));
  connections.push_back(DbConnection{std::move(handle), spec.host, spec.port, spec.user});
  return true;
}

bool DatabaseInfoCollect::connect_to_databases(DatabaseSpecs& specs) {
  connect_handles.clear();
  for (auto& [type, entries] : specs) {
    for (auto& spec : entries) {
      const bool connected = connect_db(spec, connect_handles);
      wipe(spec.password);
      if (!connected)
        LoggerGenerator::warn("Database " + description(spec, type) +
                                  " connection failed, the specified database information will no longer be collected.",
                              LoggerGenerator::BOTH);
    }
  }
  return !connect_handles.empty();
}

void DatabaseInfoCollect::get_db_passwd(ConnectionEntry& spec, const std::string& description) {
  for (int attempt = 0; attempt < MAX_PASSWORD_ATTEMPTS; ++attempt) {
    std::string answer = read_secret(std::string("please ") + (attempt == 0 ? "enter" : "re-enter") +
                                     " the password of database " + description + ": ");
    wipe(spec.password);
    spec.password = answer;
    wipe(answer);
    LoggerGenerator::info("Start to connect " + description, LoggerGenerator::BOTH);
    const bool connected = connect_db(spec, connect_handles);
    wipe(spec.password);
    if (connected) {
      LoggerGenerator::info("Database " + description + " connected successfully\n", LoggerGenerator::BOTH);
      return;
    }
  }
  LoggerGenerator::warn("The connection to database " + description +
                            " failed more than 3 times. The specified database information will no longer be "
                            "collected in this collection.",
                        LoggerGenerator::BOTH);
}

bool DatabaseInfoCollect::get_db_config_by_input(DatabaseSpecs& specs) {
  // The key store is opened before any password is asked; a failure here
  // ends the run.
  PassphraseParse passphrase;
  passphrase.initialize();
  for (auto& [type, entries] : specs)
    for (auto& spec : entries) get_db_passwd(spec, description(spec, type));
  return true;
}

bool DatabaseInfoCollect::try_to_connect_db(bool interactive, DatabaseSpecs& specs) {
  if (specs.empty()) return false;
  return interactive ? get_db_config_by_input(specs) : connect_to_databases(specs);
}

// ------------------------------------------------------------------ querying

std::optional<std::vector<DbRow>> DatabaseInfoCollect::query_db_info(std::string_view statement, MYSQL* connection,
                                                                     const std::vector<std::string>& params) {
  StatementResult result = run_statement(connection, statement, params);
  if (!result.ok) {
    LoggerGenerator::error("Database collection error " + result.error);
    return std::nullopt;
  }
  return std::move(result.rows);
}

std::optional<DbRow> DatabaseInfoCollect::query_db_info_one(std::string_view statement, MYSQL* connection,
                                                            const std::vector<std::string>& params) {
  auto rows = query_db_info(statement, connection, params);
  if (!rows || rows->empty()) return std::nullopt;
  return std::move(rows->front());
}

std::optional<ByteCount> DatabaseInfoCollect::parse_byte_count(std::string_view text) {
  std::size_t dot = text.find('.');
  std::string_view whole = text.substr(0, dot);
  if (whole.empty()) return std::nullopt;
  if (dot != std::string_view::npos) {
    std::string_view fraction = text.substr(dot + 1);
    for (char c : fraction)
      if (c != '0') return std::nullopt;
  }
  constexpr ByteCount max = ~ByteCount{0};
  ByteCount value = 0;
  for (char c : whole) {
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned digit = static_cast<unsigned>(c - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::int64_t DatabaseInfoCollect::clamp_bytes(ByteCount value) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  return value > static_cast<ByteCount>(max) ? max : static_cast<std::int64_t>(value);
}

ByteCount DatabaseInfoCollect::storage_files_size(const std::vector<DbRow>& rows) {
  // The system tablespace and temporary tablespace files.
  static const Regex system_file(R"(\./ib(data|tmp))");
  ByteCount total = 0;
  for (const auto& row : rows) {
    const auto file_name = row.value("FILE_NAME");
    if (!file_name || !system_file.match(*file_name)) continue;
    const auto extents_text = row.value("TOTAL_EXTENTS");
    const auto extent_size_text = row.value("EXTENT_SIZE");
    if (!extents_text || !extent_size_text) continue;
    const auto extents = parse_byte_count(*extents_text);
    const auto extent_size = parse_byte_count(*extent_size_text);
    if (!extents || !extent_size) continue;
    // Both come from 64-bit columns, so the product fits.
    total += *extents * *extent_size;
  }
  return total;
}

ByteCount DatabaseInfoCollect::redo_log_size(const std::vector<DbRow>& rows) {
  ByteCount file_size = 0;
  ByteCount files = 0;
  for (const auto& row : rows) {
    const auto name = row.value("Variable_name");
    const auto value = row.value("Value");
    if (!name || !value) continue;
    // A value that is not a whole number counts as missing.
    const ByteCount number = parse_byte_count(*value).value_or(0);
    if (*name == "innodb_log_file_size") file_size = number;
    else if (*name == "innodb_log_files_in_group") files = number;
  }
  constexpr ByteCount limit = ~std::uint64_t{0};
  if (file_size > limit || files > limit) return 0;  // no server reports such values
  return file_size * files;
}

ByteCount DatabaseInfoCollect::query_backup_size(MYSQL* connection) {
  ByteCount total = 0;
  if (auto rows = query_db_info("SELECT FILE_NAME, FILE_TYPE, TABLESPACE_NAME, TOTAL_EXTENTS, EXTENT_SIZE "
                                "FROM information_schema.files WHERE TABLESPACE_NAME NOT LIKE '%per_table%'",
                                connection))
    total += storage_files_size(*rows);
  if (auto rows = query_db_info("SHOW VARIABLES LIKE '%log_file%'", connection)) total += redo_log_size(*rows);
  return total;
}

std::optional<std::optional<ByteCount>> DatabaseInfoCollect::query_data_size(MYSQL* connection,
                                                                             const std::string& name) {
  auto rows = query_db_info(
      "SELECT SUM(data_length + index_length) AS db_size FROM information_schema.tables WHERE table_schema = ?",
      connection, {name});
  if (!rows) return std::nullopt;
  if (rows->empty()) return std::optional<ByteCount>{};
  const auto text = rows->front().value("db_size");
  if (!text || text->empty()) return std::optional<ByteCount>{};
  return parse_byte_count(*text);
}

std::int64_t DatabaseInfoCollect::query_user_info(MYSQL* connection, const std::string& name) {
  return row_count(query_db_info("SELECT DISTINCT User FROM mysql.db WHERE Db = ?", connection, {name}));
}

std::vector<DbRow> DatabaseInfoCollect::query_table_info(MYSQL* connection, const std::string& name) {
  return query_db_info(
             "SELECT DISTINCT LOWER(table_schema) AS table_schema, LOWER(table_name) AS table_name "
             "FROM information_schema.tables WHERE table_schema = ? AND table_type != 'VIEW'",
             connection, {name})
      .value_or(std::vector<DbRow>{});
}

std::int64_t DatabaseInfoCollect::query_index_info(MYSQL* connection, const std::vector<DbRow>& tables) {
  std::int64_t total = 0;
  for (const auto& table : tables) {
    const std::string statement = "SHOW INDEX FROM " + quote_identifier(table.value("table_schema").value_or("")) +
                                  "." + quote_identifier(table.value("table_name").value_or(""));
    total += row_count(query_db_info(statement, connection));
  }
  return total;
}

std::int64_t DatabaseInfoCollect::query_view_info(MYSQL* connection, const std::string& name) {
  return row_count(
      query_db_info("SELECT table_name FROM information_schema.views WHERE table_schema = ?", connection, {name}));
}

std::int64_t DatabaseInfoCollect::query_trigger_info(MYSQL* connection, const std::string& name) {
  return row_count(query_db_info("SELECT trigger_name FROM information_schema.triggers WHERE trigger_schema = ?",
                                 connection, {name}));
}

std::int64_t DatabaseInfoCollect::query_procedures_info(MYSQL* connection, const std::string& name) {
  return row_count(query_db_info(
      "SELECT routine_name FROM information_schema.routines WHERE routine_type = 'PROCEDURE' AND routine_schema = ?",
      connection, {name}));
}

std::int64_t DatabaseInfoCollect::query_function_info(MYSQL* connection, const std::string& name) {
  return row_count(query_db_info(
      "SELECT routine_name FROM information_schema.routines WHERE routine_type = 'FUNCTION' AND routine_schema = ?",
      connection, {name}));
}

std::int64_t DatabaseInfoCollect::query_schema_info(MYSQL* connection, const std::string& name) {
  return row_count(query_db_info(
      "SELECT COUNT(schema_name) AS schema_count FROM information_schema.schemata WHERE schema_name = ?", connection,
      {name}));
}

void DatabaseInfoCollect::get_single_db(const std::vector<std::string>& names, const std::string& version_label,
                                        DbHostTotal& host_total, nlohmann::ordered_json& host_record,
                                        MYSQL* connection) {
  nlohmann::ordered_json& databases = host_record[version_label];
  for (const auto& name : names) {
    if (!databases.contains(name)) databases[name] = new_record();
    nlohmann::ordered_json& record = databases[name];

    if (auto size = query_data_size(connection, name)) {
      if (*size) {
        host_total.db_total_size += **size;
        record[label(DB_MEMORY_SIZE)] = convert_size(clamp_bytes(**size));
      } else {
        record[label(DB_MEMORY_SIZE)] = "";
      }
    }
    const auto count = [&](const std::string& key, std::int64_t value) {
      record[label(key)] = value;
      host_total.db_total_objs += value;
    };
    count(USERS_SIZE, query_user_info(connection, name));
    const std::vector<DbRow> tables = query_table_info(connection, name);
    count(TABLES_SIZE, static_cast<std::int64_t>(tables.size()));
    count(INDEX_SIZE, query_index_info(connection, tables));
    count(VIEWS_SIZE, query_view_info(connection, name));
    count(TRIGGERS_SIZE, query_trigger_info(connection, name));
    count(PROCEDURES_SIZE, query_procedures_info(connection, name));
    count(FUNCTIONS_SIZE, query_function_info(connection, name));
    count(SCHEMAS_SIZE, query_schema_info(connection, name));
  }
}

void DatabaseInfoCollect::get_db_objects(MYSQL* connection, DbHostTotal& host_total,
                                         nlohmann::ordered_json& host_record) {
  const auto version = query_db_info_one("SELECT VERSION()", connection);
  if (!version) return;
  const std::string version_label = "Mysql " + version->first().value_or("");
  if (!host_record.contains(version_label)) host_record[version_label] = nlohmann::ordered_json::object();

  const auto databases = query_db_info("SHOW DATABASES", connection);
  if (!databases) return;
  std::vector<std::string> names;
  for (const auto& row : *databases) names.push_back(row.value("Database").value_or(""));
  host_total.db_total_objs += static_cast<std::int64_t>(names.size());

  host_total.db_total_size += query_backup_size(connection);
  get_single_db(names, version_label, host_total, host_record, connection);
}

void DatabaseInfoCollect::query_database_objects() {
  LoggerGenerator::info("Start to collect database details", LoggerGenerator::TERMINAL);
  for (auto& connection : connect_handles) {
    DbHostTotal& host_total = host_total_for(connection.host);
    if (!db_info_with_hosts.contains(connection.host))
      db_info_with_hosts[connection.host] = nlohmann::ordered_json::object();
    get_db_objects(connection.handle.get(), host_total, db_info_with_hosts[connection.host]);
  }
  LoggerGenerator::info("Database details is collected Successfully", LoggerGenerator::TERMINAL);
}

DatabaseTotals DatabaseInfoCollect::database_totals() {
  DatabaseTotals totals;
  for (const auto& [host, total] : db_total_info)
    totals.totals.push_back(DatabaseHostTotal{host, clamp_bytes(total.db_total_size), total.db_total_objs});
  totals.details = db_info_with_hosts;
  return totals;
}

void DatabaseInfoCollect::reset() {
  connect_handles.clear();
  db_total_info.clear();
  db_info_with_hosts = nlohmann::ordered_json::object();
}

}  // namespace kavrin
