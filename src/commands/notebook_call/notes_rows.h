#pragma once

// Reading rows of the notes table for the notebook commands.

#include <functional>
#include <optional>
#include <string>

#include <sqlite3.h>

namespace zelu::notebook {

// Runs `work` on the notes database connection while holding its lock; the
// lock is released when `work` returns.
using WithNotesDb = std::function<void(const std::function<void(sqlite3*)>& work)>;

// A text column: TEXT holding valid UTF-8, or NULL (none) where allowed.
// False when the column holds anything else.
bool column_text(sqlite3_stmt* stmt, int col, std::string& out);
bool column_opt_text(sqlite3_stmt* stmt, int col, std::optional<std::string>& out);

// "Invalid column type Integer at index: 1, name: title"; for text that is
// not valid UTF-8, "Conversion error from type Text at index: 1, ...".
std::string column_type_error(sqlite3_stmt* stmt, int col);

inline constexpr const char kNoRows[] = "Query returned no rows";
inline constexpr const char kReloadNotes[] = "reload-notes";

}  // namespace zelu::notebook
