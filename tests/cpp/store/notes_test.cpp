// Note and subject commands against a real database file.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>

#include "core/clock.h"
#include "db/notes.h"
#include "store_fixture.h"

namespace zelu {
namespace {

using testing::exec_sql;
using testing::RecordingSink;
using testing::TempDir;

// Runs the note and subject commands on a new database file for each test and checks three things:
// the result, the stored rows and the events sent to the sink. The fixture's save() and fetch()
// set up and read back notes, and save() empties the sink so that later checks see just the
// command under test. A successful write emits the event below, while a failed one must emit
// nothing. Rows, triggers and damage that the commands cannot produce are put in with direct SQL
// or by writing to the file.
const RecordingSink::Event kReload{"reload-notes", "null"};

class NotesTest : public ::testing::Test {
protected:
  // A failed ASSERT in SetUp makes googletest skip the test body, so no test runs with a null db.
  void SetUp() override {
    auto opened = NotebookDb::open(tmp.path() / "notes.sqlite");
    ASSERT_TRUE(opened) << opened.error();
    db = std::move(opened).value();
  }
  // For notes that are mere preparation. take() hands over the recorded events and leaves the sink
  // empty. An ASSERT cannot be used in a function that returns a value, so a failure is recorded
  // and "" is returned.
  std::string save(Note n) {
    auto id = save_note(*db, sink, n);
    EXPECT_TRUE(id) << id.error();
    sink.take();
    return id ? id.value() : "";
  }
  // A failed read and a missing note are reported separately. In both cases an empty Note is
  // returned, so the caller's checks go on without touching an absent value.
  Note fetch(const std::string& id) {
    auto n = get_note(*db, id);
    EXPECT_TRUE(n) << n.error();
    EXPECT_TRUE(n && n.value()) << "no note " << id;
    return n && n.value() ? *n.value() : Note{};
  }
  // Sorting makes the checks independent of the order the command answers in. The order is by
  // bytes, so capitals come first: "Physics" before "math".
  std::vector<std::string> subjects() {
    auto s = get_subjects(*db);
    EXPECT_TRUE(s) << s.error();
    auto v = s ? s.value() : std::vector<std::string>{};
    std::sort(v.begin(), v.end());
    return v;
  }
  // Members are destroyed in reverse order, so db closes its file before tmp goes away; keep tmp
  // declared first.
  TempDir tmp;
  std::unique_ptr<NotebookDb> db;
  RecordingSink sink;
};

TEST_F(NotesTest, SaveNoteMakesIdAndTimeOrKeepsThem) {
  // The made time must lie between this reading and a second one taken after the save.
  const std::int64_t before = now_millis();
  auto id = save_note(*db, sink, Note{.type = "text"});
  ASSERT_TRUE(id);
  // The pattern asks for 36 characters, hex digits and hyphens, which is the length of a UUID in
  // text form.
  EXPECT_TRUE(std::regex_match(id.value(), std::regex("[0-9a-f-]{36}")));
  EXPECT_EQ(sink.take(), std::vector{kReload});
  Note stored = fetch(id.value());
  EXPECT_GE(stored.created_at, before);
  EXPECT_LE(stored.created_at, now_millis());

  // An id that is given is kept with its spaces, and a negative time counts as given too.
  EXPECT_EQ(save_note(*db, sink, Note{.id = " my id ", .type = "t", .created_at = -1}).value(),
            " my id ");
  EXPECT_EQ(fetch(" my id ").created_at, -1);
}

TEST_F(NotesTest, SaveNoteWithExistingIdReplacesTheWholeRow) {
  save(Note{.id = "n", .type = "screenshot", .screenshot = "AAAA", .text = "body",
            .subject = "Math", .created_at = 10, .starred = true, .title = "T", .tags = "[\"a\"]",
            .answer = "ans", .related_notes = "[]"});
  auto id = save_note(*db, sink, Note{.id = "n", .type = "text", .created_at = 20});
  ASSERT_TRUE(id);
  EXPECT_EQ(id.value(), "n");
  // Whole-record equality shows that the old row is not merged: the screenshot, text, star and the
  // rest of the first note are gone.
  EXPECT_EQ(fetch("n"), (Note{.id = "n", .type = "text", .created_at = 20}));
}

TEST_F(NotesTest, GetNoteAnswersAllFieldsOrNull) {
  // All 14 fields are set, so a column that is skipped or swapped on the way in or out breaks the
  // equality below.
  Note full{.id = "f", .type = "ai_answer", .screenshot = "iVBOR", .text = "<p>x</p>",
            .question = "q?", .subject = "Bio", .source_app = "app", .created_at = 3,
            .starred = true, .title = "", .tags = "[]", .format = "html", .answer = "**a**",
            .related_notes = "[{\"id\":\"x\",\"reason\":\"r\"}]"};
  save(full);
  EXPECT_EQ(fetch("f"), full);
  auto none = get_note(*db, "missing");
  // An unknown id is a success without a note, not an error, and is encoded as null.
  ASSERT_TRUE(none);
  EXPECT_FALSE(none.value());
  EXPECT_EQ(encode_json(none.value()), "null");
}

TEST_F(NotesTest, GetNotesNewestFirstWithoutImageAndAnswerAndCutBody) {
  EXPECT_EQ(encode_json(get_notes(*db).value()), "[]");
  std::string long_ascii(600, 'a');
  std::string long_wide;
  for (int i = 0; i < 600; ++i) long_wide += "\xC3\xA9";  // 600 characters, 1200 bytes
  // The notes are saved in the order 1, 3, 2 of their times, so neither insertion order nor its
  // reverse can pass for newest first.
  save(Note{.id = "old", .type = "t", .screenshot = "S", .text = long_ascii, .created_at = 1,
            .answer = "A"});
  save(Note{.id = "new", .type = "t", .text = long_wide, .created_at = 3});
  save(Note{.id = "mid", .type = "t", .created_at = 2});
  auto notes = get_notes(*db);
  ASSERT_TRUE(notes) << notes.error();
  ASSERT_EQ(notes.value().size(), 3u);
  EXPECT_EQ(notes.value()[0].id, "new");
  EXPECT_EQ(notes.value()[1].id, "mid");
  EXPECT_EQ(notes.value()[2].id, "old");
  EXPECT_EQ(notes.value()[0].text->size(), 1000u);  // 500 characters
  // A note without a body stays without one in the list; it does not become an empty string.
  EXPECT_EQ(notes.value()[1].text, std::nullopt);
  // The cut counts characters, not bytes: 600 one-byte letters become 500, just as 600 two-byte
  // ones became 500 characters above.
  EXPECT_EQ(notes.value()[2].text, std::string(500, 'a'));
  EXPECT_EQ(notes.value()[2].screenshot, std::nullopt);
  EXPECT_EQ(notes.value()[2].answer, std::nullopt);
}

// A body holding NUL characters: the list shows its first 500 characters
// like any other, the NUL counted as one, and get_note answers it whole.
TEST_F(NotesTest, GetNotesAndGetNoteAgreeOnABodyWithNulCharacters) {
  using namespace std::string_literals;
  // 499 two-byte characters. With the NUL after them they make exactly 500, so the third case must
  // keep the NUL and lose "tail".
  std::string wide;
  for (int i = 0; i < 499; ++i) wide += "\xC3\xA9";
  // The s suffix matters in this table: a std::string made from a plain literal would end at its
  // first NUL.
  const struct {
    std::string body;
    std::string listed;
  } cases[] = {
      {"before\0after"s, "before\0after"s},
      {"\0"s + std::string(600, 'x'), "\0"s + std::string(499, 'x')},
      {wide + "\0tail"s, wide + "\0"s},
      {std::string(1000, '\0'), std::string(500, '\0')},
  };
  // The times fall from 100 as i grows, so the newest-first list comes back in the order of the
  // cases and index i fits both.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    save(Note{.id = "n" + std::to_string(i), .type = "t", .text = cases[i].body,
              .created_at = std::int64_t(100 - i)});
  }
  auto notes = get_notes(*db);
  ASSERT_TRUE(notes) << notes.error();
  ASSERT_EQ(notes.value().size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(notes.value()[i].text, cases[i].listed) << "case " << i;
    EXPECT_EQ(fetch("n" + std::to_string(i)).text, cases[i].body) << "case " << i;
  }
  // Without the list rows the notes table answers the same.
  exec_sql(*db, "DROP TRIGGER note_list_insert; DROP TRIGGER note_list_update;"
                " DROP TRIGGER note_list_delete; DROP TABLE note_list");
  // Opening the file read-only keeps the dropped table from being made again, so the listing has
  // to come from the notes table itself.
  auto plain = NotebookDb::open("file:" + (tmp.path() / "notes.sqlite").string() + "?mode=ro");
  ASSERT_TRUE(plain) << plain.error();
  // Checks the premise first; with the list rows still in place the comparison below would prove
  // nothing.
  ASSERT_FALSE(plain.value()->has_note_list());
  auto again = get_notes(*plain.value());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(encode_json(again.value()), encode_json(notes.value()));
}

// Rows whose stored values do not have the record's types: get_notes leaves
// them out and lists the rest; get_note reports the column.
TEST_F(NotesTest, StrictColumnTypes) {
  // The one well-formed row, which the listing must still return among the odd ones.
  save(Note{.id = "good", .type = "t", .created_at = 100});
  struct Case {
    const char* id;
    const char* insert_values;  // id, type, subject, created_at, starred, title
    const char* column;
  } cases[] = {
      {"text-time", "'text-time', 't', NULL, 'soon', 0, NULL", "created_at"},
      {"real-time", "'real-time', 't', NULL, 1.5, 0, NULL", "created_at"},
      {"text-star", "'text-star', 't', NULL, 1, 'yes', NULL", "starred"},
      {"blob-type", "'blob-type', x'74', NULL, 1, 0, NULL", "type"},
      {"blob-title", "'blob-title', 't', NULL, 1, 0, x'00ff'", "title"},
      {"blob-subject", "'blob-subject', 't', x'4d', 1, 0, NULL", "subject"},
      {"bad-utf8", "'bad-utf8', 't', NULL, 1, 0, CAST(x'c328' AS TEXT)", "title"},
  };
  // A Note cannot hold such values, so they go in by direct SQL. SQLite does not enforce declared
  // column types: 'soon' stays text and 1.5 stays a real number even in an INTEGER column. The
  // bytes c3 28 are text to SQLite but not valid UTF-8.
  for (const Case& c : cases) {
    exec_sql(*db, std::string("INSERT INTO notes (id, type, subject, created_at, starred, title) "
                              "VALUES (") +
                      c.insert_values + ")");
  }
  // SQLite allows NULL in a text primary key. This row has no id to ask get_note for, so just the
  // listing is checked.
  exec_sql(*db, "INSERT INTO notes (id, type, created_at, starred) VALUES (NULL, 't', 1, 0)");
  auto notes = get_notes(*db);
  ASSERT_TRUE(notes) << notes.error();
  ASSERT_EQ(notes.value().size(), 1u);
  EXPECT_EQ(notes.value()[0].id, "good");
  for (const Case& c : cases) {
    auto n = get_note(*db, c.id);
    ASSERT_FALSE(n) << c.id;
    // The column name must appear in the error, so that the message points at the value that could
    // not be read.
    EXPECT_NE(n.error().find(std::string("name: ") + c.column), std::string::npos)
        << c.id << ": " << n.error();
  }
  // Non-zero integers are true.
  exec_sql(*db, "INSERT INTO notes (id, type, created_at, starred) VALUES ('two', 't', 1, 2)");
  EXPECT_TRUE(fetch("two").starred);
  // Subjects that are not text are left out of the subject list.
  exec_sql(*db, "UPDATE notes SET subject = 'Math' WHERE id = 'good'");
  // The row whose subject is the blob x'4d' is still in the table, so its absence here shows that
  // it was passed over.
  EXPECT_EQ(subjects(), std::vector<std::string>{"Math"});
}

TEST_F(NotesTest, ListingThatCannotStepEndsEarlyWithoutError) {
  // 200 rows with 2,000-character bodies spread both tables over many pages, so each has an
  // eleventh leaf to damage and sound pages before it.
  exec_sql(*db,
           "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 200) "
           "INSERT INTO notes (id, type, text, subject, created_at, starred) "
           "SELECT 'n' || i, 't', replace(hex(zeroblob(1000)), '00', 'bb'), 'S', i, 0 FROM c");
  // Damage one leaf page of the notes table and one of its list rows in the
  // file itself.
  std::vector<int> pages;
  {
    auto guard = db->lock();
    for (const char* table : {"notes", "note_list"}) {
      sqlite3_stmt* s = nullptr;
      // dbstat lists the pages of each table. OFFSET 10 picks the eleventh leaf by page number,
      // which leaves the first page of the file, with its header, untouched.
      ASSERT_EQ(sqlite3_prepare_v2(guard.connection(),
                                   "SELECT pageno FROM dbstat WHERE name = ?1 AND pagetype = "
                                   "'leaf' ORDER BY pageno LIMIT 1 OFFSET 10",
                                   -1, &s, nullptr),
                SQLITE_OK);
      sqlite3_bind_text(s, 1, table, -1, SQLITE_STATIC);
      ASSERT_EQ(sqlite3_step(s), SQLITE_ROW) << table;
      pages.push_back(sqlite3_column_int(s, 0));
      sqlite3_finalize(s);
    }
  }
  // The connection must be closed before the file is changed behind its back; otherwise it could
  // go on answering from pages it had already read.
  db.reset();
  for (int page : pages) {
    // Opening for both reading and writing keeps the file's content; opening for output alone
    // would empty it.
    std::fstream f(tmp.path() / "notes.sqlite", std::ios::in | std::ios::out | std::ios::binary);
    // Pages are numbered from 1 and are 4096 bytes long, so page 11 starts at byte 40,960.
    f.seekp(static_cast<std::streamoff>(page - 1) * 4096);
    std::string junk(4096, '\xFF');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  auto reopened = NotebookDb::open(tmp.path() / "notes.sqlite");
  // Opening must succeed, as the damage lies in leaf pages that the listing reaches later.
  ASSERT_TRUE(reopened) << reopened.error();
  db = std::move(reopened).value();
  auto notes = get_notes(*db);
  ASSERT_TRUE(notes) << notes.error();
  // Rows read before the damaged page are kept and those from there on are missing, so the count
  // lies strictly between 0 and 200.
  EXPECT_GT(notes.value().size(), 0u);
  EXPECT_LT(notes.value().size(), 200u);
  // The subject list must also end in success on the damaged file; how many subjects it finds is
  // left open.
  auto subj = get_subjects(*db);
  ASSERT_TRUE(subj) << subj.error();
}

// An update or delete that matches no row is still a success, and it still sends the reload event:
// seven commands, seven events.
TEST_F(NotesTest, WritingCommandsSucceedOnUnknownIdsAndEmit) {
  EXPECT_TRUE(delete_note(*db, sink, "nope"));
  EXPECT_TRUE(toggle_star(*db, sink, "nope", true));
  EXPECT_TRUE(update_note_content(*db, sink, "nope", "t", "x"));
  EXPECT_TRUE(update_note_metadata(*db, sink, "nope", "t", {}, {}, {}));
  EXPECT_TRUE(update_related_notes(*db, sink, "nope", "[]"));
  EXPECT_TRUE(rename_subject(*db, sink, "a", "b"));
  EXPECT_TRUE(delete_subject(*db, sink, "a", true));
  EXPECT_EQ(sink.take(), std::vector<RecordingSink::Event>(7, kReload));
  // Duplicating differs from the seven above: it needs the source row, so an unknown id is an
  // error and sends no event.
  auto dup = duplicate_note_to_subject(*db, sink, "nope", "S");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "Query returned no rows");
  EXPECT_TRUE(sink.events.empty());
}

TEST_F(NotesTest, UpdatesChangeExactlyTheirColumns) {
  save(Note{.id = "n", .type = "t", .text = "old", .subject = "S", .created_at = 1,
            .title = "T", .tags = "[\"x\"]", .format = "html"});
  ASSERT_TRUE(toggle_star(*db, sink, "n", false));
  EXPECT_FALSE(fetch("n").starred);
  ASSERT_TRUE(toggle_star(*db, sink, "n", true));
  ASSERT_TRUE(toggle_star(*db, sink, "n", true));
  EXPECT_TRUE(fetch("n").starred);  // set, not flipped

  ASSERT_TRUE(update_note_content(*db, sink, "n", "New", "<p>new</p>"));
  EXPECT_EQ(fetch("n").title, "New");
  EXPECT_EQ(fetch("n").text, "<p>new</p>");

  // The four optional values are written together, so an empty one clears its column: the title,
  // tags and format set at the start are gone afterwards.
  ASSERT_TRUE(update_note_metadata(*db, sink, "n", {}, "Physics", {}, {}));
  Note n = fetch("n");
  EXPECT_EQ(n.subject, "Physics");
  EXPECT_FALSE(n.title || n.tags || n.format);

  // The text is stored as given, without a check that it is JSON.
  ASSERT_TRUE(update_related_notes(*db, sink, "n", "not json"));
  EXPECT_EQ(fetch("n").related_notes, "not json");
  ASSERT_TRUE(delete_note(*db, sink, "n"));
  EXPECT_FALSE(get_note(*db, "n").value());
}

TEST_F(NotesTest, DuplicateToSubject) {
  // Three sources for the three title cases: "p" has a title and every other field filled, "u" has
  // no title, and "e" has an empty one.
  save(Note{.id = "p", .type = "ai_answer", .screenshot = "S", .text = "x", .question = "q",
            .subject = "Old", .source_app = "app", .created_at = 5, .starred = true,
            .title = "Physics", .tags = "[\"t\"]", .format = "html", .answer = "a",
            .related_notes = "[]"});
  save(Note{.id = "u", .type = "t", .created_at = 6});
  save(Note{.id = "e", .type = "t", .created_at = 7, .title = ""});

  const std::int64_t before = now_millis();
  auto copy = duplicate_note_to_subject(*db, sink, "p", "New");
  ASSERT_TRUE(copy) << copy.error();
  EXPECT_EQ(sink.take(), std::vector{kReload});
  Note c = fetch(copy.value());
  EXPECT_NE(c.id, "p");
  EXPECT_EQ(c.title, "Physics Copy");
  EXPECT_EQ(c.subject, "New");
  // The copy takes over the content, tags and star, but gets a new id, a new time and the given
  // subject, and loses its source_app.
  EXPECT_EQ(c.source_app, std::nullopt);
  EXPECT_GE(c.created_at, before);
  EXPECT_EQ(c.screenshot, "S");
  EXPECT_EQ(c.answer, "a");
  EXPECT_TRUE(c.starred);
  EXPECT_EQ(c.tags, "[\"t\"]");
  // The source note keeps its own subject; the copy is a separate row.
  EXPECT_EQ(fetch("p").subject, "Old");

  // Without a title the copy is named from "Untitled Note". An empty title is still a title, so
  // the last case gives just " Copy", with its leading space.
  EXPECT_EQ(fetch(duplicate_note_to_subject(*db, sink, "u", {}).value()).title,
            "Untitled Note Copy");
  Note untitled_copy = fetch(duplicate_note_to_subject(*db, sink, "u", {}).value());
  // Passing no subject leaves the copy without one.
  EXPECT_EQ(untitled_copy.subject, std::nullopt);
  EXPECT_EQ(fetch(duplicate_note_to_subject(*db, sink, "e", "S").value()).title, " Copy");
}

TEST_F(NotesTest, Subjects) {
  save(Note{.id = "1", .type = "t", .subject = "Math", .created_at = 1});
  save(Note{.id = "2", .type = "t", .subject = "Physics", .created_at = 2});
  save(Note{.id = "3", .type = "t", .subject = "math", .created_at = 3});
  save(Note{.id = "4", .type = "t", .subject = "", .created_at = 4});
  save(Note{.id = "5", .type = "t", .created_at = 5});
  // The empty subject and the missing one are left out, while "Math" and "math" count as two
  // subjects.
  EXPECT_EQ(subjects(), (std::vector<std::string>{"Math", "Physics", "math"}));

  // Renaming to a subject that is already in use merges the two: notes 1 and 2 are both in
  // "Physics" from here on.
  ASSERT_TRUE(rename_subject(*db, sink, "Math", "Physics"));
  EXPECT_EQ(subjects(), (std::vector<std::string>{"Physics", "math"}));

  // With false the notes stay and just lose their subject; with true, further down, the notes
  // themselves are deleted.
  ASSERT_TRUE(delete_subject(*db, sink, "Physics", false));
  EXPECT_EQ(fetch("1").subject, std::nullopt);
  EXPECT_EQ(fetch("2").subject, std::nullopt);
  EXPECT_EQ(subjects(), std::vector<std::string>{"math"});

  ASSERT_TRUE(delete_subject(*db, sink, "Math", true));  // differs in case: kept
  EXPECT_TRUE(get_note(*db, "3").value());
  ASSERT_TRUE(delete_subject(*db, sink, "math", true));
  EXPECT_FALSE(get_note(*db, "3").value());
  // Note 1 lost its subject earlier, so deleting "math" together with its notes must not reach it.
  EXPECT_TRUE(get_note(*db, "1").value());

  ASSERT_TRUE(rename_subject(*db, sink, "", "Bio"));  // note 4 had the empty subject
  // The empty subject was hidden from the list but could still be renamed, so note 4 now shows up
  // under "Bio".
  EXPECT_EQ(subjects(), std::vector<std::string>{"Bio"});
}

TEST_F(NotesTest, FailedWriteEmitsNothing) {
  // The trigger makes SQLite itself refuse the delete, and the text given to RAISE must come back
  // as the command's error.
  exec_sql(*db, "CREATE TRIGGER no_delete BEFORE DELETE ON notes BEGIN SELECT RAISE(ABORT, "
                "'refused'); END");
  // The trigger fires for a row about to be deleted, so without a stored note the delete would
  // succeed.
  save(Note{.id = "n", .type = "t", .created_at = 1});
  auto st = delete_note(*db, sink, "n");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "refused");
  // save() emptied the sink, so this speaks for the failed delete alone.
  EXPECT_TRUE(sink.events.empty());
}

}  // namespace
}  // namespace zelu
