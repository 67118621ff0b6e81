// The AI answer commands reached through the dispatcher, against a local
// server standing in for the Anthropic API.
#include <cstdlib>

#include "bridge_fixture.h"
#include "mock_http/mock_http_server.h"
#include "db/settings_store.h"
#include "net/http_client.h"

namespace zelu {
namespace {

using nlohmann::json;

// One server is shared by the whole suite, while the client and the state are new for each test.
// The server's list of requests therefore grows from test to test, which is why tests that count
// requests first note the size.
class AiRows : public testing::BridgeTest {
protected:
  static void SetUpTestSuite() {
    server_ = new mock::MockHttpServer();
    // Set before the first test runs, so the Claude calls go to the local server.
    setenv("ZELU_ANTHROPIC_BASE_URL", server_->base_url().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    unsetenv("ZELU_ANTHROPIC_BASE_URL");
  }

  // The member is already constructed when this body runs. The state just borrows the pointer.
  AiRows() { state.http = &http; }

  SharedHttpClient http;
  static mock::MockHttpServer* server_;
};
mock::MockHttpServer* AiRows::server_ = nullptr;

// Each event ends with an empty line, as the event stream format requires. The two deltas "Fo" and
// "ur" must be joined into "Four", the full text the tests expect.
const char kStream[] =
    "event: message_start\ndata: {\"type\":\"message_start\"}\n\n"
    "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"Fo\"}}\n\n"
    "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"ur\"}}\n\n"
    "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";

TEST_F(AiRows, StreamAnswersNullOnlyAfterItsLastEvent) {
  server_->push(mock::Reply::sse(kStream, {7, 40, 90}));
  std::size_t events_when_answered = 0;
  std::promise<Answer> answered;
  InvokeMessage m;
  m.command = "ask_ai_stream";
  // The optional arguments are given as null here, where the next test leaves them out; both forms
  // are accepted. The unknown key app must be ignored.
  m.args = json{{"streamId", "s-1"},   {"provider", "claude"}, {"apiKey", "k"}, {"imagesB64", json::array()},
                {"question", "2+2?"}, {"history", nullptr},    {"model", nullptr}, {"systemPrompt", nullptr},
                {"app", "ignored"}};
  m.responder = Responder([&](Answer a) {
    // The count is taken before set_value, so the wait on the future also makes it visible to the
    // test thread if the answer comes from another one.
    events_when_answered = events.events().size();
    answered.set_value(std::move(a));
  });
  ASSERT_TRUE(dispatch_command(state, m));
  auto future = answered.get_future();
  // The time limit turns an answer that never comes into a failure instead of a hang.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  Answer a = future.get();
  EXPECT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, "null");
  auto seen = events.events();
  // A start, at least one event between, and an end. How many come between is left open.
  ASSERT_GE(seen.size(), 3u);
  // Equal counts mean the end event was already out when the answer was given, and that nothing
  // had followed it by the time of this check.
  EXPECT_EQ(events_when_answered, seen.size());
  EXPECT_EQ(seen.front().first, "ai-stream-start");
  // Both sides are parsed, so key order and spacing do not matter.
  EXPECT_EQ(json::parse(seen.front().second), json::parse(R"({"stream_id":"s-1"})"));
  EXPECT_EQ(seen.back().first, "ai-stream-end");
  EXPECT_EQ(json::parse(seen.back().second), json::parse(R"({"stream_id":"s-1","full_text":"Four"})"));
}

TEST_F(AiRows, AskWithoutHistoryGetsTheWholeAnswer) {
  std::size_t before = server_->requests().size();
  server_->push(mock::Reply::json(200, R"({"content":[{"type":"text","text":"Four"}]})"));
  Answer a = call("ask_ai", json{{"provider", "claude"}, {"apiKey", "k"}, {"imagesB64", json::array()},
                                 {"question", "2+2?"}});
  ASSERT_TRUE(a.ok) << a.json;
  // The answer is itself JSON, so the quotes are part of the expected text.
  EXPECT_EQ(a.json, R"("Four")");
  auto requests = server_->requests();
  ASSERT_EQ(requests.size(), before + 1);
  json body = json::parse(requests.back().body);
  EXPECT_EQ(body["messages"].size(), 1u);  // no earlier turns
}

// Without the shared client each call makes one of its own.
TEST_F(AiRows, WithoutTheSharedClientACallUsesItsOwn) {
  // Undoes what the constructor set. The next test gets a new fixture and with it the shared
  // client again.
  state.http = nullptr;
  server_->push(mock::Reply::json(200, R"({"content":[{"type":"text","text":"Four"}]})"));
  Answer whole = call("ask_ai", json{{"provider", "claude"}, {"apiKey", "k"}, {"imagesB64", json::array()},
                                     {"question", "2+2?"}});
  ASSERT_TRUE(whole.ok) << whole.json;
  EXPECT_EQ(whole.json, R"("Four")");

  // One reply is queued just before each command, so every command gets the one meant for it.
  server_->push(mock::Reply::json(200, R"({"content":[{"type":"text","text":"b"}]})"));
  Answer edit = call("ai_edit_selection", json{{"provider", "claude"}, {"apiKey", "k"}, {"selectedText", "a"},
                                               {"instruction", "x"}});
  ASSERT_TRUE(edit.ok) << edit.json;
  EXPECT_EQ(edit.json, R"("b")");

  server_->push(mock::Reply::sse(kStream, {5}));
  Answer stream = call("ask_ai_stream", json{{"streamId", "s-2"}, {"provider", "claude"}, {"apiKey", "k"},
                                             {"imagesB64", json::array()}, {"question", "q"}});
  // The command's own answer is null; the text arrives through the events checked below.
  ASSERT_TRUE(stream.ok) << stream.json;
  EXPECT_EQ(stream.json, "null");
  auto seen = events.events();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().first, "ai-stream-end");
  EXPECT_EQ(json::parse(seen.back().second), json::parse(R"({"stream_id":"s-2","full_text":"Four"})"));
}

// Arguments are checked in a fixed order and the first fault is reported. An empty object names
// streamId, and with that given the next error names provider. A provider of 1 is reported
// although the other keys are missing too. A missing argument and a missing field inside a history
// entry are worded differently. A history entry in array form needs all three elements, so
// ["user","hi"] fails on its length.
TEST_F(AiRows, ArgumentFaultsSendNothingAndEmitNothing) {
  struct Case {
    const char* command;
    json args;
    // Compared as a whole, so the wording is part of the contract.
    std::string error;
  } cases[] = {
      {"ask_ai_stream", json::object(),
       "invalid args `streamId` for command `ask_ai_stream`: command ask_ai_stream missing required key streamId"},
      {"ask_ai_stream", json{{"streamId", "s"}},
       "invalid args `provider` for command `ask_ai_stream`: command ask_ai_stream missing required key provider"},
      {"ask_ai", json{{"provider", "Claude"}, {"apiKey", "k"}, {"imagesB64", json::array()}, {"question", "q"}},
       "invalid args `provider` for command `ask_ai`: unknown variant `Claude`, expected one of `claude`, "
       "`gemini`, `openrouter`"},
      {"ask_ai", json{{"provider", 1}},
       "invalid args `provider` for command `ask_ai`: invalid type: integer `1`, expected a string"},
      {"ask_ai",
       json{{"provider", "gemini"}, {"apiKey", "k"}, {"imagesB64", json::array()}, {"question", "q"},
            {"history", "earlier"}},
       "invalid args `history` for command `ask_ai`: invalid type: string \"earlier\", expected a sequence"},
      {"ask_ai",
       json{{"provider", "gemini"}, {"apiKey", "k"}, {"imagesB64", json::array()}, {"question", "q"},
            {"history", json::parse(R"([{"role":"user"}])")}},
       "invalid args `history` for command `ask_ai`: missing field `content`"},
      {"ask_ai",
       json{{"provider", "gemini"}, {"apiKey", "k"}, {"imagesB64", json::array()}, {"question", "q"},
            {"history", json::parse(R"([["user","hi"]])")}},
       "invalid args `history` for command `ask_ai`: invalid length 2, expected struct HistoryMessage with 3 "
       "elements"},
      {"ask_ai_stream",
       json{{"streamId", "s"}, {"provider", "openrouter"}, {"apiKey", "k"}, {"imagesB64", json::array({1})}},
       "invalid args `imagesB64` for command `ask_ai_stream`: invalid type: integer `1`, expected a string"},
      {"ask_ai_stream",
       json{{"streamId", "s"}, {"provider", "claude"}, {"apiKey", "k"}, {"imagesB64", json::array()},
            {"question", "q"}, {"model", 4}},
       "invalid args `model` for command `ask_ai_stream`: invalid type: integer `4`, expected a string"},
      {"ai_edit_selection", json{{"provider", "claude"}, {"apiKey", "k"}, {"selectedText", "a"}},
       "invalid args `instruction` for command `ai_edit_selection`: command ai_edit_selection missing required "
       "key instruction"},
  };
  // No reply is queued for these cases. Both checks after the loop cover all of them together: the
  // request count has not moved and no event was sent, not even a stream start.
  std::size_t before = server_->requests().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(error_of(call(c.command, c.args)), c.error);
  }
  EXPECT_EQ(server_->requests().size(), before);
  EXPECT_TRUE(events.events().empty());
}

TEST_F(AiRows, HistoryTurnsReachTheRequest) {
  server_->push(mock::Reply::json(200, R"({"content":[{"type":"text","text":"ok"}]})"));
  std::size_t before = server_->requests().size();
  // The two turns show both accepted forms: an object, where the unknown key extra is ignored and
  // the screenshot may be missing, and an array of three, where null stands for no screenshot.
  Answer a = call("ask_ai", json::parse(R"({"provider":"claude","apiKey":"k","imagesB64":[],"question":"and?",
      "history":[{"role":"user","content":"hi","extra":1},["assistant","hello",null]]})"));
  ASSERT_TRUE(a.ok) << a.json;
  auto requests = server_->requests();
  ASSERT_EQ(requests.size(), before + 1);
  json body = json::parse(requests.back().body);
  // Two earlier turns and the question make three messages, with the earlier turns first, so the
  // assistant's stands at index 1.
  ASSERT_EQ(body["messages"].size(), 3u);
  EXPECT_EQ(body["messages"][1]["role"], "assistant");
}

TEST_F(AiRows, SystemPromptNamesTheStoredShortcuts) {
  // mkdtemp writes the final name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char tmpl[] = "/tmp/zelu-bridge-prompt-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::filesystem::path dir = tmpl;
  testing::PrefixKeys keys;
  SettingsStore store([dir]() -> Result<std::filesystem::path> { return dir; }, keys);
  ASSERT_TRUE(store.open());
  store.set("shortcut_capture", "ctrl+alt+k");
  // The state borrows the store, which must stay alive until the call below has returned.
  state.settings = &store;

  server_->push(mock::Reply::json(200, R"({"content":[{"type":"text","text":"ok"}]})"));
  ASSERT_TRUE(call("ask_ai", json{{"provider", "claude"}, {"apiKey", "k"}, {"imagesB64", json::array()},
                                  {"question", "q"}}).ok);
  json body = json::parse(server_->requests().back().body);
  // The system value may be a plain string or a structure. Dumping the second kind lets one text
  // search serve both.
  std::string system = body["system"].is_string() ? body["system"].get<std::string>() : body["system"].dump();
  // The stored "ctrl+alt+k" must appear in its formatted form. Just the start of the prompt is
  // printed on failure, to keep the message short.
  EXPECT_NE(system.find("Ctrl+Alt+K"), std::string::npos) << system.substr(0, 400);
  // Finding the shortcut alone would not show that the placeholder was replaced, so its absence is
  // checked as well.
  EXPECT_EQ(system.find("{SHORTCUT_CAPTURE}"), std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zelu
