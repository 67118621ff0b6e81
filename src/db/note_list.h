#pragma once

// The list rows of the notes: one small row per note holding exactly what the
// notes list shows (the body cut to 500 characters, no image, no answer),
// kept by triggers on the notes table so that every writer of the file, an
// earlier version of the program included, keeps it right. Listing the notes
// then reads these rows instead of walking past each note's screenshot.

#include <sqlite3.h>

#include <string>

#include "core/result.h"

// The start of a body as the lists read it: its first 2,000 bytes, which hold
// the 500 characters a list shows (`cut_list_body` cuts them out). SUBSTR on
// the text itself would stop at a NUL character; on its bytes it does not. A
// value that is not text keeps SUBSTR's own answer. `col` is a string literal.
#define ZELU_LIST_BODY(col)                                                                       \
  "CASE WHEN typeof(" col ") = 'text' THEN CAST(SUBSTR(CAST(" col " AS BLOB), 1, 2000) AS TEXT) " \
  "ELSE SUBSTR(" col ", 1, 500) END"

namespace zelu {

// A body read through ZELU_LIST_BODY, cut to its first 500 characters (of
// UTF-8, NUL included); what is left is whole characters.
void cut_list_body(std::string& body);

// Where the list rows stand on a connection.
enum class NoteListState {
  ready,    // made and kept by the triggers: the notes list reads them
  filling,  // kept by the triggers, but some notes are still to be copied
  missing,  // could not be put in place: the notes table answers
};

// Puts the list rows' table and triggers in place on an open connection, in
// one short transaction, without copying any note: when every part is there
// nothing is done; when a fill was begun (by an earlier start, perhaps
// killed half-way) it is left to go on; otherwise whatever part exists is
// dropped and the parts are made again, empty, with a fill to come.
NoteListState prepare_note_list(sqlite3* db);

// Notes copied per batch. Each note's screenshot is walked past, so a
// batch of notes with 300 KB screenshots holds the connection (and the
// commands queued behind it) some 3 ms quiet, and took up to 0.5 s on a
// machine loaded fivefold; 64 notes took four times that.
inline constexpr int kNoteListBatch = 16;

// Copies the next `batch` notes into the list rows, in one transaction that
// also records how far the fill has come, so that a fill cut short by the
// end of the process goes on from there at the next start. The last batch
// checks that every note has its row, makes the index that marks the list
// rows done and lets the fill's record go. Answers the state afterwards:
// filling while notes are left, ready when done, missing when the batch
// failed (the file is left as it was, and the next start goes on).
NoteListState fill_note_list(sqlite3* db, int batch = kNoteListBatch);

// The notes list from the list rows: the same columns, values and order as
// the listing over the notes table.
inline constexpr const char kNoteListSelect[] =
    "SELECT id, type, NULL as screenshot, text, question, subject, source_app, created_at, "
    "starred, title, tags, format, NULL as answer, related_notes FROM note_list ORDER BY "
    "created_at DESC";

// How many list rows there are.
inline constexpr const char kNoteListCount[] = "SELECT count(*) FROM note_list";

}  // namespace zelu
