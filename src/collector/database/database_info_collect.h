#pragma once
// The MySQL database inventory of the statement scan: connects to the
// servers the user named, then asks each for its version, databases, object
// counts and storage sizes, and keeps the answers process-wide for the CSV
// statement.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "collector/database/mysql_client.h"
#include "format/kavrin_json/database_totals.h"
#include "options/command_line.h"

namespace kavrin {

// Byte counts are summed exactly: one server's sizes already come as DECIMAL
// sums, and several servers on one host add up. 128 bits cannot overflow for
// any real server, where a 64-bit sum of 64-bit sizes could.
__extension__ typedef unsigned __int128 ByteCount;

// Connection specifications by database type, types in first-use order.
using DatabaseSpecs = std::vector<std::pair<std::string, std::vector<ConnectionEntry>>>;

// An open client connection and the connection entry it was made from.
struct DbConnection {
  MysqlHandle handle;
  std::string host;  // exactly as the connection entry writes it
  std::string port;
  std::string user;
};

struct DbHostTotal {
  ByteCount db_total_size = 0;
  std::int64_t db_total_objs = 0;
};

class DatabaseInfoCollect {
 public:
  DatabaseInfoCollect() = delete;

  // Limits that keep an unreachable or stalled server from holding up the
  // scan. The read limit is generous: information_schema queries on a
  // server with very many tables can take a while.
  static constexpr unsigned CONNECT_TIMEOUT_SECONDS = 10;
  static constexpr unsigned READ_TIMEOUT_SECONDS = 300;
  static constexpr unsigned WRITE_TIMEOUT_SECONDS = 60;
  static constexpr int MAX_PASSWORD_ATTEMPTS = 3;

  // Internal key -> label of a per-database field, in record order.
  static const std::vector<std::pair<std::string, std::string>> db_title;

  // --- state ---
  static inline std::vector<DbConnection> connect_handles;
  // host -> totals, hosts in the order they were first queried
  static inline std::vector<std::pair<std::string, DbHostTotal>> db_total_info;
  // host -> version label -> database name -> label -> value
  static inline nlohmann::ordered_json db_info_with_hosts = nlohmann::ordered_json::object();

  // --- connecting ---
  static bool try_to_connect_db(bool interactive, DatabaseSpecs& specs);
  static bool connect_to_databases(DatabaseSpecs& specs);
  static bool get_db_config_by_input(DatabaseSpecs& specs);
  static void get_db_passwd(ConnectionEntry& spec, const std::string& description);
  static bool connect_db(const ConnectionEntry& spec, std::vector<DbConnection>& connections);
  // user@host:port:type
  static std::string description(const ConnectionEntry& spec, const std::string& type);
  // The client's error text without its "(using password: ...)" parts.
  static std::string connect_error_text(std::string_view error);

  // --- querying ---
  static void query_database_objects();
  static void get_db_objects(MYSQL* connection, DbHostTotal& host_total, nlohmann::ordered_json& host_record);
  static void get_single_db(const std::vector<std::string>& names, const std::string& version_label,
                            DbHostTotal& host_total, nlohmann::ordered_json& host_record, MYSQL* connection);
  // All rows; nullopt after a client error, which is logged.
  static std::optional<std::vector<DbRow>> query_db_info(std::string_view statement, MYSQL* connection,
                                                         const std::vector<std::string>& params = {});
  // The first row, or none when there is no row or after a client error.
  static std::optional<DbRow> query_db_info_one(std::string_view statement, MYSQL* connection,
                                                const std::vector<std::string>& params = {});

  // Each gives its count, 0 after a client error.
  static std::int64_t query_user_info(MYSQL* connection, const std::string& name);
  static std::vector<DbRow> query_table_info(MYSQL* connection, const std::string& name);
  static std::int64_t query_index_info(MYSQL* connection, const std::vector<DbRow>& tables);
  static std::int64_t query_view_info(MYSQL* connection, const std::string& name);
  static std::int64_t query_trigger_info(MYSQL* connection, const std::string& name);
  static std::int64_t query_procedures_info(MYSQL* connection, const std::string& name);
  static std::int64_t query_function_info(MYSQL* connection, const std::string& name);
  static std::int64_t query_schema_info(MYSQL* connection, const std::string& name);
  // Data plus index bytes of one database: nullopt after a client error;
  // an engaged empty optional inside when the server reports no size.
  static std::optional<std::optional<ByteCount>> query_data_size(MYSQL* connection, const std::string& name);
  // System and temporary tablespace files plus the redo log, in bytes.
  static ByteCount query_backup_size(MYSQL* connection);

  // Pieces of query_backup_size that read rows the server returned.
  static ByteCount storage_files_size(const std::vector<DbRow>& rows);
  static ByteCount redo_log_size(const std::vector<DbRow>& rows);

  // A byte count from the server's decimal text: digits, optionally a
  // fraction of zeros. nullopt for anything else.
  static std::optional<ByteCount> parse_byte_count(std::string_view text);
  // Sizes beyond what the report's 64-bit figures hold are shown at their maximum.
  static std::int64_t clamp_bytes(ByteCount value);

  // --- what the statement report prints ---
  static DatabaseTotals database_totals();

  static void reset();
};

}  // namespace kavrin
