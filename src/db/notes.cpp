/*
 * Reads and writes the notes table for the note and subject commands, each of which holds the
 * database lock from its first statement to its return. Plain updates and deletions go through
 * write_and_reload; saving and duplicating run their own statements because they also answer an
 * id. Reading a row goes by column position: the SELECT texts and read_note_row must list the
 * columns in the same order. The listing takes the short list rows when they are ready and
 * otherwise the notes table, and it drops rows it cannot read, whereas fetching a single note
 * reports such a row as an error.
 */
#include "db/notes.h"

#include <algorithm>

#include "core/clock.h"
#include "core/uuid.h"
#include "db/note_list.h"
#include "db/sqlite_stmt.h"

namespace zelu {
namespace {

using sql::Statement;

// One writing statement under the lock, then "reload-notes".
template <class... V>
Status write_and_reload(NotebookDb& db, EventSink& events, std::string_view sql_text,
                        const V&... values) {
  // The guard lives until the return, so the event is emitted with the mutex held. The mutex is
  // not recursive: a sink that called one of these functions on the same thread would lock it
  // twice.
  auto guard = db.lock();
  // A failed statement returns here, so no reload is announced for a change that did not happen.
  if (auto st = sql::run_write(guard.connection(), sql_text, values...); !st) return st;
  events.emit(kReloadNotes, "null");
  return ok_status();
}

// A list's body column (see ZELU_LIST_BODY): cut to the list's length before
// it is checked, as its last character may have been cut in two.
bool read_list_body(sqlite3_stmt* s, int col, std::optional<std::string>& out) {
  // The type is asked before the text is fetched, because SQLite leaves it undefined once a column
  // read has converted the value.
  const int type = sqlite3_column_type(s, col);
  if (type == SQLITE_NULL) {
    out.reset();
    return true;
  }
  if (type != SQLITE_TEXT) return false;
  // The text is fetched before its byte count, so that the count belongs to the UTF-8 form.
  // Building the string from pointer and length keeps what follows a NUL character.
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
  std::string body(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(s, col)));
  // With three-byte characters the 2,000 bytes hold 666 whole ones and two bytes of the next;
  // cutting to 500 characters (1,500 bytes) removes that broken tail, which would otherwise fail
  // the check below. With four-byte characters 500 fill the 2,000 bytes exactly.
  cut_list_body(body);
  if (!sql::valid_utf8(body)) return false;
  out = std::move(body);
  return true;
}

// The fourteen columns in field order, under the strict reading rules (a
// listing's body through read_list_body). Answers the index of the first
// unreadable column, or -1.
int read_note_row(sqlite3_stmt* s, Note& n, bool listing = false) {
  // The number returned is the column's position in the SELECT, which the caller hands on to name
  // the column. A new column therefore has to be added here, in kGetNotes, in kGetNote and in
  // kNoteListSelect at the same position.
  if (!sql::read_text(s, 0, n.id)) return 0;
  if (!sql::read_text(s, 1, n.type)) return 1;
  if (!sql::read_opt_text(s, 2, n.screenshot)) return 2;
  if (!(listing ? read_list_body(s, 3, n.text) : sql::read_opt_text(s, 3, n.text))) return 3;
  if (!sql::read_opt_text(s, 4, n.question)) return 4;
  if (!sql::read_opt_text(s, 5, n.subject)) return 5;
  if (!sql::read_opt_text(s, 6, n.source_app)) return 6;
  if (!sql::read_int64(s, 7, n.created_at)) return 7;
  if (!sql::read_bool(s, 8, n.starred)) return 8;
  if (!sql::read_opt_text(s, 9, n.title)) return 9;
  if (!sql::read_opt_text(s, 10, n.tags)) return 10;
  if (!sql::read_opt_text(s, 11, n.format)) return 11;
  if (!sql::read_opt_text(s, 12, n.answer)) return 12;
  if (!sql::read_opt_text(s, 13, n.related_notes)) return 13;
  return -1;
}

// Columns 7 (created_at) and 8 (starred) are the ones not read as text; get_note uses this to tell
// column_error which kind of value was expected.
bool is_integer_column(int index) { return index == 7 || index == 8; }

// An existing id has its whole row replaced, so a field left unset in the new note does not keep
// its old value. SQLite fires delete triggers for the replaced row only when recursive_triggers is
// on, which matters to triggers that mirror this table.
constexpr const char kSaveNote[] =
    "INSERT OR REPLACE INTO notes (id, type, screenshot, text, question, subject, source_app, "
    "created_at, starred, title, tags, format, answer, related_notes)\n"
    "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)";
// The NULLs for screenshot and answer hold their places, so that read_note_row finds the other
// columns at the same positions as in kGetNote.
constexpr const char kGetNotes[] =
    "SELECT id, type, NULL as screenshot, " ZELU_LIST_BODY("text") " as text, question, subject, "
    "source_app, created_at, starred, title, tags, format, NULL as answer, related_notes FROM "
    "notes ORDER BY created_at DESC";
constexpr const char kGetNote[] =
    "SELECT id, type, screenshot, text, question, subject, source_app, created_at, starred, "
    "title, tags, format, answer, related_notes FROM notes WHERE id = ?1";
// This has a column order of its own, with starred at 5, so read_note_row cannot read it. Subject
// and created_at are not fetched because the copy gets new ones.
constexpr const char kDuplicateRead[] =
    "SELECT type, text, question, answer, screenshot, starred, format, related_notes, title, "
    "tags FROM notes WHERE id = ?1";
// source_app is not named, so the copy has NULL there. Being a plain INSERT, it fails on an id
// already taken instead of replacing that note.
constexpr const char kDuplicateInsert[] =
    "INSERT INTO notes (id, type, text, question, answer, screenshot, starred, format, "
    "related_notes, title, subject, tags, created_at)\n"
    "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)";
// Without an ORDER BY the order of the subjects is not promised.
constexpr const char kGetSubjects[] =
    "SELECT DISTINCT subject FROM notes WHERE subject IS NOT NULL AND subject != ''";

}  // namespace

// An empty id asks for a new one and a created_at of 0 means now; other values are kept, so saving
// a note under its existing id overwrites it. The note itself is not altered: the caller learns
// the id from the answer, but a filled-in time only by reading the note again.
Result<std::string> save_note(NotebookDb& db, EventSink& events, const Note& note) {
  std::string id = note.id.empty() ? new_uuid_v4() : note.id;
  std::int64_t created_at = note.created_at != 0 ? note.created_at : now_millis();
  auto guard = db.lock();
  if (auto st = sql::run_write(guard.connection(), kSaveNote, id, note.type, note.screenshot, note.text,
                          note.question, note.subject, note.source_app, created_at, note.starred,
                          note.title, note.tags, note.format, note.answer, note.related_notes);
      !st) {
    return Result<std::string>::err(st.error());
  }
  events.emit(kReloadNotes, "null");
  return id;
}

// Tries the list rows first and falls back to the notes table when they are not ready, cannot be
// prepared or fail at their first step.
Result<std::vector<Note>> get_notes(NotebookDb& db) {
  using R = Result<std::vector<Note>>;
  auto guard = db.lock();
  sqlite3* conn = guard.connection();
  // Nothing when the very first step fails.
  auto walk = [](Statement& st, std::size_t expected) -> std::optional<std::vector<Note>> {
    std::vector<Note> notes;
    notes.reserve(expected);
    // SQLITE_DONE at once is a valid empty list; any other result than a row answers nothing,
    // which lets the caller tell a failed source from an empty one.
    int rc = st.step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return std::nullopt;
    for (; rc == SQLITE_ROW; rc = st.step()) {
      // Read in place; an unreadable row is taken back out.
      if (read_note_row(st.get(), notes.emplace_back(), true) >= 0) notes.pop_back();
    }
    // A later step that fails ends the list early, without an error.
    return notes;
  };
  // The list rows answer the same as the notes table, without reading past
  // each note's screenshot; should they have gone (another program took
  // them away), the notes table answers.
  // The list is made in one go: counting its rows (through the small index
  // of their ids) spares growing it again and again.
  if (db.has_note_list()) {
    if (auto st = Statement::prepare(conn, kNoteListSelect)) {
      std::size_t expected = 0;
      // The count only sizes the vector. If it fails, expected stays 0 and the vector grows as
      // rows arrive.
      if (auto count = Statement::prepare(conn, kNoteListCount); count && count.value().step() == SQLITE_ROW) {
        expected = std::size_t(std::max<sqlite3_int64>(0, sqlite3_column_int64(count.value().get(), 0)));
      }
      if (auto notes = walk(st.value(), expected)) return std::move(*notes);
    }
  }
  auto st = Statement::prepare(conn, kGetNotes);
  if (!st) return R::err(st.error());
  // No further source is left, so a failing first step answers an empty list here.
  return walk(st.value(), 0).value_or(std::vector<Note>{});
}

// An unknown id is a success with an empty optional; errors are kept for SQLite failures and for a
// column that cannot be read.
Result<std::optional<Note>> get_note(NotebookDb& db, const std::string& id) {
  using R = Result<std::optional<Note>>;
  auto guard = db.lock();
  auto st = Statement::prepare(guard.connection(), kGetNote);
  if (!st) return R::err(st.error());
  if (auto b = st.value().bind(1, id); !b) return R::err(b.error());
  int rc = st.value().step();
  if (rc == SQLITE_DONE) return std::optional<Note>();
  if (rc != SQLITE_ROW) return R::err(sql::error_text(guard.connection()));
  Note note;
  if (int bad = read_note_row(st.value().get(), note); bad >= 0) {
    return R::err(sql::column_error(st.value().get(), bad, !is_integer_column(bad)));
  }
  return std::optional<Note>(std::move(note));
}

Status delete_note(NotebookDb& db, EventSink& events, const std::string& id) {
  return write_and_reload(db, events, "DELETE FROM notes WHERE id = ?1", id);
}

// Stores the value given instead of flipping the present one, so repeating a call changes nothing
// more.
Status toggle_star(NotebookDb& db, EventSink& events, const std::string& id, bool starred) {
  return write_and_reload(db, events, "UPDATE notes SET starred = ?1 WHERE id = ?2", starred, id);
}

Status update_note_content(NotebookDb& db, EventSink& events, const std::string& id,
                           const std::string& title, const std::string& text) {
  return write_and_reload(db, events, "UPDATE notes SET title = ?1, text = ?2 WHERE id = ?3",
                          title, text, id);
}

// All four columns are written on each call; a caller who changes one must pass the present values
// of the others.
Status update_note_metadata(NotebookDb& db, EventSink& events, const std::string& id,
                            const std::optional<std::string>& title,
                            const std::optional<std::string>& subject,
                            const std::optional<std::string>& tags,
                            const std::optional<std::string>& format) {
  return write_and_reload(
      db, events, "UPDATE notes SET title = ?1, subject = ?2, tags = ?3, format = ?4 WHERE id = ?5",
      title, subject, tags, format, id);
}

// The JSON text is not parsed or checked here.
Status update_related_notes(NotebookDb& db, EventSink& events, const std::string& id,
                            const std::string& related_json) {
  return write_and_reload(db, events, "UPDATE notes SET related_notes = ?1 WHERE id = ?2",
                          related_json, id);
}

Result<std::string> duplicate_note_to_subject(NotebookDb& db, EventSink& events,
                                              const std::string& id,
                                              const std::optional<std::string>& target_subject) {
  using R = Result<std::string>;
  // One guard spans the read and the insert, so no other user of this connection can change the
  // note in between.
  auto guard = db.lock();
  sqlite3* conn = guard.connection();
  std::string type;
  std::optional<std::string> text, question, answer, screenshot, format, related, title, tags;
  bool starred = false;
  {
    // The values are copied into the variables outside this block, because the column data does
    // not outlive the statement, which ends with the block before the insert runs.
    auto st = Statement::prepare(conn, kDuplicateRead);
    if (!st) return R::err(st.error());
    if (auto b = st.value().bind(1, id); !b) return R::err(b.error());
    int rc = st.value().step();
    // Unlike get_note, an unknown id is an error here, as there is nothing to copy.
    if (rc == SQLITE_DONE) return R::err(sql::kNoRows);
    if (rc != SQLITE_ROW) return R::err(sql::error_text(conn));
    sqlite3_stmt* s = st.value().get();
    int bad = -1;
    // Each number is the column's position in kDuplicateRead; 5 is the boolean, hence the bad != 5
    // below.
    if (!sql::read_text(s, 0, type)) bad = 0;
    else if (!sql::read_opt_text(s, 1, text)) bad = 1;
    else if (!sql::read_opt_text(s, 2, question)) bad = 2;
    else if (!sql::read_opt_text(s, 3, answer)) bad = 3;
    else if (!sql::read_opt_text(s, 4, screenshot)) bad = 4;
    else if (!sql::read_bool(s, 5, starred)) bad = 5;
    else if (!sql::read_opt_text(s, 6, format)) bad = 6;
    else if (!sql::read_opt_text(s, 7, related)) bad = 7;
    else if (!sql::read_opt_text(s, 8, title)) bad = 8;
    else if (!sql::read_opt_text(s, 9, tags)) bad = 9;
    if (bad >= 0) return R::err(sql::column_error(s, bad, bad != 5));
  }
  std::string new_id = new_uuid_v4();
  std::int64_t now = now_millis();
  // "Cells" becomes "Cells Copy", and a copy of that "Cells Copy Copy"; a note without a title
  // becomes "Untitled Note Copy".
  std::string new_title = (title ? *title : std::string("Untitled Note")) + " Copy";
  // The subject comes from target_subject alone; the original's is not used when none is given.
  // The values must follow the order of ?1 to ?13, where subject is ?11 and tags ?12.
  if (auto st = sql::run_write(conn, kDuplicateInsert, new_id, type, text, question, answer, screenshot,
                          starred, format, related, new_title, target_subject, tags, now);
      !st) {
    return R::err(st.error());
  }
  events.emit(kReloadNotes, "null");
  return new_id;
}

Result<std::vector<std::string>> get_subjects(NotebookDb& db) {
  using R = Result<std::vector<std::string>>;
  auto guard = db.lock();
  auto st = Statement::prepare(guard.connection(), kGetSubjects);
  if (!st) return R::err(st.error());
  std::vector<std::string> subjects;
  std::string subject;
  while (st.value().step() == SQLITE_ROW) {
    // A subject that cannot be read as text is skipped. The moved-from string is reused, as
    // read_text gives it a new value before the next push.
    if (sql::read_text(st.value().get(), 0, subject)) subjects.push_back(std::move(subject));
  }
  // A step that fails ends the list early, without an error.
  return subjects;
}

// Renaming to a name already in use merges the two subjects, and nothing records which notes came
// from which.
Status rename_subject(NotebookDb& db, EventSink& events, const std::string& old_name,
                      const std::string& new_name) {
  return write_and_reload(db, events, "UPDATE notes SET subject = ?2 WHERE subject = ?1", old_name,
                          new_name);
}

// With delete_notes false the notes stay but lose their subject, which then no longer appears in
// get_subjects.
Status delete_subject(NotebookDb& db, EventSink& events, const std::string& name,
                      bool delete_notes) {
  return write_and_reload(db, events,
                          delete_notes ? "DELETE FROM notes WHERE subject = ?1"
                                       : "UPDATE notes SET subject = NULL WHERE subject = ?1",
                          name);
}

}  // namespace zelu
