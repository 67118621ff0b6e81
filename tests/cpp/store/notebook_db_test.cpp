// The notes database file: creation, schema, migrations, connection settings.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "db/chat.h"
#include "db/notes.h"
#include "platform/data_dir.h"
#include "store_fixture.h"

namespace zelu {
namespace {

using testing::exec_sql;
using testing::RecordingSink;
using testing::TempDir;

// Opens notes databases in new, older, damaged and locked states and checks the schema, the file
// and the error texts that result. Tests on DataFolder go through open_database, which finds its
// folder from the environment; the others hand NotebookDb::open a path of their own. Files in an
// unusual state are prepared first with plain SQLite or file calls, and then opened through the
// database class. This helper holds the connection's lock while it reads column names in table
// order, so comparing its result checks the order as well as the names.
std::vector<std::string> columns(NotebookDb& db, const std::string& table) {
  auto guard = db.lock();
  sqlite3_stmt* s = nullptr;
  std::string sql = "SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid";
  EXPECT_EQ(sqlite3_prepare_v2(guard.connection(), sql.c_str(), -1, &s, nullptr), SQLITE_OK);
  std::vector<std::string> names;
  while (sqlite3_step(s) == SQLITE_ROW) {
    names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
  }
  sqlite3_finalize(s);
  return names;
}

// The last five names, from title on, are the ones a migration adds to an older file. SQLite
// appends added columns at the end, so a new file must list them last too for both kinds of file
// to match.
const std::vector<std::string> kNoteColumns = {
    "id",      "type",  "screenshot", "text",   "question", "subject",      "source_app",
    "created_at", "starred", "title", "tags", "format",   "answer", "related_notes"};
// saved_note_id comes last for the same reason: older files gain it by migration.
const std::vector<std::string> kMessageColumns = {"id",         "session_id", "role",
                                                  "content",    "screenshot", "created_at",
                                                  "saved_note_id"};

// The environment belongs to the whole process, so SetUp points XDG_DATA_HOME at this test's own
// directory each time, whatever the test before it left there.
class DataFolder : public ::testing::Test {
protected:
  // The "data" directory is named here but not created, so a first start has to make the whole
  // path.
  void SetUp() override { setenv("XDG_DATA_HOME", (tmp.path() / "data").c_str(), 1); }
  std::filesystem::path folder() const { return tmp.path() / "data" / "com.zelu.ai"; }
  TempDir tmp;
};

TEST_F(DataFolder, FirstStartCreatesPrivateFolderFileAndCurrentSchema) {
  auto db = open_database();
  ASSERT_TRUE(db) << db.error();
  struct stat st{};
  ASSERT_EQ(stat(folder().c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries, leaving the permissions: 0700 and
  // 0600 give access to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((folder() / "zelu_notebook.sqlite").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(columns(*db.value(), "notes"), kNoteColumns);
  EXPECT_EQ(columns(*db.value(), "chat_messages"), kMessageColumns);
  EXPECT_EQ(columns(*db.value(), "chat_sessions"),
            (std::vector<std::string>{"id", "title", "created_at", "updated_at"}));
}

TEST_F(DataFolder, LaterStartsKeepDataAndSchema) {
  RecordingSink sink;
  {
    // The inner scope destroys the first database object before the second open, so the note found
    // later must have come from the file.
    auto db = open_database();
    ASSERT_TRUE(db);
    ASSERT_TRUE(save_note(*db.value(), sink, Note{.id = "n1", .type = "text", .created_at = 5}));
  }
  auto db = open_database();
  ASSERT_TRUE(db) << db.error();
  // The second open meets a schema that is already current and must not add a column again.
  EXPECT_EQ(columns(*db.value(), "notes"), kNoteColumns);
  auto notes = get_notes(*db.value());
  ASSERT_TRUE(notes);
  ASSERT_EQ(notes.value().size(), 1u);
  EXPECT_EQ(notes.value()[0].id, "n1");
}

TEST_F(DataFolder, FolderFollowsXdgDataHomeOrHome) {
  auto dir = platform::app_data_dir();
  ASSERT_TRUE(dir);
  EXPECT_EQ(dir.value(), folder());
  // A relative XDG_DATA_HOME is invalid and ignored, as is an empty one.
  const char* home = std::getenv("HOME");
  // The pointer from getenv may stop being valid once setenv changes the variable, so the value is
  // copied before that.
  const std::string saved_home = home ? home : "";
  setenv("HOME", tmp.path().c_str(), 1);
  // Both values must lead to the fallback below HOME, which now points into the temporary
  // directory.
  for (const char* value : {"relative/data", ""}) {
    setenv("XDG_DATA_HOME", value, 1);
    dir = platform::app_data_dir();
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir.value(), tmp.path() / ".local" / "share" / "com.zelu.ai") << value;
  }
  // SetUp renews XDG_DATA_HOME but not HOME, so HOME is put back here for the tests that follow.
  setenv("HOME", saved_home.c_str(), 1);
}

// The name holds a space and two letters of two UTF-8 bytes each; the file must appear under
// exactly those bytes.
TEST_F(DataFolder, NonAsciiFolderOpens) {
  setenv("XDG_DATA_HOME", (tmp.path() / "Jos\xC3\xA9 M\xC3\xBCller").c_str(), 1);
  auto db = open_database();
  ASSERT_TRUE(db) << db.error();
  EXPECT_TRUE(std::filesystem::exists(tmp.path() / "Jos\xC3\xA9 M\xC3\xBCller" / "com.zelu.ai" /
                                      "zelu_notebook.sqlite"));
}

TEST_F(DataFolder, PlainFileInPlaceOfFolderEndsStart) {
  // Just the parent is created, so that the next line can put a plain file where the app folder
  // belongs.
  std::filesystem::create_directories(tmp.path() / "data");
  std::ofstream(folder()) << "not a folder";
  // EXPECT_EXIT runs the call in a child process, so the exit with code 101 does not end the test
  // program. The pattern is matched against what the child wrote to stderr.
  EXPECT_EXIT((void)open_database(), ::testing::ExitedWithCode(101),
              "^Failed to create app data dir: ");
}

TEST_F(DataFolder, FileThatIsNotSqliteFailsWithSqliteText) {
  std::filesystem::create_directories(folder());
  // SQLite does not look at the header when it opens a file, so the fault shows at the first
  // statement that reads it, and open_database must still report it.
  std::ofstream(folder() / "zelu_notebook.sqlite") << std::string(4096, 'x');
  auto db = open_database();
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(), "file is not a database");
}

TEST_F(DataFolder, FileThatCannotBeOpenedFailsWithSqliteText) {
  // A directory stands at the path of the database file, so SQLite cannot open it at all.
  std::filesystem::create_directories(folder() / "zelu_notebook.sqlite");
  auto db = open_database();
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(), "unable to open database file");
}

TEST(NotebookDbMigration, OlderFileGainsColumnsInOrderWithNulls) {
  TempDir tmp;
  const auto file = tmp.path() / "old.sqlite";
  {
    // The old file is built with plain SQLite calls, because NotebookDb::open would bring the
    // schema up to date at once.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
    // This notes table stops at starred and chat_messages stops at created_at. The inserts name no
    // columns, so their values must match these tables in number and order.
    const char* old_schema =
        "CREATE TABLE notes (id TEXT PRIMARY KEY, type TEXT NOT NULL, screenshot TEXT, text TEXT,"
        " question TEXT, subject TEXT, source_app TEXT, created_at INTEGER NOT NULL,"
        " starred BOOLEAN NOT NULL DEFAULT 0);"
        "CREATE TABLE chat_sessions (id TEXT PRIMARY KEY, title TEXT, created_at INTEGER NOT NULL,"
        " updated_at INTEGER NOT NULL);"
        "CREATE TABLE chat_messages (id TEXT PRIMARY KEY, session_id TEXT NOT NULL REFERENCES "
        "chat_sessions(id), role TEXT NOT NULL, content TEXT NOT NULL, screenshot TEXT,"
        " created_at INTEGER NOT NULL);"
        "INSERT INTO notes VALUES ('old', 'text', NULL, '<p>hi</p>', 'q', 'Math', 'app', 7, 1);"
        "INSERT INTO chat_sessions VALUES ('s', NULL, 1, 1);"
        "INSERT INTO chat_messages VALUES ('m', 's', 'user', 'hello', NULL, 2);";
    ASSERT_EQ(sqlite3_exec(raw, old_schema, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
  }
  auto db = NotebookDb::open(file);
  ASSERT_TRUE(db) << db.error();
  EXPECT_EQ(columns(*db.value(), "notes"), kNoteColumns);
  EXPECT_EQ(columns(*db.value(), "chat_messages"), kMessageColumns);

  auto note = get_note(*db.value(), "old");
  ASSERT_TRUE(note) << note.error();
  // The result can be a success and still hold no note, so both levels are checked before the
  // value is used.
  ASSERT_TRUE(note.value());
  const Note& n = *note.value();
  EXPECT_EQ(n.text, "<p>hi</p>");
  EXPECT_EQ(n.subject, "Math");
  EXPECT_TRUE(n.starred);
  // One check for the five added columns: if any of them held a value, the expression would be
  // true.
  EXPECT_FALSE(n.title || n.tags || n.format || n.answer || n.related_notes);
  auto messages = get_chat_messages(*db.value(), "s");
  ASSERT_TRUE(messages);
  ASSERT_EQ(messages.value().size(), 1u);
  EXPECT_EQ(messages.value()[0].saved_note_id, std::nullopt);
}

TEST(NotebookDbMigration, FailedMigrationSurfacesAsNoSuchColumn) {
  // A file whose notes table cannot gain related_notes (a view stands in its
  // place) keeps working for what it has, and the commands report SQLite's
  // error for the rest.
  TempDir tmp;
  const auto file = tmp.path() / "odd.sqlite";
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
    // The view offers id, type, created_at and starred. SQLite cannot add a column to a view, so
    // the migration steps fail, yet open must still succeed.
    ASSERT_EQ(sqlite3_exec(raw,
                           "CREATE TABLE base (id TEXT, type TEXT, created_at INTEGER, starred "
                           "INTEGER);"
                           "CREATE VIEW notes AS SELECT * FROM base;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
  }
  auto db = NotebookDb::open(file);
  ASSERT_TRUE(db) << db.error();
  auto notes = get_notes(*db.value());
  ASSERT_FALSE(notes);
  // A query that names a column the view lacks fails when it is prepared, so the listing returns
  // an error here instead of an empty list.
  EXPECT_EQ(notes.error(), "no such column: text");
}

TEST(NotebookDbConnection, EnforcesForeignKeys) {
  TempDir tmp;
  auto db = NotebookDb::open(tmp.path() / "fk.sqlite");
  ASSERT_TRUE(db);
  auto guard = db.value()->lock();
  // The starting value of -1 is neither on nor off, so the check fails if the call below writes
  // nothing.
  int enabled = -1;
  // Passing -1 leaves the setting as it is and just writes its current state to the last argument.
  sqlite3_db_config(guard.connection(), SQLITE_DBCONFIG_ENABLE_FKEY, -1, &enabled);
  EXPECT_EQ(enabled, 1);
  EXPECT_EQ(sqlite3_busy_timeout(guard.connection(), 5000), SQLITE_OK);
}

TEST(NotebookDbConnection, LockedFileReportsDatabaseIsLockedAfterTimeout) {
  TempDir tmp;
  const auto file = tmp.path() / "locked.sqlite";
  auto db = NotebookDb::open(file);
  ASSERT_TRUE(db);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
  // The open exclusive transaction on a second connection blocks the write below until the
  // ROLLBACK.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  {
    // Shorten the wait for this test only; the product waits 5,000 ms.
    auto guard = db.value()->lock();
    // The timeout belongs to the connection and stays in force after the guard is gone, so the
    // command below waits about 50 ms.
    sqlite3_busy_timeout(guard.connection(), 50);
  }
  RecordingSink sink;
  // No note "x" exists, but a delete needs the write lock before it can look for rows, so it fails
  // all the same.
  auto st = delete_note(*db.value(), sink, "x");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "database is locked");
  EXPECT_TRUE(sink.events.empty());
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
}

}  // namespace
}  // namespace zelu

namespace zelu {
namespace {

// Reads of the notes file go through one memory mapping; the file growing and
// shrinking under it, by this connection or another, must never show stale
// or missing rows (nor fault on pages cut off the end).
TEST(NotebookDbMapping, FollowsTheFileAsItGrowsAndShrinks) {
  TempDir tmp;
  const auto file = tmp.path() / "mapped.sqlite";
  auto opened = NotebookDb::open(file);
  ASSERT_TRUE(opened) << opened.error();
  NotebookDb& db = *opened.value();
  RecordingSink sink;
  // Each call lists the notes afresh through the first connection, whichever connection changed
  // the file. A failed listing is recorded and counts as 0.
  auto count = [&] {
    auto notes = get_notes(db);
    EXPECT_TRUE(notes) << notes.error();
    return notes ? notes.value().size() : 0;
  };
  // Makes one row for each number from `from` to `to`, both included. The hex of 60,000 zero bytes
  // is 120,000 digits, and turning each "00" into "ab" keeps that length, so 300 rows take about
  // 36 MB. created_at is the row's number, which the later DELETE relies on.
  auto big_insert = [](int from, int to) {
    return "WITH RECURSIVE c(i) AS (SELECT " + std::to_string(from) +
           " UNION ALL SELECT i + 1 FROM c WHERE i < " + std::to_string(to) +
           ") INSERT INTO notes (id, type, screenshot, text, created_at, starred) SELECT 'n' || "
           "i, 't', replace(hex(zeroblob(60000)), '00', 'ab'), 'body ' || i, i, 0 FROM c";
  };
  EXPECT_EQ(count(), 0u);
  exec_sql(db, big_insert(1, 300));  // grows the file within the first mapping
  EXPECT_EQ(count(), 300u);

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
  // Past it, written by another connection.
  ASSERT_EQ(sqlite3_exec(other, big_insert(301, 700).c_str(), nullptr, nullptr, nullptr),
            SQLITE_OK);
  // The first connection has to notice rows that it did not write itself.
  EXPECT_EQ(count(), 700u);
  auto last = get_note(db, "n700");
  ASSERT_TRUE(last && last.value());
  EXPECT_EQ(last.value()->text, "body 700");
  // The full length shows that the screenshot of the last row, which lies in the newly grown part,
  // is read completely.
  EXPECT_EQ(last.value()->screenshot->size(), 120000u);

  // Rows 11 to 700 go, and VACUUM then rebuilds the file without their pages, leaving it far
  // shorter than what the first connection had read.
  ASSERT_EQ(sqlite3_exec(other, "DELETE FROM notes WHERE created_at > 10; VACUUM", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(count(), 10u);
  // A write through the first connection must also work on the shortened file: 10 rows are left
  // and this makes 11.
  ASSERT_TRUE(save_note(db, sink, Note{.id = "after", .type = "t", .text = "x", .created_at = 99}));
  EXPECT_EQ(count(), 11u);
  sqlite3_close(other);
}

}  // namespace
}  // namespace zelu
