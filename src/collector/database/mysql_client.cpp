/*
 * Runs one SQL statement through the client library's prepared-statement calls and hands the
 * outcome back as rows of text. Control goes in a fixed order: prepare, bind parameters, execute,
 * store the result, bind column buffers, then fetch row by row. A step that fails ends the run
 * with the client's error text and no rows, even when some were already fetched. Rows are filled
 * in server order and read back by column name or by first position. Identifiers cannot travel as
 * bound parameters, so a separate helper quotes them for use inside statement text.
 */
#include "collector/database/mysql_client.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace kavrin {

namespace {

// Owning the statement this way closes it on each early return of run_statement, which also
// releases the result stored with it.
struct StmtClose {
  void operator()(MYSQL_STMT* stmt) const { mysql_stmt_close(stmt); }
};
using StmtHandle = std::unique_ptr<MYSQL_STMT, StmtClose>;

struct ResultFree {
  void operator()(MYSQL_RES* result) const { mysql_free_result(result); }
};
using ResultHandle = std::unique_ptr<MYSQL_RES, ResultFree>;

StatementResult failed(std::string error) {
  StatementResult result;
  result.error = std::move(error);
  return result;
}

// The text is copied into a std::string while the statement is still open; the caller's handle
// closes it only after the return value is built.
StatementResult failed(MYSQL_STMT* stmt) { return failed(mysql_stmt_error(stmt)); }

// Room for any number the server converts to text; longer values are
// fetched again at their full length.
constexpr unsigned long MIN_COLUMN_BUFFER = 64;

}  // namespace

void DbRow::add(std::string name, std::optional<std::string> value) {
  columns_.emplace_back(std::move(name), std::move(value));
}

std::optional<std::string> DbRow::value(std::string_view name) const {
  // Sizes are compared first because strncasecmp looks at name.size() characters only: "TABLE"
  // would otherwise match a column called "table_name". With duplicate column names the first one
  // wins.
  for (const auto& [column, value] : columns_)
    if (column.size() == name.size() && ::strncasecmp(column.data(), name.data(), name.size()) == 0) return value;
  return std::nullopt;
}

std::optional<std::string> DbRow::first() const {
  if (columns_.empty()) return std::nullopt;
  return columns_.front().second;
}

StatementResult run_statement(MYSQL* connection, std::string_view statement, const std::vector<std::string>& params) {
  StmtHandle stmt(mysql_stmt_init(connection));
  // Without a statement there is no statement error to read, so the text comes from the
  // connection.
  if (!stmt) return failed(mysql_error(connection));
  if (mysql_stmt_prepare(stmt.get(), statement.data(), statement.size()) != 0) return failed(stmt.get());
  // The bind call takes no array length and reads one entry per placeholder, so a shorter params
  // would be read past its end.
  if (mysql_stmt_param_count(stmt.get()) != params.size())
    return failed("statement expects " + std::to_string(mysql_stmt_param_count(stmt.get())) + " parameters, " +
                  std::to_string(params.size()) + " given");

  std::vector<MYSQL_BIND> param_binds(params.size());
  // The bindings keep pointers into this vector and into params, so neither may be resized before
  // the execute call.
  std::vector<unsigned long> param_lengths(params.size());
  for (std::size_t i = 0; i < params.size(); ++i) {
    param_lengths[i] = params[i].size();
    MYSQL_BIND& bind = param_binds[i];
    std::memset(&bind, 0, sizeof bind);
    bind.buffer_type = MYSQL_TYPE_STRING;
    bind.buffer = const_cast<char*>(params[i].data());
    bind.buffer_length = params[i].size();
    bind.length = &param_lengths[i];
  }
  if (!params.empty() && mysql_stmt_bind_param(stmt.get(), param_binds.data()) != 0) return failed(stmt.get());
  if (mysql_stmt_execute(stmt.get()) != 0) return failed(stmt.get());

  StatementResult result;
  result.ok = true;
  if (mysql_stmt_field_count(stmt.get()) == 0) return result;  // no result set
  // The whole result is read at once, which also sizes the text buffers.
  my_bool update_max_length = 1;
  // This has to come before the store call, since max_length is worked out while the rows are
  // being stored.
  mysql_stmt_attr_set(stmt.get(), STMT_ATTR_UPDATE_MAX_LENGTH, &update_max_length);
  if (mysql_stmt_store_result(stmt.get()) != 0) return failed(stmt.get());
  ResultHandle meta(mysql_stmt_result_metadata(stmt.get()));
  if (!meta) return failed(stmt.get());

  const unsigned columns = mysql_num_fields(meta.get());
  const MYSQL_FIELD* fields = mysql_fetch_fields(meta.get());
  std::vector<std::string> buffers(columns);
  std::vector<MYSQL_BIND> binds(columns);
  std::vector<unsigned long> lengths(columns);
  std::vector<my_bool> nulls(columns);
  std::vector<my_bool> errors(columns);
  for (unsigned i = 0; i < columns; ++i) {
    // A longest value of 200 bytes gives a 200-byte buffer, one of 5 bytes still gets 64.
    buffers[i].resize(std::max<unsigned long>(fields[i].max_length, MIN_COLUMN_BUFFER));
    MYSQL_BIND& bind = binds[i];
    std::memset(&bind, 0, sizeof bind);
    bind.buffer_type = MYSQL_TYPE_STRING;
    bind.buffer = buffers[i].data();
    bind.buffer_length = buffers[i].size();
    bind.length = &lengths[i];
    bind.is_null = &nulls[i];
    bind.error = &errors[i];
  }
  if (mysql_stmt_bind_result(stmt.get(), binds.data()) != 0) return failed(stmt.get());

  while (true) {
    const int status = mysql_stmt_fetch(stmt.get());
    if (status == MYSQL_NO_DATA) break;
    // Truncation is a different status and falls through to the row code, which detects it per
    // column by comparing lengths.
    if (status == 1) return failed(stmt.get());
    DbRow row;
    for (unsigned i = 0; i < columns; ++i) {
      std::optional<std::string> value;
      if (!nulls[i]) {
        // The length reported is that of the full value, so 100 against a 64-byte buffer means
        // truncated. An equal length fits, as no terminator is needed.
        if (lengths[i] <= buffers[i].size()) {
          value.emplace(buffers[i].data(), lengths[i]);
        } else {
          // Truncated: fetch this column again into a buffer of its length.
          std::string full(lengths[i], '\0');
          unsigned long full_length = 0;
          MYSQL_BIND bind;
          std::memset(&bind, 0, sizeof bind);
          bind.buffer_type = MYSQL_TYPE_STRING;
          bind.buffer = full.data();
          bind.buffer_length = full.size();
          bind.length = &full_length;
          // This reads from the current row, so it has to happen before the next mysql_stmt_fetch
          // moves on.
          if (mysql_stmt_fetch_column(stmt.get(), &bind, i, 0) != 0) return failed(stmt.get());
          full.resize(std::min<unsigned long>(full_length, full.size()));
          value = std::move(full);
        }
      }
      row.add(fields[i].name ? fields[i].name : "", std::move(value));
    }
    result.rows.push_back(std::move(row));
  }
  return result;
}

std::string quote_identifier(std::string_view name) {
  std::string quoted = "`";
  for (char c : name) {
    // The extra backtick goes in before the original, so a`b comes out as `a``b`.
    if (c == '`') quoted += '`';
    quoted += c;
  }
  quoted += '`';
  return quoted;
}

}  // namespace kavrin
