/*
 * Reads SQLite columns by their stored type, so a value of another type is refused instead of
 * being converted. The optional reader settles NULL itself and leaves the rest to the plain one,
 * which also checks the bytes as UTF-8. After either returns false, the error text can be built
 * from the same column, provided the statement is still on that row.
 */
#include "commands/notebook_call/notes_rows.h"

#include <string_view>

namespace zelu::notebook {
namespace {

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Lead bytes 0x80 to 0xC1 and above 0xF4 get length 0, as no well-formed sequence starts with
    // them.
    std::size_t len = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    unsigned char d = len > 1 ? static_cast<unsigned char>(s[i + 1]) : 0;
    // Rules out overlong forms, surrogates and values past U+10FFFF by the second byte: ED A0 80
    // would be U+D800, so it fails.
    if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F) || (c == 0xF0 && d < 0x90) || (c == 0xF4 && d > 0x8F)) {
      return false;
    }
    i += len;
  }
  return true;
}

}  // namespace

bool column_text(sqlite3_stmt* stmt, int col, std::string& out) {
  // Checked before sqlite3_column_text, which would turn an integer into text and hide the
  // mismatch.
  if (sqlite3_column_type(stmt, col) != SQLITE_TEXT) return false;
  const unsigned char* p = sqlite3_column_text(stmt, col);
  int n = sqlite3_column_bytes(stmt, col);
  std::string_view text(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
  if (!valid_utf8(text)) return false;
  out.assign(text);
  return true;
}

bool column_opt_text(sqlite3_stmt* stmt, int col, std::optional<std::string>& out) {
  if (sqlite3_column_type(stmt, col) == SQLITE_NULL) {
    out.reset();
    return true;
  }
  std::string s;
  if (!column_text(stmt, col, s)) return false;
  out = std::move(s);
  return true;
}

std::string column_type_error(sqlite3_stmt* stmt, int col) {
  if (sqlite3_column_type(stmt, col) == SQLITE_TEXT) {
    return "Conversion error from type Text at index: " + std::to_string(col) + ", invalid utf-8 sequence";
  }
  const char* type = "Null";
  switch (sqlite3_column_type(stmt, col)) {
    case SQLITE_INTEGER: type = "Integer"; break;
    case SQLITE_FLOAT: type = "Real"; break;
    case SQLITE_TEXT: type = "Text"; break;
    case SQLITE_BLOB: type = "Blob"; break;
    default: break;
  }
  const char* name = sqlite3_column_name(stmt, col);
  return "Invalid column type " + std::string(type) + " at index: " + std::to_string(col) +
         ", name: " + std::string(name ? name : "");
}

}  // namespace zelu::notebook
