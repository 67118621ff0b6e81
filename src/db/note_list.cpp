#include "db/note_list.h"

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
    "CREATE INDEX note_list_by_id ON note_list (id)",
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
    "INSERT INTO note_list (id, type, text, question, subject, source_app, created_at, starred, "
    "title, tags, format, related_notes) SELECT id, type, " ZELU_LIST_BODY("text") ", question, subject, "
    "source_app, created_at, starred, title, tags, format, related_notes FROM notes WHERE id IS NOT NULL",
};

constexpr const char* kDrop[] = {
    "DROP TRIGGER IF EXISTS note_list_insert",
    "DROP TRIGGER IF EXISTS note_list_update",
    "DROP TRIGGER IF EXISTS note_list_delete",
    "DROP TABLE IF EXISTS note_list",  // with its index
};

constexpr const char kCountParts[] =
    "SELECT count(*) FROM sqlite_master WHERE (type = 'table' AND name = 'note_list') OR "
    "(type = 'index' AND name = 'note_list_by_id' AND tbl_name = 'note_list') OR "
    "(type = 'trigger' AND tbl_name = 'notes' AND ((name IN ('note_list_insert', "
    "'note_list_update') AND instr(sql, 'AS BLOB') > 0) OR name = 'note_list_delete'))";
constexpr int kParts = 5;

Result<int> count_parts(sqlite3* db) {
  auto st = sql::Statement::prepare(db, kCountParts);
  if (!st) return Result<int>::err(st.error());
  if (st.value().step() != SQLITE_ROW) return Result<int>::err(sql::error_text(db));
  return int(sqlite3_column_int(st.value().get(), 0));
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

bool ensure_note_list(sqlite3* db) {
  auto tx = sql::Transaction::begin(db);
  if (!tx) return false;
  auto parts = count_parts(db);
  if (!parts) return false;
  if (parts.value() == kParts) return bool(tx.value().commit());
  for (const char* statement : kDrop) {
    if (!sql::exec(db, statement)) return false;
  }
  for (const char* statement : kCreate) {
    if (!sql::exec(db, statement)) return false;  // rolled back: the file is as it was
  }
  return bool(tx.value().commit());
}

}  // namespace zelu
