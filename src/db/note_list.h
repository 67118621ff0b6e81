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

// Brings the list rows into place on an open connection, in one transaction:
// when the table, its index and its three triggers are all there nothing is
// done; otherwise whatever part of them exists is dropped and all of it is
// made again from the notes. True when the list rows can be read.
bool ensure_note_list(sqlite3* db);

// The notes list from the list rows: the same columns, values and order as
// the listing over the notes table.
inline constexpr const char kNoteListSelect[] =
    "SELECT id, type, NULL as screenshot, text, question, subject, source_app, created_at, "
    "starred, title, tags, format, NULL as answer, related_notes FROM note_list ORDER BY "
    "created_at DESC";

// How many list rows there are.
inline constexpr const char kNoteListCount[] = "SELECT count(*) FROM note_list";

}  // namespace zelu
