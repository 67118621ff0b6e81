// The store's commands reached through the dispatcher, on a real database
// file and a real settings file in a temporary folder.
#include <stdlib.h>

#include <map>
#include <set>

#include "bridge_fixture.h"
#include "db/notebook_db.h"
#include "db/settings_store.h"
#include "lib/command_table.h"
#include "net/http_client.h"
#include "platform/key_protection.h"

namespace zelu {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Each test gets its own folder, database and settings store, because the framework builds a new
// fixture object for every test. The state holds plain pointers to the two stores, and the fixture
// owns them; a test can therefore set a pointer to null to play a missing store while the real one
// stays alive.
class StoreRows : public testing::BridgeTest {
protected:
  // Failures throw, because the ASSERT macros return from the function they stand in and cannot be
  // used in a constructor. The framework reports the exception as a failed test.
  StoreRows() {
    char tmpl[] = "/tmp/zelu-bridge-store-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    dir = tmpl;
    auto opened = NotebookDb::open(dir / "zelu_notebook.sqlite");
    if (!opened) throw std::runtime_error(opened.error());
    db = std::move(opened).value();
    // The store asks this function for its folder; the lambda holds its own copy of the path and
    // so does not depend on the fixture's member.
    settings = std::make_unique<SettingsStore>([d = dir]() -> Result<fs::path> { return d; }, keys);
    state.db = db.get();
    state.settings = settings.get();
  }
  ~StoreRows() override {
    std::error_code ec;
    // The members are destroyed after this body, so the folder goes while the database is still
    // open. POSIX lets an open file be unlinked, and the error_code form does not throw from a
    // destructor.
    fs::remove_all(dir, ec);
  }

  // A full record with all 14 fields, the optional ones null. The tags are a text that holds JSON,
  // not a JSON array.
  json note_json(const std::string& id) {
    return json{{"id", id},         {"type", "text"},    {"screenshot", nullptr}, {"text", "<p>body</p>"},
                {"question", nullptr}, {"subject", "Maths"}, {"source_app", nullptr}, {"created_at", 1700000000000},
                {"starred", false},    {"title", "T"},       {"tags", "[]"},          {"format", nullptr},
                {"answer", nullptr},   {"related_notes", nullptr}};
  }

  std::size_t reloads() {
    std::size_t n = 0;
    // The comparison adds 1 for a match and 0 for other events, so unrelated events do not disturb
    // the count.
    for (const auto& e : events.events()) n += e.first == "reload-notes";
    return n;
  }

  fs::path dir;
  // Declared before the settings store that is built with it: members are destroyed in reverse
  // order, so the store goes first.
  testing::PrefixKeys keys;
  std::unique_ptr<NotebookDb> db;
  std::unique_ptr<SettingsStore> settings;
};

TEST_F(StoreRows, NoteRoundTripThroughTheBridge) {
  Answer saved = call("save_note", json{{"note", note_json("n-1")}});
  ASSERT_TRUE(saved.ok) << saved.json;
  EXPECT_EQ(saved.json, R"("n-1")");
  EXPECT_EQ(reloads(), 1u);

  // A key the command does not know is ignored, not rejected.
  Answer got = call("get_note", json{{"id", "n-1"}, {"extra", true}});
  ASSERT_TRUE(got.ok) << got.json;
  json note = json::parse(got.json);
  EXPECT_EQ(note["title"], "T");
  EXPECT_EQ(note["subject"], "Maths");
  // An unknown id is an ordinary answer of null, not an error, so a caller has to test for it.
  EXPECT_EQ(call("get_note", json{{"id", "nope"}}).json, "null");

  // The record may also come as an array of its fields in order.
  json as_array = json::array({"n-2", "text", nullptr, "b", nullptr, "Maths", nullptr, 5, true, "A", nullptr,
                               nullptr, nullptr, nullptr});
  // The order is that of note_json: created_at, starred and title stand in places 8, 9 and 10, and
  // the three checks below would catch a shift by one place.
  Answer saved_array = call("save_note", json{{"note", as_array}});
  ASSERT_TRUE(saved_array.ok) << saved_array.json;
  EXPECT_EQ(saved_array.json, R"("n-2")");
  json second = json::parse(call("get_note", json{{"id", "n-2"}}).json);
  EXPECT_EQ(second["title"], "A");
  EXPECT_EQ(second["starred"], true);
  EXPECT_EQ(second["created_at"], 5);
  // A short array is refused as a whole, with the length found and the length needed; the missing
  // fields are not filled with null.
  EXPECT_EQ(error_of(call("save_note", json{{"note", json::array({"n-3", "text"})}})),
            "invalid args `note` for command `save_note`: invalid length 2, expected struct Note with 14 elements");
  // Leaves n-1 as the only note, which the listings below count on.
  ASSERT_TRUE(call("delete_note", json{{"id", "n-2"}}).ok);

  // Commands without arguments do not look at what they are sent: an empty object, unknown keys
  // and a bare null all give the same listing.
  for (json args : {json::object(), json{{"id", 1}, {"x", "y"}}, json(nullptr)}) {
    Answer list = call("get_notes", args);
    ASSERT_TRUE(list.ok) << list.json;
    EXPECT_EQ(json::parse(list.json).size(), 1u);
    EXPECT_EQ(call("get_subjects", args).json, R"(["Maths"])");
  }
}

TEST_F(StoreRows, ArgumentFaultsChangeNothingAndEmitNothing) {
  ASSERT_TRUE(call("save_note", json{{"note", note_json("n-1")}}).ok);
  // Taken after the good save, whose own reload event must not count against the faulty calls.
  std::size_t before = events.events().size();
  // The cases show that nothing is converted: the text "true" is no boolean, the number 1 is no
  // boolean, and the text "{}" is no note. When several fields are missing, as in the note with
  // only an id, the first one in field order is named.
  struct Case {
    const char* command;
    json args;
    std::string error;
  } cases[] = {
      {"toggle_star", json{{"id", "n-1"}, {"starred", "true"}},
       "invalid args `starred` for command `toggle_star`: invalid type: string \"true\", expected a boolean"},
      {"update_note_content", json{{"id", "n-1"}},
       "invalid args `title` for command `update_note_content`: command update_note_content missing required "
       "key title"},
      {"save_note", json{{"note", json{{"id", "x"}}}},
       "invalid args `note` for command `save_note`: missing field `type`"},
      {"save_note", json{{"note", "{}"}},
       "invalid args `note` for command `save_note`: invalid type: string \"{}\", expected struct Note"},
      {"delete_subject", json{{"name", "Maths"}, {"deleteNotes", 1}},
       "invalid args `deleteNotes` for command `delete_subject`: invalid type: integer `1`, expected a boolean"},
      {"add_chat_message", json{{"sessionId", "s"}, {"role", "user"}, {"content", "c"}, {"screenshot", 3}},
       "invalid args `screenshot` for command `add_chat_message`: invalid type: integer `3`, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(error_of(call(c.command, c.args)), c.error);
  }
  EXPECT_EQ(events.events().size(), before);
  // Reading the note back shows that the refused toggle_star and update_note_content calls left
  // its star and title as they were.
  json note = json::parse(call("get_note", json{{"id", "n-1"}}).json);
  EXPECT_EQ(note["starred"], false);
  EXPECT_EQ(note["title"], "T");
}

TEST_F(StoreRows, MetadataOptionalsAbsentOrNullPassNone) {
  ASSERT_TRUE(call("save_note", json{{"note", note_json("n-1")}}).ok);
  // None writes NULL: absent and null give the same note.
  EXPECT_EQ(call("update_note_metadata", json{{"id", "n-1"}, {"subject", "Physics"}}).json, "null");
  // Kept as the reference for the second half. The title was "T" before the call, so leaving an
  // optional out clears the stored value and does not keep it.
  json absent = json::parse(call("get_note", json{{"id", "n-1"}}).json);
  EXPECT_TRUE(absent["title"].is_null());
  EXPECT_TRUE(absent["tags"].is_null());
  EXPECT_EQ(absent["subject"], "Physics");
  // Puts title and tags back, so that the explicit nulls below have something to clear; without
  // this step the final comparison would hold even if they did nothing.
  ASSERT_TRUE(call("update_note_metadata", json{{"id", "n-1"}, {"title", "T"}, {"tags", "[]"}}).ok);
  EXPECT_EQ(call("update_note_metadata", json{{"id", "n-1"}, {"title", nullptr}, {"subject", "Physics"},
                                               {"tags", nullptr}, {"format", nullptr}}).json,
            "null");
  EXPECT_EQ(json::parse(call("get_note", json{{"id", "n-1"}}).json), absent);
}

TEST_F(StoreRows, ChatRecordsAnswerAsObjects) {
  Answer session = call("create_chat_session", json{{"title", nullptr}});
  ASSERT_TRUE(session.ok) << session.json;
  json s = json::parse(session.json);
  EXPECT_TRUE(s["title"].is_null());
  // The id is passed on just as the session record gave it, and the optional screenshot is left
  // out.
  Answer message = call("add_chat_message",
                        json{{"sessionId", s["id"]}, {"role", "user"}, {"content", "hello"}});
  ASSERT_TRUE(message.ok) << message.json;
  EXPECT_EQ(json::parse(message.json)["content"], "hello");
  Answer list = call("get_chat_messages", json{{"sessionId", s["id"]}});
  ASSERT_TRUE(list.ok) << list.json;
  EXPECT_EQ(json::parse(list.json).size(), 1u);
}

TEST_F(StoreRows, DatabaseMissingIsTheStateNotManagedRejection) {
  // Only the pointer in the state is cleared; the fixture still owns the open database.
  state.db = nullptr;
  EXPECT_EQ(error_of(call("get_notes")), "command get_notes needs the notes database, which is not open");
  // The arguments are faulty too, with no id and a text for starred, yet the answer is about the
  // database: that check comes before the arguments are read.
  EXPECT_EQ(error_of(call("toggle_star", json{{"starred", "x"}})),
            "command toggle_star needs the notes database, which is not open");
}

TEST_F(StoreRows, SettingsThroughTheBridge) {
  EXPECT_EQ(call("get_claude_key").json, "null");
  EXPECT_EQ(call("set_claude_key", json{{"key", "sk-1"}}).json, "null");
  EXPECT_EQ(call("get_claude_key").json, R"("sk-1")");
  EXPECT_EQ(call("get_gemini_model").json, R"("gemini-1.5-flash")");
  // The name is stored and given back as it is; the command does not check it against a list of
  // known providers.
  EXPECT_EQ(call("set_active_provider", json{{"provider", "not-a-provider"}}).json, "null");
  EXPECT_EQ(call("get_active_provider").json, R"("not-a-provider")");
  EXPECT_EQ(error_of(call("set_gemini_model", json{{"model", nullptr}})),
            "invalid args `model` for command `set_gemini_model`: invalid type: null, expected a string");

  EXPECT_EQ(call("get_history").json, "[]");
  EXPECT_EQ(call("save_history_item", json{{"item", nullptr}}).json, "null");  // null is a value
  EXPECT_EQ(error_of(call("save_history_item", json::object())),
            "invalid args `item` for command `save_history_item`: command save_history_item missing required "
            "key item");
  json history = json::parse(call("get_history").json);
  ASSERT_TRUE(history.is_array());
  // One entry, the null saved above; the call without an item added nothing.
  EXPECT_EQ(history.size(), 1u);
}

// Without a store the getters still answer (their absent-key answers); the
// commands that write fail with the store's error.
TEST_F(StoreRows, SettingsMissingGettersAnswerDefaultsWritersFail) {
  state.settings = nullptr;
  struct Case {
    const char* command;
    json args;
    std::string answer;  // resolved JSON, or the rejection text when `fails`
    // Defaults to false, so the getter rows can leave it out and only the writers set it.
    bool fails = false;
  } cases[] = {
      {"get_claude_key", json::object(), "null"},
      {"get_gemini_key", json::object(), "null"},
      {"get_openrouter_key", json::object(), "null"},
      {"get_gemini_model", json::object(), R"("gemini-1.5-flash")"},
      {"get_openrouter_model", json::object(), R"("openai/gpt-4o")"},
      {"get_active_provider", json::object(), R"("claude")"},
      {"get_shortcut_capture", json::object(), R"("ctrl+shift+space")"},
      {"get_shortcut_quick_ask", json::object(), R"("ctrl+shift+a")"},
      {"get_shortcut_note_assistant", json::object(), R"("ctrl+enter")"},
      {"get_history", json::object(), "[]"},
      {"set_claude_key", json{{"key", "k"}}, "Store error: the settings store is not open", true},
      {"set_gemini_model", json{{"model", "m"}}, "Store error: the settings store is not open", true},
      {"set_active_provider", json{{"provider", "p"}}, "Store error: the settings store is not open", true},
      {"set_shortcut_note_assistant", json{{"shortcut", "s"}}, "Store error: the settings store is not open",
       true},
      {"clear_history", json::object(), "Store error: the settings store is not open", true},
      {"save_history_item", json{{"item", 1}}, "Store error: the settings store is not open", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Answer a = call(c.command, c.args);
    if (c.fails) {
      EXPECT_EQ(error_of(a), c.answer);
    } else {
      EXPECT_TRUE(a.ok) << a.json;
      EXPECT_EQ(a.json, c.answer);
    }
  }
}

// Every command in the table answers exactly once; one without its first
// required argument is rejected naming that argument, before it runs.
TEST_F(StoreRows, EveryCommandAnswersOnceWithoutArguments) {
  // A local that ends with this test, while the calls run on other threads; the wait for all
  // answers below comes before that end.
  SharedHttpClient http;
  state.http = &http;
  // These kinds may be absent without a rejection, so the search for the first required argument
  // skips them. A new optional kind in the table has to be added here as well.
  auto optional_kind = [](ArgKind k) {
    return k == ArgKind::OptionalText || k == ArgKind::OptionalU32 || k == ArgKind::OptionalHistoryList ||
           k == ArgKind::OptionalSaveHints;
  };
  std::map<std::string, std::string> expected;  // command -> rejection text, or "" for any answer
  for (const CommandSpec& spec : command_table()) {
    std::string name(spec.name);
    // The empty text stays when a command has no required argument; such a command runs, and what
    // it answers is not checked, only that it answers once.
    expected[name] = "";
    // Reading stops at the first fault, so only one key is ever named. For a command with one
    // optional argument followed by two required ones, the expected text names the second of the
    // three.
    for (const ArgSpec& a : spec.args) {
      if (optional_kind(a.kind)) continue;
      expected[name] = invalid_argument_text(name, a.key, missing_key_text(name, a.key));
      break;
    }
    ASSERT_TRUE(send(name, json::object(), name));
  }
  ASSERT_TRUE(log.wait_for(expected.size()));
  // The wait above ends as soon as enough answers are in. The pause gives a surplus second answer
  // time to arrive, so that the size check can see it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto all = log.entries();
  ASSERT_EQ(all.size(), expected.size());
  std::set<std::string> answered;
  for (const auto& e : all) {
    // insert reports false when the tag is already in the set. This names the command at fault,
    // where the size check alone gives only a number.
    EXPECT_TRUE(answered.insert(e.tag).second) << e.tag << " answered twice";
    if (!expected[e.tag].empty()) {
      EXPECT_EQ(e.answer.error_text, expected[e.tag]) << e.tag;
    }
  }
  EXPECT_EQ(answered.size(), expected.size());
}

// The calls of one page reach the database in the order they were sent, all
// on the one ordered worker: each listing made right after a save already
// holds that note, and the answers come back in sending order.
TEST_F(StoreRows, DatabaseCallsKeepTheirOrderOnTheOrderedWorker) {
  constexpr int kNotes = 40;
  for (int i = 0; i < kNotes; ++i) {
    json note = note_json("n-" + std::to_string(i));
    // Rising times make the newest-first order certain, so the note just saved has to head the
    // listing that follows it.
    note["created_at"] = 1000 + i;
    ASSERT_TRUE(send("save_note", json{{"note", note}}, "save " + std::to_string(i)));
    ASSERT_TRUE(send("get_notes", json::object(), "list " + std::to_string(i)));
  }
  ASSERT_TRUE(log.wait_for(2 * kNotes));
  auto all = log.entries();
  ASSERT_EQ(all.size(), std::size_t(2 * kNotes));
  // The first answer sets the thread that the others are compared with, and it must not be the
  // thread of the test.
  const std::thread::id worker = all[0].thread;
  EXPECT_NE(worker, std::this_thread::get_id());
  for (int i = 0; i < kNotes; ++i) {
    // Answers alternate in sending order: for i = 3 the save is entry 6 and the listing entry 7,
    // which holds 4 notes with n-3 at the head. A listing that overtook its save would hold only
    // 3.
    const auto& save = all[2 * i];
    const auto& list = all[2 * i + 1];
    EXPECT_EQ(save.tag, "save " + std::to_string(i));
    EXPECT_EQ(save.answer.json, "\"n-" + std::to_string(i) + "\"");
    ASSERT_EQ(list.tag, "list " + std::to_string(i));
    json notes = json::parse(list.answer.json);
    ASSERT_EQ(notes.size(), std::size_t(i + 1));
    EXPECT_EQ(notes[0]["id"], "n-" + std::to_string(i));  // newest first
    EXPECT_EQ(save.thread, worker);
    EXPECT_EQ(list.thread, worker);
  }
  EXPECT_EQ(reloads(), std::size_t(kNotes));
}

// While the ordered worker is busy, the commands that stay on the calling
// (main) thread still answer at once; the queued database call answers once
// the worker is free.
TEST_F(StoreRows, MainThreadCommandsAnswerWhileTheOrderedWorkerIsBusy) {
  std::promise<void> release;
  // A shared_future can be copied into the job, which a plain future cannot. If an ASSERT leaves
  // the test early, destroying the promise also makes the future ready, so the worker is not held
  // for good.
  std::shared_future<void> gate = release.get_future().share();
  // Has to be submitted before get_notes, so that the database call queues behind it.
  ordered.submit([gate] { gate.wait(); });
  ASSERT_TRUE(send("get_notes", json::object(), "list"));
  ASSERT_TRUE(send("is_silent_launch", json::object(), "silent"));
  // Read without waiting: a command on the calling thread has answered by the time send returns.
  // Exactly one entry also shows that the listing is still queued.
  auto early = log.entries();
  ASSERT_EQ(early.size(), 1u);
  EXPECT_EQ(early[0].tag, "silent");
  EXPECT_EQ(early[0].thread, std::this_thread::get_id());
  // Must come before the wait, since the listing cannot answer while the gate is closed.
  release.set_value();
  ASSERT_TRUE(log.wait_for(2));
  auto all = log.entries();
  EXPECT_EQ(all[1].tag, "list");
  EXPECT_EQ(all[1].answer.json, "[]");
}

}  // namespace
}  // namespace zelu
