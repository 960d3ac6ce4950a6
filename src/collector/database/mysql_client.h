#pragma once
// A thin layer over MariaDB Connector/C: owned connection handles, and
// statements run through the prepared-statement protocol so that values
// travel as bound parameters, never inside the statement text.
#include <mysql.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrin {

struct MysqlClose {
  void operator()(MYSQL* connection) const { mysql_close(connection); }
};
using MysqlHandle = std::unique_ptr<MYSQL, MysqlClose>;

// One result row, columns in server order, keyed by column name. Servers
// differ in the case of information_schema column names, so lookups ignore it.
class DbRow {
 public:
  DbRow() = default;
  DbRow(std::initializer_list<std::pair<std::string, std::optional<std::string>>> columns) : columns_(columns) {}

  void add(std::string name, std::optional<std::string> value);
  // nullopt for a missing column and for SQL NULL alike.
  std::optional<std::string> value(std::string_view name) const;
  // The first column's value.
  std::optional<std::string> first() const;
  std::size_t size() const { return columns_.size(); }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> columns_;
};

struct StatementResult {
  bool ok = false;
  std::string error;  // the client's error text when not ok
  std::vector<DbRow> rows;
};

// Prepares statement, binds each of params as text to its "?" in order,
// executes it and fetches every row as text.
StatementResult run_statement(MYSQL* connection, std::string_view statement,
                              const std::vector<std::string>& params = {});

// `name` with every backtick doubled: an identifier that cannot leave its quotes.
std::string quote_identifier(std::string_view name);

}  // namespace kavrin
