// The notes' list rows: made by a migration from an existing file, kept by
// triggers whatever writes the notes table, and answering get_notes exactly
// as the notes table itself does.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "db/note.h"
#include "db/note_list.h"
#include "db/notebook_db.h"
#include "db/notes.h"
#include "store_fixture.h"

namespace zelu {
namespace {

using testing::TempDir;

// A connection of its own to the file, standing for an earlier version of
// the program: it knows nothing of the list rows and writes the notes table
// directly.
class OlderWriter {
public:
  explicit OlderWriter(const std::filesystem::path& file) {
    EXPECT_EQ(sqlite3_open(file.c_str(), &db_), SQLITE_OK);
  }
  ~OlderWriter() { sqlite3_close(db_); }
  void exec(const std::string& sql) {
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK)
        << (err ? err : "") << " in " << sql;
  }

private:
  sqlite3* db_ = nullptr;
};

// The tables of an earlier version (the notes only up to `answer`, then the
// later column), with rows that exercise every rule of the listing.
constexpr const char kEarlierFile[] =
    "CREATE TABLE notes (\n            id TEXT PRIMARY KEY,\n            type TEXT NOT NULL,\n"
    "            screenshot TEXT,\n            text TEXT,\n            question TEXT,\n"
    "            subject TEXT,\n            source_app TEXT,\n            created_at INTEGER NOT NULL,\n"
    "            starred BOOLEAN NOT NULL DEFAULT 0,\n            title TEXT,\n            tags TEXT,\n"
    "            format TEXT,\n            answer TEXT\n        );"
    "ALTER TABLE notes ADD COLUMN related_notes TEXT;"
    "CREATE TABLE chat_sessions (id TEXT PRIMARY KEY, title TEXT, created_at INTEGER NOT NULL,"
    " updated_at INTEGER NOT NULL);"
    "CREATE TABLE chat_messages (id TEXT PRIMARY KEY, session_id TEXT NOT NULL REFERENCES chat_sessions(id),"
    " role TEXT NOT NULL, content TEXT NOT NULL, screenshot TEXT, created_at INTEGER NOT NULL, saved_note_id TEXT);"
    "INSERT INTO notes VALUES ('a', 'text', 'AAAA', '<p>short</p>', 'q?', 'Maths', 'Zelu', 100, 1,"
    " 'A', '[\"x\"]', 'html', 'ans', '[]');"
    "INSERT INTO notes VALUES ('b', 'screenshot', NULL, NULL, NULL, NULL, NULL, -5, 0, NULL, NULL,"
    " NULL, NULL, NULL);"
    "INSERT INTO notes (id, type, text, created_at, starred) VALUES ('c', 'text', printf('%.600c', 'x'), 300, 7);"
    "INSERT INTO notes (id, type, text, created_at) VALUES ('d', 'text', printf('%.700c', 'é'), 400);"
    "INSERT INTO notes (id, type, text, created_at) VALUES ('e', 'text', 'late', 'not a number');"
    "INSERT INTO notes (id, type, text, created_at) VALUES (NULL, 'text', 'no id', 500);"
    "INSERT INTO notes (id, type, title, created_at) VALUES ('f', 'text', x'41', 600);"
    "INSERT INTO notes (id, type, created_at, starred) VALUES ('g', 'text', 700, 'yes');"
    "INSERT INTO notes (id, type, text, created_at) VALUES ('h', 'text', 12345, 800);";

// The listing straight from the notes table: a copy of the file without the
// list rows, opened read-only so that none can be made for it.
std::string listed_from_notes(const std::filesystem::path& file) {
  const auto copy = file.parent_path() / "plain-copy.sqlite";
  std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
  OlderWriter(copy).exec(
      "DROP TRIGGER IF EXISTS note_list_insert; DROP TRIGGER IF EXISTS note_list_update;"
      "DROP TRIGGER IF EXISTS note_list_delete; DROP TABLE IF EXISTS note_list");
  auto db = NotebookDb::open("file:" + copy.string() + "?mode=ro");
  EXPECT_TRUE(db) << (db ? "" : db.error());
  if (!db) return "";
  EXPECT_FALSE(db.value()->has_note_list());
  auto notes = get_notes(*db.value());
  EXPECT_TRUE(notes) << (notes ? "" : notes.error());
  return notes ? encode_json(notes.value()) : "";
}

std::string listed(NotebookDb& db) {
  auto notes = get_notes(db);
  EXPECT_TRUE(notes) << (notes ? "" : notes.error());
  return notes ? encode_json(notes.value()) : "";
}

TEST(NoteList, MigrationGivesTheSameAnswerByteForByte) {
  TempDir dir;
  const auto file = dir.path() / "zelu_notebook.sqlite";
  OlderWriter(file).exec(kEarlierFile);
  const std::string before = listed_from_notes(file);
  // Unreadable rows (no id, a text creation time, a blob title, a text
  // star) are left out; the others are there.
  ASSERT_NE(before.find("\"id\":\"h\""), std::string::npos);
  EXPECT_EQ(before.find("\"id\":\"e\""), std::string::npos);
  EXPECT_EQ(before.find("no id"), std::string::npos);

  auto db = NotebookDb::open(file);
  ASSERT_TRUE(db) << db.error();
  EXPECT_TRUE(db.value()->has_note_list());
  EXPECT_EQ(listed(*db.value()), before);
  // Reopened: nothing to make again, the same answer.
  db = NotebookDb::open(file);
  ASSERT_TRUE(db) << db.error();
  EXPECT_TRUE(db.value()->has_note_list());
  EXPECT_EQ(listed(*db.value()), before);
  EXPECT_EQ(listed_from_notes(file), before);
}

TEST(NoteList, TriggersKeepTheListRightForAnEarlierVersionsWrites) {
  TempDir dir;
  const auto file = dir.path() / "zelu_notebook.sqlite";
  OlderWriter(file).exec(kEarlierFile);
  auto db = NotebookDb::open(file);
  ASSERT_TRUE(db) << db.error();
  ASSERT_TRUE(db.value()->has_note_list());
  OlderWriter older(file);
  struct Case {
    const char* what;
    const char* sql;
  } cases[] = {
      {"insert", "INSERT INTO notes (id, type, text, created_at) VALUES ('n1', 'text', 'new', 900)"},
      {"replace moves it in time",
       "INSERT OR REPLACE INTO notes (id, type, text, created_at, starred) VALUES ('a', 'text', 'again', 50, 0)"},
      {"replace keeps its time",
       "INSERT OR REPLACE INTO notes (id, type, text, created_at) VALUES ('n1', 'text', 'same time', 900)"},
      {"body", "UPDATE notes SET text = printf('%.900c', 'y') WHERE id = 'b'"},
      {"star and title", "UPDATE notes SET starred = 1, title = 'T' WHERE id = 'c'"},
      {"time", "UPDATE notes SET created_at = 1 WHERE id = 'd'"},
      {"time becomes readable", "UPDATE notes SET created_at = 950 WHERE id = 'e'"},
      {"id", "UPDATE notes SET id = 'c2' WHERE id = 'c'"},
      {"id onto another", "UPDATE OR REPLACE notes SET id = 'a' WHERE id = 'h'"},
      {"id taken away", "UPDATE notes SET id = NULL WHERE id = 'n1'"},
      {"id given", "UPDATE notes SET id = 'back' WHERE id IS NULL AND text = 'no id'"},
      {"screenshot only", "UPDATE notes SET screenshot = 'BBBB', answer = 'x' WHERE id = 'a'"},
      {"every column at once", "UPDATE notes SET question = 'q', subject = 's', source_app = 'z', tags = 't',"
                               " format = 'f', related_notes = 'r'"},
      {"delete", "DELETE FROM notes WHERE id = 'd'"},
      {"subject deleted", "DELETE FROM notes WHERE subject = 's' AND created_at > 900"},
      {"in a transaction", "BEGIN; INSERT INTO notes (id, type, created_at) VALUES ('t1', 'text', 5);"
                           " INSERT INTO notes (id, type, created_at) VALUES ('t2', 'text', 6); COMMIT"},
      {"rolled back", "BEGIN; DELETE FROM notes; ROLLBACK"},
      {"all deleted", "DELETE FROM notes"},
  };
  for (const Case& c : cases) {
    older.exec(c.sql);
    EXPECT_EQ(listed(*db.value()), listed_from_notes(file)) << c.what;
  }
  EXPECT_EQ(listed(*db.value()), "[]");
}

TEST(NoteList, OurOwnCommandsKeepItRightToo) {
  TempDir dir;
  const auto file = dir.path() / "zelu_notebook.sqlite";
  auto db = NotebookDb::open(file);
  ASSERT_TRUE(db) << db.error();
  ASSERT_TRUE(db.value()->has_note_list());
  testing::RecordingSink events;
  NotebookDb& d = *db.value();
  Note n;
  n.type = "text";
  n.text = std::string(520, 'k');
  n.subject = "Maths";
  n.created_at = 10;
  auto id = save_note(d, events, n);
  ASSERT_TRUE(id);
  n.created_at = 20;
  n.id = "fixed";
  ASSERT_TRUE(save_note(d, events, n));
  const std::vector<std::function<bool()>> steps = {
      [&] { return bool(toggle_star(d, events, "fixed", true)); },
      [&] { return bool(update_note_content(d, events, id.value(), "Title", "<p>new body</p>")); },
      [&] { return bool(update_note_metadata(d, events, "fixed", "T", "Physics", "[]", "html")); },
      [&] { return bool(update_related_notes(d, events, "fixed", "[{\"id\":\"x\"}]")); },
      [&] { return bool(duplicate_note_to_subject(d, events, "fixed", std::string("Chem"))); },
      [&] { return bool(rename_subject(d, events, "Chem", "Biology")); },
      [&] { return bool(delete_subject(d, events, "Physics", false)); },
      [&] { return bool(delete_subject(d, events, "Maths", true)); },
      [&] { return bool(delete_note(d, events, "fixed")); },
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    ASSERT_TRUE(steps[i]()) << "step " << i;
    EXPECT_EQ(listed(d), listed_from_notes(file)) << "step " << i;
  }
}

// The list rows of an earlier version cut a body at its first NUL character:
// opening the file makes them again.
TEST(NoteList, ListRowsThatCutABodyAtANulAreMadeAgain) {
  TempDir dir;
  const auto file = dir.path() / "zelu_notebook.sqlite";
  OlderWriter(file).exec(kEarlierFile);
  ASSERT_TRUE(NotebookDb::open(file));
  OlderWriter(file).exec(
      "DROP TRIGGER note_list_insert;"
      "CREATE TRIGGER note_list_insert AFTER INSERT ON notes WHEN NEW.id IS NOT NULL BEGIN\n"
      "  DELETE FROM note_list WHERE id = NEW.id;\n"
      "  INSERT OR REPLACE INTO note_list (id, type, text, question, subject, source_app, created_at, "
      "starred, title, tags, format, related_notes) VALUES (NEW.id, NEW.type, SUBSTR(NEW.text, 1, 500), "
      "NEW.question, NEW.subject, NEW.source_app, NEW.created_at, NEW.starred, NEW.title, NEW.tags, "
      "NEW.format, NEW.related_notes);\n"
      "END;"
      "INSERT INTO notes (id, type, text, created_at) VALUES ('nul', 'text', CAST(x'61006200' AS TEXT), 990)");
  auto db = NotebookDb::open(file);
  ASSERT_TRUE(db) << db.error();
  ASSERT_TRUE(db.value()->has_note_list());
  const std::string list = listed(*db.value());
  EXPECT_NE(list.find("\"text\":\"a\\u0000b\\u0000\""), std::string::npos) << list;
  EXPECT_EQ(list, listed_from_notes(file));
}

TEST(NoteList, AMissingPartIsMadeAgainAndTheNotesTableAnswersWithoutThem) {
  TempDir dir;
  const auto file = dir.path() / "zelu_notebook.sqlite";
  OlderWriter(file).exec(kEarlierFile);
  ASSERT_TRUE(NotebookDb::open(file));
  {
    // Someone dropped a trigger and wrote while it was gone: the rows
    // cannot be trusted any more.
    OlderWriter older(file);
    older.exec("DROP TRIGGER note_list_delete");
    older.exec("DELETE FROM notes WHERE id = 'a'");
  }
  auto db = NotebookDb::open(file);
  ASSERT_TRUE(db) << db.error();
  EXPECT_TRUE(db.value()->has_note_list());
  EXPECT_EQ(listed(*db.value()), listed_from_notes(file));
  EXPECT_EQ(listed(*db.value()).find("\"id\":\"a\""), std::string::npos);

  // The table taken away while the program runs: the notes table answers.
  OlderWriter(file).exec("DROP TABLE note_list");
  EXPECT_EQ(listed(*db.value()), listed_from_notes(file));
}

// An earlier version's file with many notes (more than are copied at
// start), each with a screenshot to walk past and a body of multi-byte
// characters; the rows of kEarlierFile among them.
void write_many_notes(const std::filesystem::path& file, int n) {
  OlderWriter older(file);
  older.exec(kEarlierFile);
  older.exec("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " + std::to_string(n) +
             ") INSERT INTO notes (id, type, screenshot, text, subject, created_at, starred, title) "
             "SELECT 'm' || i, 'screenshot', printf('%.5000c', 'S'), printf('%.520c', '€') || i, "
             "'S' || (i % 7), 10000 + i, i % 2, 'Note ' || i FROM k");
}

// Opened for writing though it only reads: a write killed half-way leaves a
// hot journal, which only a connection that may write rolls back (as the
// program's next start does); a read-only one fails on it.
std::int64_t copied_through(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  std::int64_t at = -1;
  if (sqlite3_prepare_v2(db, "SELECT copied_through FROM note_list_fill", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW) {
    at = sqlite3_column_int64(st, 0);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return at;
}

// Opening a file of many notes from before the list rows copies none of
// them: the list answers from the notes table, the same as ever, while the
// rows are filled a batch at a time between other writes, and from the rows
// once they are done.
TEST(NoteList, ALargeFileListsTheSameWhileItsRowsAreFilledAndAfter) {
  TempDir dir;
  const auto file = dir.path() / "zelu_notebook.sqlite";
  write_many_notes(file, 700);
  const std::string before = listed_from_notes(file);

  auto opened = NotebookDb::open(file);
  ASSERT_TRUE(opened) << opened.error();
  NotebookDb& db = *opened.value();
  EXPECT_FALSE(db.has_note_list()) << "nothing is copied while the program starts";
  EXPECT_EQ(copied_through(file), 0);
  EXPECT_EQ(listed(db), before);

  testing::RecordingSink events;
  OlderWriter older(file);
  // Writes while the fill goes on, to notes copied already and to notes
  // still to come, by this version and by an earlier one.
  const std::vector<std::function<void()>> writes = {
      [&] { ASSERT_TRUE(toggle_star(db, events, "m3", true)); },
      [&] { ASSERT_TRUE(update_note_content(db, events, "m650", "Late", "<p>changed before it was copied</p>")); },
      [&] { older.exec("UPDATE notes SET created_at = 5 WHERE id = 'm10'"); },
      [&] { ASSERT_TRUE(delete_note(db, events, "m600")); },
      [&] { ASSERT_TRUE(save_note(db, events, Note{.id = "new", .type = "text", .text = "<p>n</p>", .created_at = 99})); },
      [&] { older.exec("INSERT OR REPLACE INTO notes (id, type, text, created_at) VALUES ('m1', 'text', 'again', 7)"); },
      [&] { ASSERT_TRUE(rename_subject(db, events, "S3", "Physik")); },
  };
  std::size_t steps = 0, next_write = 0;
  while (db.fill_note_list_step()) {
    ASSERT_LT(++steps, 2 * 710u / kNoteListBatch + 10) << "the fill does not end";
    if (next_write < writes.size()) {
      writes[next_write++]();
      ASSERT_FALSE(db.has_note_list());
      EXPECT_EQ(listed(db), listed_from_notes(file)) << "after write " << next_write << ", step " << steps;
    }
  }
  EXPECT_EQ(next_write, writes.size());
  EXPECT_GE(steps, 700u / kNoteListBatch);
  ASSERT_TRUE(db.has_note_list());
  EXPECT_EQ(copied_through(file), -1) << "the fill's record is gone";
  const std::string after = listed_from_notes(file);
  EXPECT_EQ(listed(db), after);
  EXPECT_NE(after.find("changed before it was copied"), std::string::npos);
  EXPECT_EQ(after.find("\"id\":\"m600\""), std::string::npos);

  // Started again: the rows are there, nothing is copied again.
  opened = NotebookDb::open(file);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_TRUE(opened.value()->has_note_list());
  EXPECT_FALSE(opened.value()->fill_note_list_step());
  EXPECT_EQ(listed(*opened.value()), after);
}

// The process ends in the middle of the fill (killed wherever it is, or
// surely inside a batch's write): the file is whole, the next start goes on
// from the last batch that was committed, and the list comes out the same.
class FillKilled : public ::testing::TestWithParam<bool> {};

TEST_P(FillKilled, AFillKilledHalfWayGoesOnAtTheNextStart) {
  const bool inside_a_write = GetParam();
  TempDir dir;
  const auto file = dir.path() / "zelu_notebook.sqlite";
  write_many_notes(file, 2000);
  const std::string before = listed_from_notes(file);

  int progress[2];
  ASSERT_EQ(pipe(progress), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(progress[0]);
    auto db = NotebookDb::open(file);
    if (!db) _exit(2);
    for (int done = 0;; ++done) {
      if (inside_a_write && done == 4) {
        // The next batch's write half on disk: the fill's record and rows
        // changed, the journal not yet deleted.
        sqlite3* raw = nullptr;
        if (sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) _exit(5);
        if (sqlite3_exec(raw,
                         "PRAGMA cache_size = 1; BEGIN IMMEDIATE; UPDATE note_list_fill SET copied_through = 999999;"
                         "DELETE FROM note_list; UPDATE notes SET text = 'half-written';",
                         nullptr, nullptr, nullptr) != SQLITE_OK) {
          _exit(6);
        }
        const char step = 'w';
        if (write(progress[1], &step, 1) != 1) _exit(4);
        for (;;) pause();
      }
      if (!db.value()->fill_note_list_step()) _exit(3);  // must not end before it is killed
      const char step = 's';
      if (write(progress[1], &step, 1) != 1) _exit(4);
    }
  }
  close(progress[1]);
  // A few batches committed, then killed wherever it is.
  char step;
  for (int i = 0; i < (inside_a_write ? 5 : 4); ++i) ASSERT_EQ(read(progress[0], &step, 1), 1) << "the child ended early";
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself with " << WEXITSTATUS(status);
  close(progress[0]);

  const std::int64_t resumed_at = copied_through(file);
  EXPECT_GE(resumed_at, 4 * kNoteListBatch) << "the batches done before the kill are kept";
  EXPECT_EQ(listed_from_notes(file), before) << "the notes are whole";

  auto db = NotebookDb::open(file);
  ASSERT_TRUE(db) << db.error();
  EXPECT_FALSE(db.value()->has_note_list());
  EXPECT_EQ(copied_through(file), resumed_at) << "it goes on from there, not from the start";
  EXPECT_EQ(listed(*db.value()), before);
  std::size_t steps = 0;
  while (db.value()->fill_note_list_step()) ASSERT_LT(++steps, 2 * 2010u / kNoteListBatch + 10);
  EXPECT_LE(steps, std::size_t((2010 - resumed_at) / kNoteListBatch + 2));
  ASSERT_TRUE(db.value()->has_note_list());
  EXPECT_EQ(listed(*db.value()), before);
}

INSTANTIATE_TEST_SUITE_P(NoteList, FillKilled, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "InsideAWrite" : "Anywhere"; });

}  // namespace
}  // namespace zelu
