// Chat session and message commands against a real database file.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "core/clock.h"
#include "db/chat.h"
#include "store_fixture.h"

namespace zelu {
namespace {

using testing::exec_sql;
using testing::RecordingSink;
using testing::TempDir;
using Events = std::vector<RecordingSink::Event>;

// Gives each test a database file in its own temporary directory and a sink that records the
// events the commands emit.
class ChatTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto opened = NotebookDb::open(tmp.path() / "chat.sqlite");
    // A fatal failure here keeps the test body from running, so the tests may dereference db
    // without checking it.
    ASSERT_TRUE(opened) << opened.error();
    db = std::move(opened).value();
  }
  // The events expected when a session's messages change: the list of chats reloads first, then
  // the messages of that one session, named by a JSON string. The id is not escaped, so it must
  // hold no quotes or backslashes.
  Events both(const std::string& session) {
    return {{"reload-chats", "null"}, {"reload-chat-messages", "\"" + session + "\""}};
  }
  std::string session(std::optional<std::string> title = {}) {
    auto s = create_chat_session(*db, sink, title);
    EXPECT_TRUE(s) << s.error();
    // Empties the sink, so that a test's next take() holds only the events of the command it
    // checks.
    sink.take();
    return s ? s.value().id : "";
  }
  ChatMessage add(const std::string& sid, const std::string& role, std::string content = "c") {
    // Reports a failure without stopping, because the fatal assertions of gtest cannot be used in
    // a function that returns a value.
    auto m = add_chat_message(*db, sink, sid, role, content, {}, {});
    EXPECT_TRUE(m) << m.error();
    sink.take();
    return m ? m.value() : ChatMessage{};
  }
  std::vector<ChatMessage> messages(const std::string& sid) {
    auto m = get_chat_messages(*db, sid);
    EXPECT_TRUE(m) << m.error();
    return m ? m.value() : std::vector<ChatMessage>{};
  }
  // Wait for the millisecond clock to move on so times differ.
  static void tick() {
    auto t = now_millis();
    while (now_millis() == t) std::this_thread::yield();
  }
  // Members are destroyed in reverse order, so the database is closed before its directory goes.
  // Keep tmp declared before db.
  TempDir tmp;
  std::unique_ptr<NotebookDb> db;
  RecordingSink sink;
};

TEST_F(ChatTest, CreateSessionWithoutTitle) {
  auto s = create_chat_session(*db, sink, std::nullopt);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s.value().title, std::nullopt);
  EXPECT_EQ(s.value().created_at, s.value().updated_at);
  EXPECT_EQ(s.value().id.size(), 36u);
  EXPECT_EQ(sink.take(), (Events{{"reload-chats", "null"}}));
  // A missing title is written as null, not left out. The creation time can stand for both times
  // because they were found equal above.
  EXPECT_EQ(encode_json(s.value()), "{\"id\":\"" + s.value().id + "\",\"title\":null,\"created_at\":" +
                                        std::to_string(s.value().created_at) + ",\"updated_at\":" +
                                        std::to_string(s.value().created_at) + "}");
  auto listed = get_chat_sessions(*db);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed.value(), std::vector{s.value()});
}

TEST_F(ChatTest, AddMessageMovesSessionToTheFront) {
  std::string a = session("A");
  tick();
  std::string b = session("B");
  // Confirms the starting order, without which finding A in front later would prove nothing.
  ASSERT_EQ(get_chat_sessions(*db).value()[0].id, b);
  // The message must be later than B's creation, or A would tie with B instead of passing it.
  tick();
  auto m = add_chat_message(*db, sink, a, "note_preview", " raw \n", "{\"previewTitle\":\"t\"}",
                            "note-1");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(sink.take(), both(a));
  // Spaces and line ends around the content are kept.
  EXPECT_EQ(m.value().content, " raw \n");
  auto sessions = get_chat_sessions(*db).value();
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0].id, a);
  // The session takes over the message's own time, not a second reading of the clock.
  EXPECT_EQ(sessions[0].updated_at, m.value().created_at);
  EXPECT_EQ(messages(a), std::vector{m.value()});
}

TEST_F(ChatTest, MessageForUnknownSessionIsRefusedByTheForeignKey) {
  auto m = add_chat_message(*db, sink, "no-such-session", "user", "hi", {}, {});
  ASSERT_FALSE(m);
  // The text is SQLite's own. SQLite does not enforce foreign keys by default, so this also
  // depends on the connection having them turned on.
  EXPECT_EQ(m.error(), "FOREIGN KEY constraint failed");
  EXPECT_TRUE(sink.events.empty());
  EXPECT_TRUE(messages("no-such-session").empty());
}

TEST_F(ChatTest, AddMessageIsAllOrNothing) {
  std::string s = session();
  // The trigger makes the session's update fail after the message was inserted. RAISE(ABORT)
  // undoes only the statement that failed and leaves a surrounding transaction open, so the
  // command has to roll back the insert itself.
  exec_sql(*db, "CREATE TRIGGER no_touch BEFORE UPDATE ON chat_sessions BEGIN SELECT "
                "RAISE(ABORT, 'session update refused'); END");
  auto m = add_chat_message(*db, sink, s, "user", "hi", {}, {});
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(), "session update refused");
  EXPECT_TRUE(sink.events.empty());
  EXPECT_TRUE(messages(s).empty());  // the insert was undone with it
  // The connection is usable afterwards.
  exec_sql(*db, "DROP TRIGGER no_touch");
  EXPECT_TRUE(add_chat_message(*db, sink, s, "user", "hi", {}, {}));
}

TEST_F(ChatTest, DeleteSessionIsAllOrNothing) {
  std::string s = session();
  add(s, "user");
  add(s, "assistant");
  // Refuses the session's own row. Had its messages been deleted for good by then, the session
  // would be left behind empty; finding both of them still there shows that the deletes stand or
  // fall together.
  exec_sql(*db, "CREATE TRIGGER keep BEFORE DELETE ON chat_sessions BEGIN SELECT RAISE(ABORT, "
                "'session delete refused'); END");
  auto st = delete_chat_session(*db, sink, s);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "session delete refused");
  EXPECT_TRUE(sink.events.empty());
  EXPECT_EQ(messages(s).size(), 2u);
  exec_sql(*db, "DROP TRIGGER keep");

  ASSERT_TRUE(delete_chat_session(*db, sink, s));
  EXPECT_EQ(sink.take(), both(s));
  EXPECT_TRUE(messages(s).empty());
  EXPECT_TRUE(get_chat_sessions(*db).value().empty());

  // Deleting a session that does not exist succeeds and still emits both events.
  ASSERT_TRUE(delete_chat_session(*db, sink, "unknown"));
  EXPECT_EQ(sink.take(), both("unknown"));
}

TEST_F(ChatTest, UpdateMessageChangesOnlyContent) {
  std::string a = session();
  tick();
  std::string b = session();
  ChatMessage m = add(a, "assistant", "draft");
  // B's message has to be strictly later than A's, so that B is in front before the update.
  tick();
  add(b, "user");
  auto st = update_chat_message(*db, sink, m.id, "final");
  ASSERT_TRUE(st) << st.error();
  // The caller passes only the message id, so the session named in the event has to come from the
  // message's row.
  EXPECT_EQ(sink.take(), both(a));
  ChatMessage changed = messages(a).at(0);
  EXPECT_EQ(changed.content, "final");
  EXPECT_EQ(changed.created_at, m.created_at);
  EXPECT_EQ(get_chat_sessions(*db).value()[0].id, b);  // position kept

  // An unknown message is an error and emits nothing, unlike an unknown session in
  // delete_chat_session or update_session_title.
  auto missing = update_chat_message(*db, sink, "no-message", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Query returned no rows");
  EXPECT_TRUE(sink.events.empty());
}

TEST_F(ChatTest, UpdateSessionTitle) {
  std::string a = session("old");
  tick();
  std::string b = session();
  ASSERT_TRUE(update_session_title(*db, sink, a, "new"));
  // The messages are untouched, so only the list of chats reloads.
  EXPECT_EQ(sink.take(), (Events{{"reload-chats", "null"}}));
  auto sessions = get_chat_sessions(*db).value();
  EXPECT_EQ(sessions[1].title, "new");
  // A new title does not count as activity: A stays behind B.
  EXPECT_EQ(sessions[0].id, b);
  ASSERT_TRUE(update_session_title(*db, sink, "unknown", "x"));
  EXPECT_EQ(sink.take(), (Events{{"reload-chats", "null"}}));
}

TEST_F(ChatTest, MarkNotePreviewSavedPicksTheNewestUnsavedPreview) {
  std::string s = session();
  std::string other = session();
  ChatMessage older = add(s, "note_preview");
  tick();
  ChatMessage user = add(s, "user");
  ChatMessage newer = add(s, "note_preview");
  tick();
  // The newest preview of all, but in another session, so a search not limited to the session
  // would pick it.
  ChatMessage foreign = add(other, "note_preview");
  // Reads the rows again at each call, giving the saved note of each message by its id.
  auto saved_of = [&](const std::string& sid) {
    std::map<std::string, std::optional<std::string>> out;
    for (const auto& m : messages(sid)) out[m.id] = m.saved_note_id;
    return out;
  };

  ASSERT_TRUE(mark_note_preview_saved(*db, sink, s, "note-A"));
  EXPECT_EQ(sink.take(), both(s));
  auto state = saved_of(s);
  EXPECT_EQ(state[newer.id], "note-A");
  EXPECT_EQ(state[older.id], std::nullopt);

  // The newer preview already has its note and is passed over, so the older one is next. The
  // events are left in the sink on purpose.
  ASSERT_TRUE(mark_note_preview_saved(*db, sink, s, "note-B"));
  state = saved_of(s);
  EXPECT_EQ(state[newer.id], "note-A");
  EXPECT_EQ(state[older.id], "note-B");

  ASSERT_TRUE(mark_note_preview_saved(*db, sink, s, "note-C"));
  // Four events: two from the note-B call and two from this one, which found no unsaved preview,
  // changed nothing and still succeeded.
  EXPECT_EQ(sink.take(), (Events{both(s)[0], both(s)[1], both(s)[0], both(s)[1]}));
  state = saved_of(s);
  EXPECT_EQ(state[newer.id], "note-A");
  EXPECT_EQ(state[older.id], "note-B");
  EXPECT_EQ(state[user.id], std::nullopt);
  EXPECT_EQ(saved_of(other)[foreign.id], std::nullopt);
}

// The page names the preview it confirmed; only that row may take the note,
// whatever else the session holds.
TEST_F(ChatTest, MarkNamedPreviewSaved) {
  std::string s = session();
  std::string other = session();
  ChatMessage older = add(s, "note_preview");
  tick();
  ChatMessage user = add(s, "user");
  tick();
  ChatMessage newer = add(s, "note_preview");
  ChatMessage foreign = add(other, "note_preview");
  // A row that is gone counts as a failure; otherwise it would look the same as a preview that is
  // not saved yet.
  auto saved = [&](const ChatMessage& m) -> std::optional<std::string> {
    for (const auto& row : messages(m.session_id))
      if (row.id == m.id) return row.saved_note_id;
    ADD_FAILURE() << "no row " << m.id;
    return std::nullopt;
  };

  // Names the older preview, since without an id the newer one would be taken.
  ASSERT_TRUE(mark_note_preview_saved(*db, sink, s, "note-A", older.id));
  EXPECT_EQ(sink.take(), both(s));
  EXPECT_EQ(saved(older), "note-A");
  EXPECT_EQ(saved(newer), std::nullopt);

  struct Case {
    const char* what;
    std::string message_id;
  };
  const std::vector<Case> untouched = {
      {"a preview saved already", older.id},
      {"a row of another role", user.id},
      {"a preview of another session", foreign.id},
      {"an id no row has", "no-such-message"},
  };
  // In each case the call succeeds and emits its events but leaves all four rows as they were. The
  // first case also shows that a saved preview keeps note-A and does not take note-X.
  for (const auto& c : untouched) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(mark_note_preview_saved(*db, sink, s, "note-X", c.message_id));
    EXPECT_EQ(sink.take(), both(s));
    EXPECT_EQ(saved(older), "note-A");
    EXPECT_EQ(saved(newer), std::nullopt);
    EXPECT_EQ(saved(user), std::nullopt);
    EXPECT_EQ(saved(foreign), std::nullopt);
  }

  // Without a message id the newest unsaved preview is marked, as before.
  ASSERT_TRUE(mark_note_preview_saved(*db, sink, s, "note-B"));
  EXPECT_EQ(saved(newer), "note-B");
  EXPECT_EQ(saved(older), "note-A");
}

TEST_F(ChatTest, MessagesOldestFirstAndJsonForm) {
  std::string s = session();
  ChatMessage first = add(s, "user", "one");
  // Keeps the two creation times apart, so that the expected order does not depend on how a tie is
  // settled.
  tick();
  ChatMessage second = add(s, "assistant", "two");
  auto listed = messages(s);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0], first);
  EXPECT_EQ(listed[1], second);
  EXPECT_EQ(encode_json(first),
            "{\"id\":\"" + first.id + "\",\"session_id\":\"" + s +
                "\",\"role\":\"user\",\"content\":\"one\",\"screenshot\":null,\"created_at\":" +
                std::to_string(first.created_at) + ",\"saved_note_id\":null}");
  EXPECT_TRUE(messages("unknown").empty());
  EXPECT_EQ(encode_json(get_chat_sessions(*db).value()).front(), '[');
}

TEST_F(ChatTest, UnreadableRowsAreSkipped) {
  std::string s = session();
  add(s, "user");
  // SQLite column types are not strict: text that is no number stays text even in an integer
  // column, so such a row can exist and the reader has to cope with it.
  exec_sql(*db, "INSERT INTO chat_sessions VALUES ('bad-time', NULL, 'x', 1)");
  // SQLite accepts NULL in a primary key that is not an integer one.
  exec_sql(*db, "INSERT INTO chat_sessions VALUES (NULL, NULL, 1, 1)");
  // 1.5 cannot become an integer without loss, so it is stored as a real number. The row belongs
  // to the real session, so the foreign key holds and only reading it can go wrong.
  exec_sql(*db, "INSERT INTO chat_messages (id, session_id, role, content, created_at) VALUES "
                "('bad', '" + s + "', 'user', 'x', 1.5)");
  exec_sql(*db, "INSERT INTO chat_messages (id, session_id, role, content, created_at) VALUES "
                "('blob', '" + s + "', 'user', x'01', 2)");
  // The listing itself must succeed: a bad row costs only that row, not the whole list.
  auto sessions = get_chat_sessions(*db);
  ASSERT_TRUE(sessions);
  ASSERT_EQ(sessions.value().size(), 1u);
  EXPECT_EQ(sessions.value()[0].id, s);
  EXPECT_EQ(messages(s).size(), 1u);
}

}  // namespace
}  // namespace zelu
