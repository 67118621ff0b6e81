#include "db/notebook_db.h"

#include <cstdio>
#include <cstdlib>

#include "db/sqlite_stmt.h"
#include "platform/data_dir.h"

namespace zelu {
namespace {

constexpr const char* kCreateStatements[] = {
    "CREATE TABLE IF NOT EXISTS notes (\n"
    "            id TEXT PRIMARY KEY,\n"
    "            type TEXT NOT NULL,\n"
    "            screenshot TEXT,\n"
    "            text TEXT,\n"
    "            question TEXT,\n"
    "            subject TEXT,\n"
    "            source_app TEXT,\n"
    "            created_at INTEGER NOT NULL,\n"
    "            starred BOOLEAN NOT NULL DEFAULT 0,\n"
    "            title TEXT,\n"
    "            tags TEXT,\n"
    "            format TEXT,\n"
    "            answer TEXT\n"
    "        )",
    "CREATE TABLE IF NOT EXISTS chat_sessions (\n"
    "            id TEXT PRIMARY KEY,\n"
    "            title TEXT,\n"
    "            created_at INTEGER NOT NULL,\n"
    "            updated_at INTEGER NOT NULL\n"
    "        )",
    "CREATE TABLE IF NOT EXISTS chat_messages (\n"
    "            id TEXT PRIMARY KEY,\n"
    "            session_id TEXT NOT NULL REFERENCES chat_sessions(id),\n"
    "            role TEXT NOT NULL,\n"
    "            content TEXT NOT NULL,\n"
    "            screenshot TEXT,\n"
    "            created_at INTEGER NOT NULL,\n"
    "            saved_note_id TEXT\n"
    "        )",
};

// Columns added after the first version, in the order they were added. Each
// is simply tried; "duplicate column name" (the column exists) is expected.
constexpr const char* kNoteColumnMigrations[] = {"title TEXT", "tags TEXT", "format TEXT",
                                                 "answer TEXT", "related_notes TEXT"};
constexpr const char kMessageColumnMigration[] =
    "ALTER TABLE chat_messages ADD COLUMN saved_note_id TEXT";

// Memory-mapped reads: listing the notes walks the overflow pages of each
// row's screenshot, which is far cheaper through a mapping than through one
// read call per page. SQLite caps the mapping at its compile-time maximum.
constexpr const char kConnectionTuning[] = "PRAGMA mmap_size = 2147418112";

bool note_count_at_most(sqlite3* db, int n) {
  auto st = sql::Statement::prepare(db, "SELECT count(*) FROM notes");
  return st && st.value().step() == SQLITE_ROW && sqlite3_column_int64(st.value().get(), 0) <= n;
}

[[noreturn]] void fail_start(const char* what, const std::string& cause) {
  std::fprintf(stderr, "%s: %s\n", what, cause.c_str());
  std::fflush(stderr);
  std::exit(101);
}

}  // namespace

Result<std::unique_ptr<NotebookDb>> NotebookDb::open(const std::filesystem::path& file) {
  using R = Result<std::unique_ptr<NotebookDb>>;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.string().c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                               SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db ? sql::error_text(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return R::err(std::move(msg));
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 5000);
  // Debian's SQLite leaves foreign keys off by default; this connection
  // enforces them.
  int fk_on = 0;
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FKEY, 1, &fk_on);
  sqlite3_exec(db, kConnectionTuning, nullptr, nullptr, nullptr);

  for (const char* create : kCreateStatements) {
    if (auto st = sql::exec(db, create); !st) {
      sqlite3_close_v2(db);
      return R::err(st.error());
    }
  }
  for (const char* column : kNoteColumnMigrations) {
    (void)sql::exec(db, std::string("ALTER TABLE notes ADD COLUMN ") + column);
  }
  (void)sql::exec(db, kMessageColumnMigration);
  // When they cannot be put in place the notes are listed without them. A
  // new file, or one of a few notes, is filled at once.
  NoteListState note_list = prepare_note_list(db);
  if (note_list == NoteListState::filling && note_count_at_most(db, kNoteListBatch)) {
    // One batch copies them all, the next one finds nothing left and ends.
    for (int i = 0; i < 2 && note_list == NoteListState::filling; ++i) note_list = fill_note_list(db);
  }
  return std::unique_ptr<NotebookDb>(new NotebookDb(db, note_list));
}

NotebookDb::~NotebookDb() { sqlite3_close_v2(db_); }

bool NotebookDb::fill_note_list_step() {
  if (note_list_ != NoteListState::filling) return false;
  auto guard = lock();
  const NoteListState state = fill_note_list(guard.connection());
  note_list_ = state;
  return state == NoteListState::filling;
}

Result<std::shared_ptr<NotebookDb>> open_database() {
  auto dir = platform::app_data_dir();
  if (!dir) fail_start("Failed to get app data dir", dir.error());
  if (auto st = platform::create_private_dir(dir.value()); !st) {
    fail_start("Failed to create app data dir", st.error());
  }
  const auto file = dir.value() / kNotebookFileName;
  // Made private before SQLite creates it; its journals take the same mode.
  (void)platform::create_private_file(file);
  auto db = NotebookDb::open(file);
  if (!db) return Result<std::shared_ptr<NotebookDb>>::err(db.error());
  return std::shared_ptr<NotebookDb>(std::move(db).value());
}

}  // namespace zelu
