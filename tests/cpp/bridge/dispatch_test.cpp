/*
 * Tests the path of an invoke message from its command name to its one answer. Names go through
 * dispatch_command, the command table is compared with a second list written out here, and the
 * argument readers run directly on a probe row. Real commands then go through the table to show on
 * which thread, in which order and how often they answer. The fixture's log keeps answers in
 * arrival order, so a test with worker commands must wait for a count before reading it, while
 * sync answers are there once send returns. The last tests cover the process pool, Responder and
 * QuickAskClock.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "bridge_fixture.h"
#include "mock_http/mock_http_server.h"
#include "lib/command_builder.h"
#include "lib/command_table.h"

namespace zelu {
namespace {

using nlohmann::json;
using testing::BridgeTest;

// ---- names -----------------------------------------------------------------

TEST_F(BridgeTest, NamesAreMatchedExactlyAndOthersAreDeclinedUnanswered) {
  struct Case {
    // A std::string rather than a C string, because one case ends in a NUL byte.
    // "is_silent_launch" has 16 bytes and the case passes a length of 17, so the NUL counts and
    // the name must not match.
    std::string name;
    bool handled;
  } cases[] = {
      {"is_silent_launch", true},
      {"Is_silent_launch", false},    // letter case
      {"IS_SILENT_LAUNCH", false},
      {"is_silent_launch ", false},   // trailing blank
      {" is_silent_launch", false},   // leading blank
      {"is_silent_launcx", false},    // same length, last byte off
      {"is_silent_launc", false},     // a prefix
      {"is_silent_launchh", false},
      {std::string("is_silent_launch\0", 17), false},
      {"", false},
      {"unknown_command", false},
      {"save_temp_image", true},
      {"Save_temp_image", false},
  };
  // Counts the names that should be answered, here two. save_temp_image is sent without its
  // dataUri and answers with an argument error, which still counts as handled.
  std::size_t handled = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(send(c.name, json::object()), c.handled) << "[" << c.name << "]";
    if (c.handled) ++handled;
  }
  ASSERT_TRUE(log.wait_for(handled));
  // wait_for returns as soon as the count is reached, so a surplus answer arriving slightly later
  // would go unseen without this pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(log.entries().size(), handled);  // declined names got no answer from the dispatcher
}

TEST_F(BridgeTest, DeclinedMessageStaysWithTheShellWhichRejectsItAsNotFound) {
  InvokeMessage m;
  m.command = "get_Notes";
  m.args = json{{"x", 1}};
  m.responder = log.responder("m");
  // Declining must leave the message as it was, since the caller still needs its name and its
  // unused responder to reject it.
  EXPECT_FALSE(dispatch_command(state, m));
  EXPECT_FALSE(m.responder.used());
  EXPECT_EQ(m.command, "get_Notes");
  // handle_invoke dispatches too, but answers a declined message itself. It does so before
  // returning, which is why the log is read without waiting.
  handle_invoke(state, std::move(m));
  auto all = log.entries();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(error_of(all[0].answer), "command get_Notes not found");
}

// ---- the contract ------------------------------------------------------------

struct ContractRow {
  // Views a string literal in contract(), so it stays valid for the whole run.
  std::string_view name;
  CommandMode mode;
  CommandHandles handles;
  // In reading order: the table test compares keys and kinds index by index, so swapping two
  // arguments fails it.
  std::vector<ArgSpec> args;
};

// The command contract between the interface and the native side.
const std::vector<ContractRow>& contract() {
  using enum ArgKind;
  // Short names keep each row readable; Capture has a single row and is written out there.
  const auto S = CommandMode::Sync;
  const auto O = CommandMode::Ordered;
  const auto A = CommandMode::Async;
  const auto none = CommandHandles::None;
  const auto app = CommandHandles::App;
  const auto db = CommandHandles::AppAndDb;
  // Built once and kept, because the function returns a reference and the table test holds
  // pointers to single rows.
  static const std::vector<ContractRow> rows = {
      {"save_note", O, db, {{"note", Note}}},
      {"get_notes", O, db, {}},
      {"get_note", O, db, {{"id", Text}}},
      {"toggle_star", O, db, {{"id", Text}, {"starred", Boolean}}},
      {"delete_note", O, db, {{"id", Text}}},
      {"get_subjects", O, db, {}},
      {"update_note_metadata", O, db,
       {{"id", Text}, {"title", OptionalText}, {"subject", OptionalText}, {"tags", OptionalText},
        {"format", OptionalText}}},
      {"rename_subject", O, db, {{"oldName", Text}, {"newName", Text}}},
      {"delete_subject", O, db, {{"name", Text}, {"deleteNotes", Boolean}}},
      {"duplicate_note_to_subject", O, db, {{"id", Text}, {"targetSubject", OptionalText}}},
      {"update_note_content", O, db, {{"id", Text}, {"title", Text}, {"text", Text}}},
      {"update_related_notes", O, db, {{"id", Text}, {"relatedJson", Text}}},
      {"create_chat_session", O, db, {{"title", OptionalText}}},
      {"add_chat_message", O, db,
       {{"sessionId", Text}, {"role", Text}, {"content", Text}, {"screenshot", OptionalText},
        {"savedNoteId", OptionalText}}},
      {"update_chat_message", O, db, {{"messageId", Text}, {"content", Text}}},
      {"get_chat_sessions", O, db, {}},
      {"get_chat_messages", O, db, {{"sessionId", Text}}},
      {"delete_chat_session", O, db, {{"sessionId", Text}}},
      {"mark_note_preview_saved", O, db,
       {{"sessionId", Text}, {"savedNoteId", Text}, {"messageId", OptionalText}}},
      {"update_session_title", O, db, {{"sessionId", Text}, {"title", Text}}},
      {"get_history", O, app, {}},
      {"clear_history", O, app, {}},
      {"save_history_item", O, app, {{"item", JsonValue}}},
      {"get_claude_key", O, app, {}},
      {"set_claude_key", O, app, {{"key", Text}}},
      {"get_gemini_key", O, app, {}},
      {"set_gemini_key", O, app, {{"key", Text}}},
      {"get_gemini_model", O, app, {}},
      {"set_gemini_model", O, app, {{"model", Text}}},
      {"get_openrouter_key", O, app, {}},
      {"set_openrouter_key", O, app, {{"key", Text}}},
      {"get_openrouter_model", O, app, {}},
      {"set_openrouter_model", O, app, {{"model", Text}}},
      {"get_active_provider", O, app, {}},
      {"set_active_provider", O, app, {{"provider", Text}}},
      {"get_shortcut_capture", O, app, {}},
      {"get_shortcut_quick_ask", O, app, {}},
      {"get_shortcut_note_assistant", O, app, {}},
      {"set_shortcut_note_assistant", O, app, {{"shortcut", Text}}},
      {"update_global_shortcuts", S, app, {{"newCapture", Text}, {"newQuick", Text}}},
      {"show_overlay_cmd", S, app, {}},
      {"hide_overlay_cmd", S, app, {}},
      {"cancel_overlay_cmd", S, app, {}},
      {"show_main_window_cmd", S, app, {{"route", Text}}},
      {"hide_main_window", S, app, {}},
      {"resize_main_window", S, app, {{"height", U32}, {"width", OptionalU32}}},
      {"show_notebook_cmd", S, app, {{"route", Text}}},
      {"is_silent_launch", S, none, {}},
      {"capture_region", CommandMode::Capture, none, {{"x", I32}, {"y", I32}, {"width", U32}, {"height", U32}}},
      {"execute_system_action", S, app, {{"actionType", Text}, {"payload", Text}}},
      {"save_temp_image", A, none, {{"dataUri", Text}}},
      {"read_image_as_base64", A, none, {{"path", Text}}},
      {"ask_ai_stream", A, app,
       {{"streamId", Text}, {"provider", Provider}, {"apiKey", Text}, {"imagesB64", TextList},
        {"question", Text}, {"history", OptionalHistoryList}, {"model", OptionalText},
        {"systemPrompt", OptionalText}}},
      {"ask_ai", A, app,
       {{"provider", Provider}, {"apiKey", Text}, {"imagesB64", TextList}, {"question", Text},
        {"history", OptionalHistoryList}, {"model", OptionalText}}},
      {"ai_edit_selection", A, app,
       {{"provider", Provider}, {"apiKey", Text}, {"selectedText", Text}, {"instruction", Text},
        {"context", OptionalText}, {"model", OptionalText}}},
      {"query_notes_kb", A, db, {{"provider", Provider}, {"apiKey", Text}, {"question", Text}}},
      {"find_related_notes", A, db, {{"noteId", Text}, {"apiKey", Text}, {"provider", Provider}}},
      {"analyze_save_intent", A, none,
       {{"provider", OptionalText}, {"claudeKey", OptionalText}, {"geminiKey", OptionalText},
        {"geminiModel", OptionalText}, {"openrouterKey", OptionalText}, {"openrouterModel", OptionalText},
        {"history", SaveHistoryList}, {"userMessage", Text}, {"existingSubjects", TextList},
        {"saveHints", OptionalSaveHints}, {"activeScreenshotB64", OptionalText}}},
      {"classify_note", A, none,
       {{"apiKey", Text}, {"imageB64", Text}, {"question", Text}, {"answerText", Text}}},
  };
  return rows;
}

// Walks the table and looks up each row in the contract. Unique names, each known to the contract,
// together with equal sizes prove that both hold the same commands. A new command therefore needs
// a row in both places and new totals here.
TEST(CommandTable, EveryRowFollowsTheContract) {
  // The 59 rows are 39 ordered, 9 async, 1 capture and, as the rest, 10 sync. The sync number is
  // not checked on its own.
  ASSERT_EQ(contract().size(), 59u);
  std::set<std::string_view> seen;
  for (const CommandSpec& spec : command_table()) {
    SCOPED_TRACE(std::string(spec.name));
    // insert reports false in second when the name is already in the set.
    EXPECT_TRUE(seen.insert(spec.name).second) << "listed twice";
    const ContractRow* row = nullptr;
    for (const ContractRow& r : contract())
      if (r.name == spec.name) row = &r;
    // Has to be an ASSERT, because row is dereferenced right below.
    ASSERT_NE(row, nullptr) << "not a command of the contract";
    EXPECT_EQ(spec.mode, row->mode);
    EXPECT_EQ(spec.handles, row->handles);
    // Stops here on unequal lengths, since the loop indexes both lists with the same i.
    ASSERT_EQ(spec.args.size(), row->args.size());
    for (std::size_t i = 0; i < spec.args.size(); ++i) {
      EXPECT_EQ(spec.args[i].key, row->args[i].key) << i;
      EXPECT_EQ(spec.args[i].kind, row->args[i].kind) << spec.args[i].key;
    }
    EXPECT_TRUE(spec.run) << "no implementation";
    // Compares addresses: the lookup must return the table's own row, not an equal one from
    // elsewhere.
    EXPECT_EQ(find_command(spec.name), &spec);
  }
  // Every command of the contract stands in the table.
  EXPECT_EQ(command_table().size(), contract().size());
  // The size check alone would not tell which command is absent; this prints its name.
  for (const ContractRow& r : contract()) EXPECT_NE(find_command(r.name), nullptr) << r.name;
  // Names are lower-case ASCII letters, digits and underscores, 6 to 27 bytes.
  for (const ContractRow& r : contract()) {
    // Both limits are reached: ask_ai has 6 bytes and set_shortcut_note_assistant has 27. A
    // shorter or longer command name needs these numbers changed.
    EXPECT_GE(r.name.size(), 6u);
    EXPECT_LE(r.name.size(), 27u);
    EXPECT_EQ(r.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"), std::string_view::npos);
  }
  // Nine run on the worker pool; the database and settings commands on the
  // ordered worker; the capture on its own lane; the window and shell
  // commands on the main thread.
  std::size_t async = 0, ordered = 0, capture = 0;
  for (const ContractRow& r : contract()) {
    // Each comparison yields a bool, which adds 0 or 1.
    async += r.mode == CommandMode::Async;
    ordered += r.mode == CommandMode::Ordered;
    capture += r.mode == CommandMode::Capture;
  }
  EXPECT_EQ(async, 9u);
  EXPECT_EQ(ordered, 39u);
  EXPECT_EQ(capture, 1u);
}

// ---- argument readers -----------------------------------------------------------

// A probe row holding one argument of every plain kind, in this order. Its
// implementation records that it ran and echoes what it received.
struct Probe {
  int calls = 0;
  // The lambda captures this, so a Probe must stay where it was built: the spec of a copy would
  // still count calls in the first object.
  CommandSpec spec = command(
      "probe_command", CommandMode::Sync, CommandHandles::None,
      [this](AppState&, std::uint32_t height, std::optional<std::uint32_t> width, std::int32_t x,
             bool flag, std::optional<std::string> note, json item, std::vector<std::string> list) {
        ++calls;
        // Absent and null optionals both come out as null here, so the echo shows that the
        // implementation received no value, not which of the two was sent.
        json out = {{"height", height}, {"width", width ? json(*width) : json(nullptr)},
                    {"x", x},           {"flag", flag},
                    {"note", note ? json(*note) : json(nullptr)},
                    {"item", item},     {"list", list}};
        return out;
      },
      arg<ArgKind::U32>("height"), arg<ArgKind::OptionalU32>("width"), arg<ArgKind::I32>("x"),
      arg<ArgKind::Boolean>("flag"), arg<ArgKind::OptionalText>("note"), arg<ArgKind::JsonValue>("item"),
      arg<ArgKind::TextList>("list"));
};

// Every argument is valid here, so a rejection in a case below comes from that case's own change.
json good_probe_args() {
  return json::parse(R"({"height":300,"width":560,"x":-5,"flag":true,"note":"n","item":{"a":1},"list":["a","b"]})");
}

// Each case starts from the good arguments, replaces or removes members, and runs the row. A
// faulty case must name the key, the command and the cause, and must not reach the implementation.
TEST(ArgumentReaders, FaultsAreRejectedWithTheKeyTheCommandAndTheCause) {
  const std::string pre = "invalid args `";
  struct Case {
    const char* what;
    const char* patch;  // merged over the good arguments; "null" members are set to null
    // Needed besides patch because a missing key and a null differ: for height the first gives
    // "missing required key", the second "invalid type: null".
    std::vector<std::string> remove;
    // Given without the common start: pre ends in an opening backtick and this text goes on with
    // the key, as in "height` for command".
    std::string error;  // empty: accepted
  } cases[] = {
      {"all good", "{}", {}, ""},
      {"extra keys ignored", R"({"app":1,"state":"x","Height":"no"})", {}, ""},
      {"u32 upper edge", R"({"height":4294967295})", {}, ""},
      {"u32 zero", R"({"height":0})", {}, ""},
      {"u32 over", R"({"height":4294967296})", {},
       "height` for command `probe_command`: invalid value: integer `4294967296`, expected u32"},
      {"u32 negative", R"({"height":-1})", {},
       "height` for command `probe_command`: invalid value: integer `-1`, expected u32"},
      {"300.0 is not 300", R"({"height":300.0})", {},
       "height` for command `probe_command`: invalid type: floating point `300.0`, expected u32"},
      {"fraction", R"({"height":300.5})", {},
       "height` for command `probe_command`: invalid type: floating point `300.5`, expected u32"},
      {"exponent", R"({"height":3e2})", {},
       "height` for command `probe_command`: invalid type: floating point `300.0`, expected u32"},
      {"number as string", R"({"height":"300"})", {},
       "height` for command `probe_command`: invalid type: string \"300\", expected u32"},
      {"missing required", "{}", {"height"},
       "height` for command `probe_command`: command probe_command missing required key height"},
      {"null for required", R"({"height":null})", {},
       "height` for command `probe_command`: invalid type: null, expected u32"},
      {"optional u32 absent", "{}", {"width"}, ""},
      {"optional u32 null", R"({"width":null})", {}, ""},
      {"optional u32 wrong type", R"({"width":"560"})", {},
       "width` for command `probe_command`: invalid type: string \"560\", expected u32"},
      {"optional u32 negative", R"({"width":-1})", {},
       "width` for command `probe_command`: invalid value: integer `-1`, expected u32"},
      {"i32 lower edge", R"({"x":-2147483648})", {}, ""},
      {"i32 upper edge", R"({"x":2147483647})", {}, ""},
      {"i32 under", R"({"x":-2147483649})", {},
       "x` for command `probe_command`: invalid value: integer `-2147483649`, expected i32"},
      {"i32 over", R"({"x":2147483648})", {},
       "x` for command `probe_command`: invalid value: integer `2147483648`, expected i32"},
      {"i32 float", R"({"x":-1.0})", {},
       "x` for command `probe_command`: invalid type: floating point `-1.0`, expected i32"},
      {"boolean as string", R"({"flag":"true"})", {},
       "flag` for command `probe_command`: invalid type: string \"true\", expected a boolean"},
      {"boolean as number", R"({"flag":1})", {},
       "flag` for command `probe_command`: invalid type: integer `1`, expected a boolean"},
      {"optional text absent", "{}", {"note"}, ""},
      {"optional text null", R"({"note":null})", {}, ""},
      {"optional text empty", R"({"note":""})", {}, ""},
      {"optional text wrong type", R"({"note":5})", {},
       "note` for command `probe_command`: invalid type: integer `5`, expected a string"},
      {"optional text as array", R"({"note":["a"]})", {},
       "note` for command `probe_command`: invalid type: sequence, expected a string"},
      {"JSON value null accepted", R"({"item":null})", {}, ""},
      {"JSON value absent rejected", "{}", {"item"},
       "item` for command `probe_command`: command probe_command missing required key item"},
      {"list of texts as map", R"({"list":{"a":"b"}})", {},
       "list` for command `probe_command`: invalid type: map, expected a sequence"},
      {"list with a number", R"({"list":["a",2]})", {},
       "list` for command `probe_command`: invalid type: integer `2`, expected a string"},
      {"empty list", R"({"list":[]})", {}, ""},
      {"first fault in read order wins", R"({"x":"bad","flag":"bad"})", {"height"},
       "height` for command `probe_command`: command probe_command missing required key height"},
      {"later fault after good ones", R"({"flag":"bad","list":5})", {},
       "flag` for command `probe_command`: invalid type: string \"bad\", expected a boolean"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new Probe for each case starts the call count at zero.
    Probe probe;
    json args = good_probe_args();
    json patch = json::parse(c.patch);
    // Assigns member by member instead of using merge_patch, which would delete a member patched
    // with null, while several cases need the null itself to arrive. Only whole top-level members
    // are replaced.
    for (auto& [k, v] : patch.items()) args[k] = v;
    // Comes after the patch, so a key named in both would end up absent.
    for (const std::string& k : c.remove) args.erase(k);
    AppState state;
    InvokeMessage m;
    m.command = "probe_command";
    m.args = args;
    // Runs the row directly: probe_command is not in the command table, so dispatch_command would
    // decline it.
    Answer a = probe.spec.run(state, m);
    if (c.error.empty()) {
      EXPECT_TRUE(a.ok) << a.json;
      EXPECT_EQ(probe.calls, 1);
    } else {
      EXPECT_FALSE(a.ok);
      // A rejection is carried as a JSON string, so it is parsed first; this turns the escaped
      // quotes around a value such as "300" back into plain ones.
      EXPECT_EQ(json::parse(a.json).get<std::string>(), pre + c.error);
      // All arguments are read before the implementation starts, so even a fault in the last one,
      // list, leaves the count at zero.
      EXPECT_EQ(probe.calls, 0) << "the implementation ran after a fault";
    }
  }
}

TEST(ArgumentReaders, ValuesReachTheImplementationAbsentAndNullAsNone) {
  Probe probe;
  AppState state;
  InvokeMessage m;
  m.command = "probe_command";
  // note is left out and width is null, covering both ways to send no value. item is a required
  // JSON value, for which null is a value like others.
  m.args = json::parse(R"({"height":7,"width":null,"x":-9,"flag":false,"item":null,"list":["é",""]})");
  Answer a = probe.spec.run(state, m);
  ASSERT_TRUE(a.ok) << a.json;
  // nlohmann::json keeps object keys sorted, so the echo comes back from flag to x and not in
  // reading order. The é stays as UTF-8, since dump escapes non-ASCII text only on request.
  EXPECT_EQ(a.json, R"({"flag":false,"height":7,"item":null,"list":["é",""],"note":null,"width":null,"x":-9})");
}

TEST(ArgumentReaders, ByteOrMissingArgumentObjects) {
  Probe probe;
  AppState state;
  InvokeMessage bytes;
  bytes.command = "probe_command";
  // With this flag set the reader reports the raw payload instead of a missing key. height is
  // named because it is the first argument of the row.
  bytes.byte_payload = true;
  EXPECT_EQ(json::parse(probe.spec.run(state, bytes).json).get<std::string>(),
            "invalid args `height` for command `probe_command`: command probe_command expected a value "
            "for key height but the call carried a raw byte payload");
  // None of these has members: the 300 in the array is not taken by position, and a string equal
  // to the key does not count as having it.
  std::vector<json> not_objects = {json(nullptr), json::array({300}), json("height")};
  for (const json& not_object : not_objects) {
    InvokeMessage m;
    m.command = "probe_command";
    m.args = not_object;
    EXPECT_EQ(json::parse(probe.spec.run(state, m).json).get<std::string>(),
              "invalid args `height` for command `probe_command`: command probe_command missing required "
              "key height");
  }
  EXPECT_EQ(probe.calls, 0);
}

// ---- dispatching through the table ------------------------------------------------

TEST_F(BridgeTest, SyncCommandAnswersOnTheCallingThreadOnce) {
  state.silent_launch = true;
  // app and state are no arguments of this command, and unknown keys are ignored.
  ASSERT_TRUE(send("is_silent_launch", json::parse(R"({"app":1,"state":2})")));
  auto all = log.entries();  // already answered: nothing was queued
  ASSERT_EQ(all.size(), 1u);
  EXPECT_TRUE(all[0].answer.ok);
  EXPECT_EQ(all[0].answer.json, "true");
  // A sync command runs inside send, on the thread that called it.
  EXPECT_EQ(all[0].thread, std::this_thread::get_id());
  state.silent_launch = false;
  // Null arguments do no harm here because the row has no argument to look up.
  EXPECT_EQ(call("is_silent_launch", json(nullptr)).json, "false");
  ASSERT_TRUE(send("is_silent_launch", json::object(), "bytes", /*byte_payload=*/true));
  EXPECT_EQ(log.entries().back().answer.json, "false");  // reads no JSON argument
}

TEST_F(BridgeTest, SyncArgumentFaultsThroughTheTable) {
  // Covers an absent key, a null, a wrong type and a key in the wrong letter case. actionType is
  // read first, so it is the one reported when both are missing.
  struct Case {
    json args;
    std::string error;
  } cases[] = {
      {json::object(),
       "invalid args `actionType` for command `execute_system_action`: command execute_system_action "
       "missing required key actionType"},
      {json{{"payload", "x"}},
       "invalid args `actionType` for command `execute_system_action`: command execute_system_action "
       "missing required key actionType"},
      {json{{"actionType", nullptr}, {"payload", "x"}},
       "invalid args `actionType` for command `execute_system_action`: invalid type: null, expected a string"},
      {json{{"actionType", "open_url"}, {"payload", 5}},
       "invalid args `payload` for command `execute_system_action`: invalid type: integer `5`, expected a "
       "string"},
      {json{{"actionType", "open_url"}},
       "invalid args `payload` for command `execute_system_action`: command execute_system_action missing "
       "required key payload"},
      {json{{"actiontype", "open_url"}, {"payload", "https://a"}},
       "invalid args `actionType` for command `execute_system_action`: command execute_system_action "
       "missing required key actionType"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(error_of(call("execute_system_action", c.args)), c.error);
  }
  // Argument faults must be found before the action runs, so nothing may have reached the desktop.
  EXPECT_TRUE(opener.requests.empty());
}

TEST_F(BridgeTest, ImplementationErrorIsTheRejectionText) {
  // Action names are matched by letter case too. The expected text keeps its quotes because json
  // holds the encoded string.
  Answer a = call("execute_system_action", json{{"actionType", "Open_URL"}, {"payload", "x"}});
  EXPECT_EQ(a.json, R"("Unknown action type: Open_URL")");
  a = call("execute_system_action", json{{"actionType", "open_url"}, {"payload", "https://a.b/"}, {"x", 1}});
  EXPECT_TRUE(a.ok);
  // An action without a result resolves with JSON null; the extra member x did not matter.
  EXPECT_EQ(a.json, "null");
}

TEST_F(BridgeTest, AsyncCommandReadsItsArgumentsOnAWorker) {
  // call expects send to return true even for this bad argument: the dispatcher takes the message
  // first, and the fault comes back later as its answer.
  Answer a = call("save_temp_image", json{{"dataUri", 5}});
  EXPECT_EQ(error_of(a),
            "invalid args `dataUri` for command `save_temp_image`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(error_of(call("read_image_as_base64", json::object())),
            "invalid args `path` for command `read_image_as_base64`: command read_image_as_base64 missing "
            "required key path");
  // Argument reading itself happens on the pool, so even these rejections must not carry the
  // test's own thread id.
  for (const auto& e : log.entries()) EXPECT_NE(e.thread, std::this_thread::get_id());
}

TEST_F(BridgeTest, AsyncWithoutPoolStillAnswersOnce) {
  // Without a pool there is no worker to answer later, so the rejection has to be in the log by
  // the time send returns.
  state.tasks = nullptr;
  ASSERT_TRUE(send("save_temp_image", json{{"dataUri", "data:,"}}));
  auto all = log.entries();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_FALSE(all[0].answer.ok);
}

// A reply held back by the local server keeps the first call waiting until
// the server goes away, which lets the test decide in which order two real
// tasks finish.
TEST_F(BridgeTest, AsyncAnswersArriveInFinishOrderEachOnceAfterLaterSyncCalls) {
  // Held by pointer so that the test can destroy the server halfway through.
  auto server = std::make_unique<mock::MockHttpServer>();
  // The variable belongs to the whole process. It is set before the first request and removed once
  // all answers are in, so later tests do not inherit it.
  setenv("ZELU_ANTHROPIC_BASE_URL", server->base_url().c_str(), 1);
  mock::Reply held = mock::Reply::json(200, R"({"content":[{"type":"text","text":"first"}]})");
  // Far longer than the 60-second waits below, so the first call cannot finish by itself while the
  // test is watching.
  held.head_delay = std::chrono::minutes(10);
  server->push(std::move(held));
  server->push(mock::Reply::json(200, R"({"content":[{"type":"text","text":"second"}]})"));
  // history and model are left out, as both are optional.
  auto ask = [](const char* question) {
    return json{{"provider", "claude"}, {"apiKey", "k"}, {"imagesB64", json::array()}, {"question", question}};
  };

  ASSERT_TRUE(send("ask_ai", ask("first"), "first"));
  // The held reply is meant for the first question. Two pool workers could otherwise reach the
  // server in either order, so the second question is sent only after the first request has
  // arrived.
  auto first_arrived = [&] { return server->requests().size() == 1; };
  // Polls up to 600 times with 100 ms between, about 60 seconds, and leaves the verdict to the
  // ASSERT below.
  for (int i = 0; i < 600 && !first_arrived(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(first_arrived());
  ASSERT_TRUE(send("ask_ai", ask("second"), "second"));
  ASSERT_TRUE(send("is_silent_launch", json::object(), "sync"));
  // Two answers, from the sync command and the second question, must arrive while the first is
  // still held.
  ASSERT_TRUE(log.wait_for(2, std::chrono::seconds(60)));
  server.reset();  // the held reply ends with its connection
  ASSERT_TRUE(log.wait_for(3, std::chrono::seconds(60)));
  unsetenv("ZELU_ANTHROPIC_BASE_URL");

  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto all = log.entries();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].tag, "sync");
  EXPECT_EQ(all[1].tag, "second");
  EXPECT_EQ(all[1].answer.json, R"("second")");
  EXPECT_EQ(all[2].tag, "first");
  // The first question was accepted but lost its connection, so it ends in a rejection instead of
  // staying unanswered.
  EXPECT_FALSE(all[2].answer.ok) << all[2].answer.json;
}

TEST_F(BridgeTest, ManyAsyncCallsEachAnswerExactlyOnce) {
  // Ten times the fixture's four workers, so most calls have to queue.
  constexpr int kCalls = 40;
  for (int i = 0; i < kCalls; ++i)
    ASSERT_TRUE(send("read_image_as_base64", json{{"path", "/nonexistent/zelu/" + std::to_string(i)}},
                     std::to_string(i)));
  ASSERT_TRUE(log.wait_for(kCalls));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto all = log.entries();
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kCalls));
  std::set<std::string> tags;
  for (const auto& e : all) {
    tags.insert(e.tag);
    // The tag is also the last part of the path, so an answer handed to the wrong call shows up:
    // tag 7 must report /nonexistent/zelu/7.
    EXPECT_EQ(error_of(e.answer), "File not found: /nonexistent/zelu/" + e.tag);
  }
  // 40 entries with 40 different tags mean that no call answered twice and none was left out.
  EXPECT_EQ(tags.size(), static_cast<std::size_t>(kCalls));
}

TEST_F(BridgeTest, MessagesFromJsonText) {
  InvokeMessage m = make_invoke_message("execute_system_action", R"({"actionType":"x","payload":"y"})",
                                        log.responder("json"));
  EXPECT_TRUE(dispatch_command(state, m));
  // Text that is not JSON is not refused at this point. The message is marked as a byte payload,
  // and the fault appears only when a command reads an argument.
  m = make_invoke_message("execute_system_action", "{not json", log.responder("bytes"));
  EXPECT_TRUE(m.byte_payload);
  EXPECT_TRUE(dispatch_command(state, m));
  m = make_invoke_message("is_silent_launch", "", log.responder("empty"));
  EXPECT_FALSE(m.byte_payload);
  EXPECT_TRUE(dispatch_command(state, m));
  // Both commands used here are sync, so the answers are complete and in sending order without a
  // wait.
  auto all = log.entries();
  ASSERT_EQ(all.size(), 3u);
  // error_text holds the bare message, without the JSON quotes found in json.
  EXPECT_EQ(all[0].answer.error_text, "Unknown action type: x");
  EXPECT_EQ(all[1].answer.error_text,
            "invalid args `actionType` for command `execute_system_action`: command execute_system_action "
            "expected a value for key actionType but the call carried a raw byte payload");
  EXPECT_EQ(all[2].answer.json, "false");
}

TEST(TaskPool, ProcessPoolIsOneAndRunsTasksOffTheCallingThread) {
  TaskPool& pool = process_task_pool();
  // Equal addresses show that a second call returns the same pool.
  EXPECT_EQ(&pool, &process_task_pool());
  EXPECT_GE(pool.worker_count(), 8u);
  std::promise<std::thread::id> ran;
  pool.submit([&ran] { ran.set_value(std::this_thread::get_id()); });
  // May come after the task has run: the promise keeps the value until the future is asked for it.
  auto f = ran.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_NE(f.get(), std::this_thread::get_id());
}

TEST(Responder, TakesOnlyTheFirstAnswer) {
  int delivered = 0;
  Responder r([&](Answer a) {
    ++delivered;
    EXPECT_EQ(a.json, "1");
  });
  // answer returns whether this call delivered; a refused one does not run the callback, whose
  // check would fail on "2".
  EXPECT_TRUE(r.answer(resolved_answer("1")));
  EXPECT_FALSE(r.answer(resolved_answer("2")));
  // Moving carries the used state along, so a responder that has answered cannot answer again
  // through its new owner.
  Responder moved = std::move(r);
  EXPECT_FALSE(moved.answer(resolved_answer("3")));
  EXPECT_EQ(delivered, 1);
}

// ---- process-wide values -----------------------------------------------------------

TEST(ProcessValues, QuickAskTriggersNeedHalfASecondBetweenThem) {
  QuickAskClock clock;
  // Times are passed in rather than read from the clock, so the test needs no sleeping and can hit
  // the exact limit.
  auto t0 = QuickAskClock::Clock::time_point{} + std::chrono::hours(1);
  using std::chrono::milliseconds;
  EXPECT_TRUE(clock.accept(t0));
  EXPECT_FALSE(clock.accept(t0 + milliseconds(499)));
  EXPECT_TRUE(clock.accept(t0 + milliseconds(500)));  // exactly 500 ms is enough
  EXPECT_FALSE(clock.accept(t0 + milliseconds(600)));  // measured from the last accepted one
  // The trigger refused at 600 ms did not restart the period: 1000 is 500 after the last accepted
  // one, but only 400 after the refused one.
  EXPECT_TRUE(clock.accept(t0 + milliseconds(1000)));
}

}  // namespace
}  // namespace zelu
