#include "db/note_list.h"

#include <optional>
#include <string_view>

#include "db/sqlite_stmt.h"

namespace zelu {
namespace {


// Columns without declared types keep every value exactly as the notes table
// holds it. The key (created_at, id) stores the rows newest last, so the list
// is read in one backward walk without sorting; a note without an id is
// never listed and has no row.
constexpr const char* kCreate[] = {
    "CREATE TABLE note_list (id NOT NULL, type, text, question, subject, source_app, "
    "created_at NOT NULL, starred, title, tags, format, related_notes, "
    "PRIMARY KEY (created_at, id)) WITHOUT ROWID",
    // A REPLACE removes the old row without a delete trigger: its list row
    // goes here, by id.
    "CREATE TRIGGER note_list_insert AFTER INSERT ON notes WHEN NEW.id IS NOT NULL BEGIN\n"
    "  DELETE FROM note_list WHERE id = NEW.id;\n"
    "  INSERT OR REPLACE INTO note_list (id, type, text, question, subject, source_app, created_at, "
    "starred, title, tags, format, related_notes) VALUES (NEW.id, NEW.type, " ZELU_LIST_BODY("NEW.text") ", "
    "NEW.question, NEW.subject, NEW.source_app, NEW.created_at, NEW.starred, NEW.title, NEW.tags, "
    "NEW.format, NEW.related_notes);\n"
    "END",
    "CREATE TRIGGER note_list_update AFTER UPDATE OF id, type, text, question, subject, source_app, "
    "created_at, starred, title, tags, format, related_notes ON notes BEGIN\n"
    "  DELETE FROM note_list WHERE id = OLD.id OR id = NEW.id;\n"
    "  INSERT OR REPLACE INTO note_list (id, type, text, question, subject, source_app, created_at, "
    "starred, title, tags, format, related_notes) SELECT NEW.id, NEW.type, " ZELU_LIST_BODY("NEW.text") ", "
    "NEW.question, NEW.subject, NEW.source_app, NEW.created_at, NEW.starred, NEW.title, NEW.tags, "
    "NEW.format, NEW.related_notes WHERE NEW.id IS NOT NULL;\n"
    "END",
    "CREATE TRIGGER note_list_delete AFTER DELETE ON notes BEGIN\n"
    "  DELETE FROM note_list WHERE id = OLD.id;\n"
    "END",
    // How far the fill has come: the rowid of the last note copied.
    "CREATE TABLE note_list_fill (copied_through INTEGER NOT NULL)",
    "INSERT INTO note_list_fill VALUES (0)",
};

// The index is made last, when every note has its row: until it is there
// the rows are not read, by this version or by an earlier one (which makes
// them all again when a part is missing).
constexpr const char kCreateIndex[] = "CREATE INDEX note_list_by_id ON note_list (id)";

constexpr const char* kDrop[] = {
    "DROP TRIGGER IF EXISTS note_list_insert",
    "DROP TRIGGER IF EXISTS note_list_update",
    "DROP TRIGGER IF EXISTS note_list_delete",
    "DROP TABLE IF EXISTS note_list",  // with its index
    "DROP TABLE IF EXISTS note_list_fill",
};

// One batch: the notes after the last one copied, in rowid order. Copying a
// note again is harmless: its row is the note as it is now, under the same
// key as the row a trigger made for it. A note written while the fill goes
// on is kept right by the triggers whether it was copied yet or not.
constexpr const char kBatchEnd[] =
    "SELECT max(rowid) FROM (SELECT rowid FROM notes WHERE rowid > ?1 ORDER BY rowid LIMIT ?2)";
constexpr const char kCopyBatch[] =
    "INSERT OR REPLACE INTO note_list (id, type, text, question, subject, source_app, created_at, starred, "
    "title, tags, format, related_notes) SELECT id, type, " ZELU_LIST_BODY("text") ", question, subject, "
    "source_app, created_at, starred, title, tags, format, related_notes FROM notes "
    "WHERE rowid > ?1 AND rowid <= ?2 AND id IS NOT NULL";
constexpr const char kRecordBatch[] = "UPDATE note_list_fill SET copied_through = ?1";
constexpr const char kCopiedThrough[] = "SELECT copied_through FROM note_list_fill";
// Every listable note has exactly one row (a row is one note's, by id).
constexpr const char kCountsAgree[] =
    "SELECT (SELECT count(*) FROM notes WHERE id IS NOT NULL) = (SELECT count(*) FROM note_list)";
constexpr const char kFillDone[] = "DROP TABLE note_list_fill";

// The parts of the list rows that are there, as bits.
enum Part { kTable = 1, kIndex = 2, kTriggers = 4, kFill = 8 };

constexpr const char kParts[] =
    "SELECT "
    "(SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'note_list'), "
    "(SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = 'note_list_by_id' AND "
    "tbl_name = 'note_list'), "
    "(SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'notes' AND "
    "((name IN ('note_list_insert', 'note_list_update') AND instr(sql, 'AS BLOB') > 0) OR "
    "name = 'note_list_delete')), "
    "(SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'note_list_fill')";

Result<int> parts_there(sqlite3* db) {
  auto st = sql::Statement::prepare(db, kParts);
  if (!st) return Result<int>::err(st.error());
  if (st.value().step() != SQLITE_ROW) return Result<int>::err(sql::error_text(db));
  sqlite3_stmt* s = st.value().get();
  int parts = 0;
  if (sqlite3_column_int(s, 0) == 1) parts |= kTable;
  if (sqlite3_column_int(s, 1) == 1) parts |= kIndex;
  if (sqlite3_column_int(s, 2) == 3) parts |= kTriggers;
  if (sqlite3_column_int(s, 3) == 1) parts |= kFill;
  return parts;
}

// One integer answer of a statement with up to two integer parameters.
std::optional<sqlite3_int64> query_int(sqlite3* db, const char* text, std::optional<sqlite3_int64> a = {},
                                       std::optional<sqlite3_int64> b = {}) {
  auto st = sql::Statement::prepare(db, text);
  if (!st) return std::nullopt;
  if (a && !st.value().bind(1, std::int64_t(*a))) return std::nullopt;
  if (b && !st.value().bind(2, std::int64_t(*b))) return std::nullopt;
  if (st.value().step() != SQLITE_ROW) return std::nullopt;
  if (sqlite3_column_type(st.value().get(), 0) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(st.value().get(), 0);
}

bool run_int(sqlite3* db, const char* text, sqlite3_int64 a, std::optional<sqlite3_int64> b = {}) {
  auto st = sql::Statement::prepare(db, text);
  if (!st || !st.value().bind(1, std::int64_t(a))) return false;
  if (b && !st.value().bind(2, std::int64_t(*b))) return false;
  return bool(st.value().run());
}

}  // namespace

void cut_list_body(std::string& body) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    // Every byte but a continuation byte starts a character.
    if ((static_cast<unsigned char>(body[i]) & 0xC0) != 0x80 && characters++ == 500) {
      body.resize(i);
      return;
    }
  }
}

NoteListState prepare_note_list(sqlite3* db) {
  auto tx = sql::Transaction::begin(db);
  if (!tx) return NoteListState::missing;
  auto parts = parts_there(db);
  if (!parts) return NoteListState::missing;
  if (parts.value() == (kTable | kIndex | kTriggers)) {
    return tx.value().commit() ? NoteListState::ready : NoteListState::missing;
  }
  if (parts.value() == (kTable | kTriggers | kFill)) {
    return tx.value().commit() ? NoteListState::filling : NoteListState::missing;
  }
  for (const char* statement : kDrop) {
    if (!sql::exec(db, statement)) return NoteListState::missing;
  }
  for (const char* statement : kCreate) {
    if (!sql::exec(db, statement)) return NoteListState::missing;  // rolled back: the file is as it was
  }
  return tx.value().commit() ? NoteListState::filling : NoteListState::missing;
}

NoteListState fill_note_list(sqlite3* db, int batch) {
  constexpr NoteListState failed = NoteListState::missing;
  auto tx = sql::Transaction::begin(db);
  if (!tx) return failed;
  auto parts = parts_there(db);
  if (!parts) return failed;
  if (parts.value() == (kTable | kIndex | kTriggers)) return NoteListState::ready;
  if (parts.value() != (kTable | kTriggers | kFill)) return failed;  // taken away meanwhile
  const auto from = query_int(db, kCopiedThrough);
  if (!from) return failed;
  if (const auto to = query_int(db, kBatchEnd, *from, batch)) {
    if (!run_int(db, kCopyBatch, *from, *to) || !run_int(db, kRecordBatch, *to)) return failed;
    return tx.value().commit() ? NoteListState::filling : failed;
  }
  // Nothing after the last note copied. Were rowids given anew behind the
  // fill's back (a VACUUM by another program), a note could have been
  // passed over: then the fill starts over, which is harmless.
  const auto agree = query_int(db, kCountsAgree);
  if (!agree) return failed;
  if (*agree == 0) {
    if (!run_int(db, kRecordBatch, 0)) return failed;
    return tx.value().commit() ? NoteListState::filling : failed;
  }
  if (!sql::exec(db, kCreateIndex) || !sql::exec(db, kFillDone)) return failed;
  return tx.value().commit() ? NoteListState::ready : failed;
}

}  // namespace zelu
