#pragma once

// Small helpers over the SQLite C interface used by the store's commands.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/result.h"

namespace zelu::sql {

// SQLite's own message for the last failure on the connection.
std::string error_text(sqlite3* db);

// A prepared statement, finalised on destruction.
class Statement {
public:
  Statement(Statement&& o) noexcept : db_(o.db_), stmt_(o.stmt_) { o.stmt_ = nullptr; }
  Statement& operator=(Statement&&) = delete;
  ~Statement() { sqlite3_finalize(stmt_); }

  static Result<Statement> prepare(sqlite3* db, std::string_view sql);

  // Binding copies nothing: the bound texts must outlive the statement's steps.
  Status bind(int index, std::string_view text);
  Status bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Status bind(int index, const std::optional<std::string>& text);
  Status bind(int index, std::int64_t value);
  Status bind_bool(int index, bool value) { return bind(index, std::int64_t{value ? 1 : 0}); }

  // Runs a statement that yields no rows to its end.
  Status run();

  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step() { return sqlite3_step(stmt_); }
  sqlite3_stmt* get() const { return stmt_; }
  sqlite3* db() const { return db_; }

private:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

// Prepares and runs one statement without parameters.
Status exec(sqlite3* db, std::string_view sql);

// An explicit write transaction: begun immediately, rolled back on
// destruction unless committed.
class Transaction {
public:
  static Result<Transaction> begin(sqlite3* db);
  Transaction(Transaction&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  Status commit();

private:
  explicit Transaction(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

// Reading typed column values the strict way: a text column takes TEXT only
// (valid UTF-8), an integer column INTEGER only; NULL only where optional.
bool valid_utf8(std::string_view s);
bool read_text(sqlite3_stmt* s, int col, std::string& out);
bool read_opt_text(sqlite3_stmt* s, int col, std::optional<std::string>& out);
bool read_int64(sqlite3_stmt* s, int col, std::int64_t& out);
bool read_bool(sqlite3_stmt* s, int col, bool& out);

// The error text for a column that could not be read as text (or, with
// `text_expected` false, as an integer).
std::string column_error(sqlite3_stmt* s, int col, bool text_expected);

// Binds each value in order to ?1, ?2, ...; the first failure wins.
template <class... V>
Status bind_all(Statement& st, const V&... values) {
  Status result = ok_status();
  int index = 0;
  auto one = [&](const auto& v) {
    ++index;
    if (!result) return;
    using T = std::decay_t<decltype(v)>;
    if constexpr (std::is_same_v<T, std::string>) {
      result = st.bind(index, std::string_view(v));
    } else if constexpr (std::is_same_v<T, bool>) {
      result = st.bind_bool(index, v);
    } else if constexpr (std::is_integral_v<T>) {
      result = st.bind(index, static_cast<std::int64_t>(v));
    } else {
      result = st.bind(index, v);
    }
  };
  (one(values), ...);
  return result;
}

// Prepares, binds and runs one writing statement on a held connection.
template <class... V>
Status run_write(sqlite3* db, std::string_view sql_text, const V&... values) {
  auto st = Statement::prepare(db, sql_text);
  if (!st) return Status::err(st.error());
  if (auto b = bind_all(st.value(), values...); !b) return b;
  return st.value().run();
}

inline constexpr const char kNoRows[] = "Query returned no rows";

}  // namespace zelu::sql
