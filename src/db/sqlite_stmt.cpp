/*
 * Wraps SQLite statements and transactions so that they are released on every path, and reads
 * columns without SQLite's silent type conversions. A statement goes from prepare through bind to
 * run or step, and failures carry the connection's own message. The text readers pass each value
 * through valid_utf8 before handing it out.
 */
#include "db/sqlite_stmt.h"

#include <cstring>

namespace zelu::sql {

std::string error_text(sqlite3* db) {
  const char* msg = sqlite3_errmsg(db);
  return msg ? msg : "unknown database error";
}

Result<Statement> Statement::prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    // After a failed prepare the pointer is null and finalizing null does nothing, so the message
    // read next is still that of the prepare.
    sqlite3_finalize(stmt);
    return Result<Statement>::err(error_text(db));
  }
  return Statement(db, stmt);
}

Status Statement::bind(int index, std::string_view text) {
  // A non-null pointer even for the empty text: the empty text is not NULL.
  const char* data = text.data() ? text.data() : "";
  // SQLITE_STATIC makes SQLite keep the caller's pointer instead of copying the text.
  if (sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_STATIC, SQLITE_UTF8) !=
      SQLITE_OK) {
    return Status::err(error_text(db_));
  }
  return ok_status();
}

Status Statement::bind(int index, const std::optional<std::string>& text) {
  if (!text) {
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return Status::err(error_text(db_));
    return ok_status();
  }
  return bind(index, std::string_view(*text));
}

Status Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return Status::err(error_text(db_));
  return ok_status();
}

Status Statement::run() {
  int rc;
  // Rows are stepped over and dropped, because the statement has finished its work only at
  // SQLITE_DONE.
  while ((rc = sqlite3_step(stmt_)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) return Status::err(error_text(db_));
  return ok_status();
}

Status exec(sqlite3* db, std::string_view sql) {
  auto stmt = Statement::prepare(db, sql);
  if (!stmt) return Status::err(stmt.error());
  return stmt.value().run();
}

Result<Transaction> Transaction::begin(sqlite3* db) {
  // IMMEDIATE takes the write lock here, so a competing writer shows up at the start and not at
  // the first write inside the transaction.
  if (auto st = exec(db, "BEGIN IMMEDIATE"); !st) return Result<Transaction>::err(st.error());
  return Transaction(db);
}

Transaction::~Transaction() {
  // SQLite ends a transaction by itself after some errors and is then back in autocommit mode,
  // with nothing left to roll back. A null db_ means committed or moved from.
  if (db_ && !sqlite3_get_autocommit(db_)) {
    // Keep the failure's own message for the caller: ROLLBACK would replace it.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

Status Transaction::commit() {
  sqlite3* db = db_;
  if (auto st = exec(db, "COMMIT"); !st) return st;  // the destructor rolls back
  // Cleared only after COMMIT succeeded, which disarms the destructor.
  db_ = nullptr;
  return ok_status();
}

bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    // Runs of ASCII, eight bytes at a time.
    while (end - p >= 8) {
      std::uint64_t w;
      // memcpy reads the eight bytes without needing alignment. The mask tests the top bit of each
      // byte, so byte order does not matter.
      std::memcpy(&w, p, 8);
      if (w & 0x8080808080808080ull) break;
      p += 8;
    }
    if (p >= end) break;
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::ptrdiff_t left = end - p;
    // Lead bytes start at C2 because C0 and C1 could only spell characters below U+0080 in
    // overlong form. For example, C3 A9 is U+00E9 and moves p on by two.
    if (c >= 0xC2 && c <= 0xDF) {
      if (left < 2 || (p[1] & 0xC0) != 0x80) return false;
      p += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      // The length test comes first, so a sequence cut off at the end is refused before p[1] or
      // p[2] is read.
      if (left < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return false;
      if (c == 0xE0 && p[1] < 0xA0) return false;   // overlong
      // ED A0 80 would decode to U+D800, the first surrogate.
      if (c == 0xED && p[1] >= 0xA0) return false;  // surrogates
      p += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      if (left < 4 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80) {
        return false;
      }
      if (c == 0xF0 && p[1] < 0x90) return false;   // overlong
      // F4 90 80 80 would be U+110000, one past the last code point.
      if (c == 0xF4 && p[1] >= 0x90) return false;  // above U+10FFFF
      p += 4;
    } else {
      return false;
    }
  }
  return true;
}

bool read_text(sqlite3_stmt* s, int col, std::string& out) {
  // The type has to be checked before sqlite3_column_text, which would convert a number to text
  // and so hide the mismatch.
  if (sqlite3_column_type(s, col) != SQLITE_TEXT) return false;
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
  int n = sqlite3_column_bytes(s, col);
  std::string_view text(data ? data : "", static_cast<std::size_t>(n));
  if (!valid_utf8(text)) return false;
  out.assign(text);
  return true;
}

bool read_opt_text(sqlite3_stmt* s, int col, std::optional<std::string>& out) {
  if (sqlite3_column_type(s, col) == SQLITE_NULL) {
    out.reset();
    return true;
  }
  std::string text;
  if (!read_text(s, col, text)) return false;
  out = std::move(text);
  return true;
}

bool read_int64(sqlite3_stmt* s, int col, std::int64_t& out) {
  if (sqlite3_column_type(s, col) != SQLITE_INTEGER) return false;
  out = sqlite3_column_int64(s, col);
  return true;
}

bool read_bool(sqlite3_stmt* s, int col, bool& out) {
  std::int64_t v;
  if (!read_int64(s, col, v)) return false;
  out = v != 0;
  return true;
}

// An integer in column 2 called "title" gives "Invalid column type Integer at index: 2, name:
// title". When text was expected and the column does hold TEXT, the type was right, so the message
// blames the UTF-8 instead.
std::string column_error(sqlite3_stmt* s, int col, bool text_expected) {
  const char* type = "Null";
  switch (sqlite3_column_type(s, col)) {
    case SQLITE_INTEGER: type = "Integer"; break;
    case SQLITE_FLOAT: type = "Real"; break;
    case SQLITE_TEXT: type = "Text"; break;
    case SQLITE_BLOB: type = "Blob"; break;
    default: break;
  }
  const char* name = sqlite3_column_name(s, col);
  std::string text = "Invalid column type ";
  if (text_expected && sqlite3_column_type(s, col) == SQLITE_TEXT) text = "Invalid UTF-8 in column of type ";
  text += type;
  text += " at index: " + std::to_string(col) + ", name: " + (name ? name : "?");
  return text;
}

}  // namespace zelu::sql
