/*
 * Runs ask_ai, ask_ai_stream and ai_edit_selection end to end against a local mock HTTP server,
 * and checks both what goes out on the wire and what comes back as results or events. The fixture
 * points the provider base URLs at that server through environment variables. A typical test
 * queues a Reply, makes the call, then compares the recorded request, the returned status and the
 * events held by the sink. Replies are used up in the order pushed, so a push has to come before
 * the call it serves. Taking the events also empties the sink, which keeps one case's events out
 * of the next comparison.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "commands/ask_ai/answer_stream.h"
#include "commands/ask_ai/ask_ai.h"
#include "mock_http/mock_http_server.h"

namespace zelu {
namespace {

using namespace std::chrono_literals;
using mock::MockHttpServer;
using mock::RecordedRequest;
using mock::Reply;

const std::string kKey = "sk-TEST-SECRET-0123";

// Binary mode keeps the bytes as stored: golden bodies are compared byte for byte and streams are
// cut at byte offsets. A file that cannot be opened gives an empty string here, so the failure
// shows up later in the comparison.
std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(ZELU_AI_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Stores an event as its name, a space and its JSON payload, in order of arrival. The mutex is
// needed because ParallelStreamsShareTheClient has four threads emitting into one sink.
struct Recorder : EventSink {
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex);
    events.push_back(std::string(event) + " " + payload);
  }
  // Hands over the events so far and leaves an empty list in one step under the lock, so an event
  // emitted meanwhile is neither lost nor returned twice.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(events, {});
  }
  std::mutex mutex;
  std::vector<std::string> events;
};

// These helpers build the expected strings with the same payload functions the commands' events
// are compared against. They therefore check the order and content of events, but would not notice
// a changed JSON layout; PayloadsAreAlphabeticalCompactJson covers that with literal text.
std::string ev_start(std::string_view id = "s1") { return "ai-stream-start " + stream_start_payload(id); }
std::string ev_chunk(std::string_view t, std::string_view id = "s1") { return "ai-stream-chunk " + stream_chunk_payload(id, t); }
std::string ev_end(std::string_view t, std::string_view id = "s1") { return "ai-stream-end " + stream_end_payload(id, t); }
std::string ev_error(std::string_view e, std::string_view id = "s1") { return "ai-stream-error " + stream_error_payload(id, e); }

// std::tm counts years from 1900 and months from 0, so this is Monday, 14 December 2026, 15:21:10.
// A fixed clock lets text built from the time match the golden files on whatever day the test
// runs.
std::tm fixed_time() {
  std::tm t{};
  t.tm_year = 126, t.tm_mon = 11, t.tm_mday = 14, t.tm_wday = 1, t.tm_hour = 15, t.tm_min = 21, t.tm_sec = 10;
  return t;
}

// GoogleTest makes a new fixture object for each test, so the server, its queue, the client's
// connections and the sink start fresh. That is why tests can count connections and requests from
// zero.
class AiCommands : public ::testing::Test {
protected:
  void SetUp() override {
    // Environment variables belong to the process and outlast a test, while the server is new each
    // time. Setting them again, with the overwrite flag 1, also undoes the Gemini address that
    // some tests replace with a refusing port.
    for (const char* var : {"ZELU_ANTHROPIC_BASE_URL", "ZELU_GEMINI_BASE_URL", "ZELU_OPENROUTER_BASE_URL"})
      setenv(var, server.base_url().c_str(), 1);
    env.local_now = fixed_time;
  }

  // Short form for tests that care about the reply rather than the request: question "q", with no
  // history and no model. Leaving out the model makes the command choose its own default. The
  // client is the shared one, so tests that need short time limits call ask_ai_stream directly.
  Status stream(Provider p, std::optional<std::string> system_prompt = "Be brief.",
                std::string key = kKey, std::string id = "s1") {
    return ask_ai_stream(id, p, key, {}, "q", std::nullopt, std::nullopt, std::move(system_prompt), http, sink, env);
  }

  std::vector<RecordedRequest> requests() { return server.requests(); }

  MockHttpServer server;
  SharedHttpClient http;
  Recorder sink;
  PromptEnvironment env;
};

std::vector<std::string> header_names(const RecordedRequest& r) {
  std::vector<std::string> names;
  for (const auto& [n, v] : r.headers) names.push_back(n);
  return names;
}

// Counts instead of looking up, so a header sent twice shows as 2. Names from the wire are lowered
// before comparing, so the name passed in must already be in lower case. The cast to unsigned char
// is needed because std::tolower is undefined for negative values.
int count_header(const RecordedRequest& r, std::string_view name) {
  int n = 0;
  for (const auto& [k, v] : r.headers) {
    std::string lower = k;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    n += lower == name;
  }
  return n;
}

// Pairs a recorded stream file with the texts its chunks must carry, in order. Joined together,
// the pieces are the full text of the end event.
struct Recorded {
  const char* file;
  Provider provider;
  std::vector<std::string> pieces;
};

// The empty first piece for OpenRouter is deliberate data: empty content still counts as a chunk
// and must produce an event. Changing a fixture file means changing its pieces here.
const std::vector<Recorded>& recorded() {
  static const std::vector<Recorded> r = {
      {"claude_stream.sse", Provider::claude, {"**Caf\xC3\xA9** ", "crème — 😀", "\n\n$x^2$ 日本"}},
      {"openrouter_stream.sse", Provider::openrouter, {"", "Ünïcode ", "→ 🚀", " two"}},
      {"gemini_stream.sse", Provider::gemini, {"Grüße", " and ", "ąę 𝔸", "."}},
  };
  return r;
}

// A successful stream gives one start, one chunk per piece and one end holding all pieces joined.
// Four pieces thus make six events; for Gemini the last one carries "Grüße and ąę 𝔸.".
std::vector<std::string> expected_events(const std::vector<std::string>& pieces) {
  std::vector<std::string> out{ev_start()};
  std::string full;
  for (const auto& p : pieces) out.push_back(ev_chunk(p)), full += p;
  out.push_back(ev_end(full));
  return out;
}

// Sends the same awkward input to the three providers in turn and compares path, query, headers
// and body with what each one expects. The replies are the recorded streams, so the events are
// checked in the same pass.
TEST_F(AiCommands, StreamedRequestsMatchTheGoldenBodiesAndAddresses) {
  struct Case {
    Provider provider;
    const char* golden;
    const char* sse;
    std::string path, query;
  };
  const Case cases[] = {
      {Provider::claude, "stream_claude.json", "claude_stream.sse", "/v1/messages", ""},
      {Provider::gemini, "stream_gemini.json", "gemini_stream.sse",
       "/v1beta/models/gemini-1.5-flash:streamGenerateContent", "alt=sse&key=" + kKey},
      {Provider::openrouter, "stream_openrouter.json", "openrouter_stream.sse", "/api/v1/chat/completions", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    server.push(Reply::sse(read_fixture(c.sse)));
    std::vector<HistoryMessage> history = {{"user", "What is \"this\"?\n", std::string("AAAA")},
                                           {"assistant", "A square.", std::string("BBBB")}};
    // The arguments mix blank list entries, spaces around the question, quotes, a tab, a
    // backslash, a control character and characters outside ASCII. The golden body settles what
    // becomes of each, so a change in trimming or JSON escaping shows up as a body mismatch.
    Status st = ask_ai_stream("s1", c.provider, kKey, {" CCCC ", "", " "}, "  And this? \u00fcber  ", history,
                              std::nullopt, "Be brief.\t{SHORTCUT_CAPTURE} \u00e9\u2014\U0001F600 \\ \x01", http,
                              sink, env);
    ASSERT_TRUE(st.ok()) << st.error();
    // Each provider occurs once in recorded(), so take() runs once per case and the sink is empty
    // again for the next one.
    for (const auto& rec : recorded())
      if (rec.provider == c.provider) {
        EXPECT_EQ(sink.take(), expected_events(rec.pieces));
      }
    // requests() returns a vector by value, so back() refers into a temporary. The copy keeps the
    // request alive after this statement; a reference would dangle.
    RecordedRequest r = requests().back();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.query, c.query);
    EXPECT_EQ(r.body, read_fixture(c.golden));
    // libcurl adds a Content-Type of its own to a POST with a body unless it is given one, so a
    // count of 1 shows that ours took its place instead of joining it.
    EXPECT_EQ(count_header(r, "content-type"), 1);
    EXPECT_EQ(r.header("content-type"), "application/json");
    switch (c.provider) {
      case Provider::claude:
        EXPECT_EQ(r.header("x-api-key"), kKey);
        EXPECT_EQ(r.header("anthropic-version"), "2023-06-01");
        EXPECT_FALSE(r.header("authorization"));
        break;
      // Gemini gets its key in the query string, checked above, so neither key header may appear.
      case Provider::gemini:
        EXPECT_FALSE(r.header("x-api-key"));
        EXPECT_FALSE(r.header("authorization"));
        break;
      case Provider::openrouter:
        EXPECT_EQ(r.header("authorization"), "Bearer " + kKey);
        EXPECT_FALSE(r.header("x-api-key"));
        break;
    }
    // Our headers go out in the order listed, after the client's own.
    auto names = header_names(r);
    std::vector<std::string> ours;
    // Names are compared with exact case here, unlike in count_header. A header sent in another
    // case would be left out of the list and fail the comparison, so this fixes the spelling as
    // well as the order.
    for (const auto& n : names)
      if (n == "x-api-key" || n == "anthropic-version" || n == "content-type" || n == "Authorization") ours.push_back(n);
    if (c.provider == Provider::claude) {
      EXPECT_EQ(ours, (std::vector<std::string>{"x-api-key", "anthropic-version", "content-type"}));
    }
    if (c.provider == Provider::openrouter) {
      EXPECT_EQ(ours, (std::vector<std::string>{"Authorization", "content-type"}));
    }
  }
  EXPECT_EQ(server.connection_count(), 1u);  // one connection served all three
}

// Covers the two calls that return the whole answer at once. The arrays of models and contexts are
// matched to the cases by index, so reordering one means reordering the others.
TEST_F(AiCommands, WholeAnswerAndEditRequestsMatchTheGoldenBodies) {
  // The shortcut texts reach ask_ai through env, so they must be set before the first call.
  // ai_edit_selection takes no environment and does not see them.
  env.shortcuts = [] { return ShortcutTexts{"alt+x", "ctrl+shift+a", ""}; };
  struct Case {
    Provider provider;
    const char* golden;
    std::string reply;
    std::string path, query;
  };
  // The answer text starts with two newlines and ends with a space, and both calls must return it
  // unchanged. Any trimming would fail the checks on value().
  const std::string claude_reply = R"({"content":[{"type":"text","text":"\n\nanswer "}]})";
  const std::string gemini_reply = R"({"candidates":[{"content":{"parts":[{"text":"\n\nanswer "}]}}]})";
  const std::string or_reply = R"({"choices":[{"message":{"content":"\n\nanswer "}}]})";
  const Case ask_cases[] = {
      {Provider::claude, "ask_claude.json", claude_reply, "/v1/messages", ""},
      {Provider::gemini, "ask_gemini.json", gemini_reply, "/v1beta/models/gemini-1.5-pro:generateContent", "key=" + kKey},
      {Provider::openrouter, "ask_openrouter.json", or_reply, "/api/v1/chat/completions", ""},
  };
  // Gemini's model shows in the path: "models/gemini-1.5-pro" must give
  // ".../models/gemini-1.5-pro:generateContent", with the prefix there once and not twice. The
  // empty name for OpenRouter tests a model that is present but blank; its effect is visible in
  // the golden body.
  const std::optional<std::string> ask_models[] = {"openai/gpt-4o", "models/gemini-1.5-pro", ""};
  for (int i = 0; i < 3; ++i) {
    const auto& c = ask_cases[i];
    SCOPED_TRACE(c.golden);
    server.push(Reply::json(200, c.reply));
    auto answer = ask_ai(c.provider, kKey, {}, "   ", std::nullopt, ask_models[i], http, env);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer.value(), "\n\nanswer ");
    auto r = requests().back();
    EXPECT_EQ(r.body, read_fixture(c.golden));
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.query, c.query);
  }

  const Case edit_cases[] = {
      {Provider::claude, "edit_claude.json", claude_reply, "/v1/messages", ""},
      {Provider::gemini, "edit_gemini.json", gemini_reply, "/v1beta/models/gemini-1.5-flash:generateContent", "key=" + kKey},
      {Provider::openrouter, "edit_openrouter.json", or_reply, "/api/v1/chat/completions", ""},
  };
  // Claude gets an empty context, Gemini none and OpenRouter a real one, which covers the three
  // forms of the optional. Gemini also gets no model, and the path in its case shows the default,
  // gemini-1.5-flash.
  const std::optional<std::string> contexts[] = {"", std::nullopt, "before"};
  const std::optional<std::string> edit_models[] = {"ignored", std::nullopt, "meta/llama"};
  for (int i = 0; i < 3; ++i) {
    const auto& c = edit_cases[i];
    SCOPED_TRACE(c.golden);
    server.push(Reply::json(200, c.reply));
    auto answer = ai_edit_selection(c.provider, kKey, " x ", "shorter", contexts[i], edit_models[i], http);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer.value(), "\n\nanswer ");
    auto r = requests().back();
    EXPECT_EQ(r.body, read_fixture(c.golden));
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.query, c.query);
  }
  EXPECT_TRUE(sink.take().empty());
}

// Repeats the parser's split tests over a real connection, where the pieces also pass through the
// HTTP client. The seed is fixed, so a failing set of cuts comes back on the next run.
TEST_F(AiCommands, StreamsSplitAnywhereOnTheWireGiveTheSameEvents) {
  std::mt19937 rng(11);
  for (const auto& rec : recorded()) {
    SCOPED_TRACE(rec.file);
    const std::string body = read_fixture(rec.file);
    const auto expected = expected_events(rec.pieces);
    // Offsets 1 to size - 1 leave both pieces non-empty and include cuts inside multi-byte
    // characters. A reply serves one request, so a new one is pushed for each cut.
    for (std::size_t cut = 1; cut < body.size(); ++cut) {
      Reply reply = Reply::sse(body, {cut});
      reply.piece_delay = 100us;  // let the first piece arrive on its own
      server.push(reply);
      ASSERT_TRUE(stream(rec.provider).ok());
      ASSERT_EQ(sink.take(), expected) << "cut at " << cut;
    }
    for (int round = 0; round < 10; ++round) {
      std::vector<std::size_t> cuts;
      // About one offset in forty becomes a cut, so the body arrives in several pieces of uneven
      // length, in ascending order.
      for (std::size_t i = 1; i < body.size(); ++i)
        if (rng() % 40 == 0) cuts.push_back(i);
      Reply reply = Reply::sse(body, cuts);
      reply.piece_delay = 200us;
      server.push(reply);
      ASSERT_TRUE(stream(rec.provider).ok());
      ASSERT_EQ(sink.take(), expected);
    }
  }
}

// Checks that a failing stream returns an error and reports the same text in its last event. The
// cases cover HTTP error statuses, an error object inside a stream and a connection that breaks
// midway.
TEST_F(AiCommands, StreamFailures) {
  // One complete event whose chunk text is "a". The cases join copies of it, so the number of
  // copies before the failure is the number of chunks expected.
  const std::string a = R"(data: {"choices":[{"delta":{"content":"a"}}]})" "\n\n";
  struct Case {
    const char* name;
    Provider provider;
    Reply reply;
    std::vector<std::string> pieces;  // chunks before the error
    std::string error;
  };
  // Two whole events are followed by a line that breaks off. The cuts at one and two lengths of a,
  // with a pause between pieces, let both chunks come through before the reset; the unfinished
  // third line yields none.
  Reply reset = Reply::sse(a + a + "data: {\"choices\":[{\"delta\":", {a.size(), 2 * a.size()});
  reset.ending = Reply::Ending::reset;
  reset.piece_delay = 1ms;
  // The byte FF is not valid UTF-8, and the reply claims latin1. The expected text holds U+FFFD,
  // so the body is read as UTF-8 whatever charset the header names.
  Reply bad_utf8 = Reply::text(400, "bad \xFF body", "text/plain; charset=latin1");
  // The head arrives with status 500 but the body is cut off. The error must keep the status and
  // leave the body part empty, without the fragment that did arrive.
  Reply broken_error = Reply::text(500, "partial error body");
  broken_error.framing = Reply::Framing::chunked;
  broken_error.ending = Reply::Ending::reset;
  // The copy of a after the error object must not become a fourth chunk, because the error ends
  // the stream.
  Reply error_after_three = Reply::sse(a + a + a + R"(data: {"error":{"message":"Upstream died","code":502}})" "\n" + a);
  const Case cases[] = {
      {"401 with a non-JSON body", Provider::claude, Reply::text(401, "<html>Unauthorized</html>", "text/html"), {},
       "Claude API error (401 Unauthorized): <html>Unauthorized</html>"},
      {"503 with a non-JSON body", Provider::openrouter, Reply::text(503, "upstream unavailable\n"), {},
       "OpenRouter API error (503 Service Unavailable): upstream unavailable\n"},
      {"unknown status", Provider::gemini, Reply::json(599, R"({"error":{"message":"x"}})"), {},
       R"(Gemini API error (599 <unknown status code>): {"error":{"message":"x"}})"},
      {"error body decoded as UTF-8 with replacement", Provider::openrouter, bad_utf8, {},
       "OpenRouter API error (400 Bad Request): bad \xEF\xBF\xBD body"},
      {"error body that cannot be read whole", Provider::claude, broken_error, {},
       "Claude API error (500 Internal Server Error): "},
      {"error object after three chunks", Provider::openrouter, error_after_three, {"a", "a", "a"},
       "OpenRouter stream error: Upstream died"},
      {"reset mid-stream", Provider::openrouter, reset, {"a", "a"}, "Stream read error: error reading response body: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.push(c.reply);
    Status st = stream(c.provider);
    ASSERT_FALSE(st.ok());
    // A reset is described by the transfer library's code, whichever it reports.
    const bool prefix_only = c.error.rfind("Stream read error: ", 0) == 0;
    if (prefix_only) EXPECT_EQ(st.error().substr(0, c.error.size()), c.error);
    else EXPECT_EQ(st.error(), c.error);
    // The start event comes out even when the server refuses the request at once. After it come
    // the chunks received so far and a single error event, with no end event. The error payload is
    // built from the returned status, so the two texts must agree.
    std::vector<std::string> expected{ev_start()};
    for (const auto& p : c.pieces) expected.push_back(ev_chunk(p));
    expected.push_back(ev_error(st.error()));
    EXPECT_EQ(sink.take(), expected);
  }
}

// Runs through the points at which a server can go silent: within a stream, before the head,
// within a whole answer's body, and at the connection itself. Each has its own error text.
TEST_F(AiCommands, StalledAndUnreachableServers) {
  SharedHttpClient quick(HttpLimits{1000ms, 1000ms});
  // The line is complete before the stall, so its chunk must be delivered at once and not held
  // back until the stream ends.
  Reply stall = Reply::sse(R"(data: {"choices":[{"delta":{"content":"so far"}}]})" "\n");
  stall.ending = Reply::Ending::stall;
  server.push(stall);
  Status st = ask_ai_stream("s1", Provider::openrouter, kKey, {}, "q", std::nullopt, std::nullopt, std::nullopt, quick,
                            sink, env);
  ASSERT_FALSE(st.ok());
  const std::string timed_out = "Stream read error: error reading response body: operation timed out (curl error 28)";
  EXPECT_EQ(st.error(), timed_out);
  EXPECT_EQ(sink.take(), (std::vector<std::string>{ev_start(), ev_chunk("so far"), ev_error(timed_out)}));

  Reply silent = Reply::json(200, "{}");
  // Ten seconds is far beyond the one-second limits, so the call gives up before any head arrives
  // and the error is a "Request failed".
  silent.head_delay = 10s;
  server.push(silent);
  auto whole = ask_ai(Provider::gemini, kKey, {}, "q", std::nullopt, std::nullopt, quick, env);
  ASSERT_FALSE(whole.ok());
  EXPECT_EQ(whole.error(), "Request failed: error sending request: operation timed out (curl error 28)");

  // Here the head arrives but the body does not finish. The same curl timeout is now reported as
  // "Parse failed", because it strikes while the body is being read.
  Reply slow_body = Reply::json(200, R"({"candidates":[]})");
  slow_body.framing = Reply::Framing::chunked;
  slow_body.ending = Reply::Ending::stall;
  server.push(slow_body);
  whole = ask_ai(Provider::gemini, kKey, {}, "q", std::nullopt, std::nullopt, quick, env);
  ASSERT_FALSE(whole.ok());
  EXPECT_EQ(whole.error(), "Parse failed: error reading response body: operation timed out (curl error 28)");

  mock::RefusingPort refusing;
  // Takes effect for the next call, although earlier Gemini calls in this test used the old
  // address, so the variable must be read on each call and not cached.
  setenv("ZELU_GEMINI_BASE_URL", refusing.base_url().c_str(), 1);
  st = stream(Provider::gemini);
  const std::string refused = "Request failed: error sending request: could not connect to the server (curl error 7)";
  EXPECT_EQ(st.error(), refused);
  EXPECT_EQ(sink.take(), (std::vector<std::string>{ev_start(), ev_error(refused)}));
}

TEST_F(AiCommands, KeysWithControlCharactersAreRefusedBeforeSending) {
  // Gemini is left out because its key travels in the URL and not in a header; the end of this
  // test covers it.
  for (Provider p : {Provider::claude, Provider::openrouter}) {
    // Three shapes of bad key: a line break followed by a further header, a bare newline at the
    // end, and a tab at the front. The last two show that the ends are not trimmed to make the key
    // fit.
    for (std::string key : {kKey + "\r\nX-Injected: yes", kKey + "\n", "\t" + kKey}) {
      Status st = stream(p, "x", key);
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error(), "Request failed: invalid header value");
      EXPECT_EQ(sink.take(), (std::vector<std::string>{ev_start(), ev_error(st.error())}));
      auto whole = ai_edit_selection(p, key, "s", "i", std::nullopt, std::nullopt, http);
      EXPECT_EQ(whole.error(), "Request failed: invalid header value");
    }
  }
  // Twelve calls were refused by now, and the server saw neither a request nor a connection. The
  // check on the key thus comes before the client connects.
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(server.connection_count(), 0u);

  // In the Gemini query the key is percent-encoded, so it cannot add to the query.
  server.push(Reply::json(200, R"({"candidates":[{"content":{"parts":[{"text":"ok"}]}}]})"));
  auto answer = ask_ai(Provider::gemini, "k\r\n&alt=json#x", {}, "q", std::nullopt, "../x?y", http, env);
  ASSERT_TRUE(answer.ok()) << answer.error();
  auto r = requests().back();
  // The model is encoded as a single path segment: in "../x?y" the slash becomes %2F and the
  // question mark %3F, while the dots stay. It can therefore neither climb the path nor start the
  // query early.
  EXPECT_EQ(r.path, "/v1beta/models/..%2Fx%3Fy:generateContent");
  EXPECT_EQ(r.query, "key=k%0D%0A%26alt%3Djson%23x");
}

// Tables how a complete reply turns into an answer or an error. The HTTP status does not appear in
// these texts: an error object gives its message, and a body that is not the expected JSON gives
// "Parse failed".
TEST_F(AiCommands, WholeAnswerReplies) {
  struct Case {
    const char* name;
    Provider provider;
    Reply reply;
    std::string result;  // answer, or error text
    bool ok;
  };
  // Claude's first block of type text decides: if it has no text, the later one is not tried.
  // Gemini likewise looks at the first part of the first candidate. A Claude block with empty text
  // is a valid empty answer, not a missing one. Gemini's candidate without content fails to
  // decode, whereas OpenRouter's missing choices or null content count as "No text".
  const Case cases[] = {
      {"claude error object wins over content", Provider::claude,
       Reply::json(400, R"({"type":"error","error":{"type":"invalid_request_error","message":"bad model"},"content":[{"type":"text","text":"x"}]})"),
       "Claude API error: bad model", false},
      {"claude first text block without text", Provider::claude,
       Reply::json(200, R"({"content":[{"type":"thinking"},{"type":"text"},{"type":"text","text":"later"}]})"),
       "No text in Claude response", false},
      {"claude without content", Provider::claude, Reply::json(200, R"({"id":"m"})"), "No text in Claude response", false},
      {"claude empty answer", Provider::claude, Reply::json(200, R"({"content":[{"type":"text","text":""}]})"), "", true},
      {"gemini first part has no text", Provider::gemini,
       Reply::json(200, R"({"candidates":[{"content":{"parts":[{"inlineData":{}},{"text":"b"}]}},{"content":{"parts":[{"text":"c"}]}}]})"),
       "No text in Gemini response", false},
      {"gemini error", Provider::gemini, Reply::json(400, R"({"error":{"code":400,"message":"API key not valid."}})"),
       "Gemini API error: API key not valid.", false},
      {"gemini candidate without content", Provider::gemini, Reply::json(200, R"({"candidates":[{"finishReason":"SAFETY"}]})"),
       "Parse failed: error decoding response body", false},
      {"openrouter empty choices", Provider::openrouter, Reply::json(200, R"({"choices":[]})"),
       "No text in OpenRouter response", false},
      {"openrouter without choices", Provider::openrouter, Reply::json(200, R"({"id":"x"})"),
       "No text in OpenRouter response", false},
      {"openrouter null content", Provider::openrouter, Reply::json(200, R"({"choices":[{"message":{"content":null}}]})"),
       "No text in OpenRouter response", false},
      {"openrouter error", Provider::openrouter, Reply::json(402, R"({"error":{"message":"Insufficient credits","code":402}})"),
       "OpenRouter API error: Insufficient credits", false},
      {"HTML error page", Provider::openrouter, Reply::text(502, "<html>Bad gateway</html>", "text/html"),
       "Parse failed: error decoding response body", false},
      {"duplicate key", Provider::openrouter, Reply::json(200, R"({"choices":[],"choices":[]})"),
       "Parse failed: error decoding response body", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.push(c.reply);
    auto out = ask_ai(c.provider, kKey, {}, "q", std::nullopt, std::nullopt, http, env);
    ASSERT_EQ(out.ok(), c.ok) << (out.ok() ? out.value() : out.error());
    EXPECT_EQ(out.ok() ? out.value() : out.error(), c.result);
  }
}

// An empty key is not rejected locally; the header goes out with an empty value and the provider
// decides. A streaming call puts the raw 401 body in its error, where ask_ai would extract the
// message.
TEST_F(AiCommands, EmptyKeyIsSentAndTheRefusalReported) {
  server.push(Reply::json(401, R"({"type":"error","error":{"type":"authentication_error","message":"x-api-key header is required"}})"));
  Status st = stream(Provider::claude, std::nullopt, "");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(),
            R"(Claude API error (401 Unauthorized): {"type":"error","error":{"type":"authentication_error","message":"x-api-key header is required"}})");
  EXPECT_EQ(requests().back().header("x-api-key"), "");
}

// Gathers error texts from many kinds of failure, adds the events, and searches them all for the
// key, the server's address and the query parameter's name.
TEST_F(AiCommands, TheKeyNeverShowsInAnyErrorOrEvent) {
  std::vector<std::string> texts;
  // Generic because the streaming call returns a Status and ask_ai a result holding text; both
  // offer ok() and error().
  auto collect = [&](const auto& result) {
    if (!result.ok()) texts.push_back(result.error());
  };
  SharedHttpClient quick(HttpLimits{300ms, 300ms});
  Reply stall = Reply::sse("data: {}\n");
  stall.ending = Reply::Ending::stall;
  Reply reset = Reply::sse("data: {}\n", {});
  reset.ending = Reply::Ending::reset;
  for (Provider p : {Provider::claude, Provider::gemini, Provider::openrouter}) {
    for (const Reply& reply : {stall, reset, Reply::text(500, "oops"), Reply::json(200, "{")}) {
      server.push(reply);
      collect(ask_ai_stream("s", p, kKey, {}, "q", std::nullopt, std::nullopt, std::nullopt, quick, sink, env));
      // The first call used up the reply, so ask_ai needs its own copy.
      server.push(reply);
      collect(ask_ai(p, kKey, {}, "q", std::nullopt, std::nullopt, quick, env));
    }
  }
  mock::RefusingPort refusing;
  // Puts the key into the address itself, so an error text that quoted the URL would be caught
  // even for a connection that was refused.
  setenv("ZELU_GEMINI_BASE_URL", (refusing.base_url() + "/" + kKey).c_str(), 1);
  collect(stream(Provider::gemini));
  collect(ask_ai(Provider::gemini, kKey, {}, "q", std::nullopt, std::nullopt, http, env));

  // The loop makes 3 x 4 x 2 = 24 calls and two more follow. The lower bound shows that failures
  // were really collected, without insisting that all 26 fail. Events are added afterwards so that
  // they cannot make up the number.
  EXPECT_GE(texts.size(), 20u);
  for (const auto& e : sink.take()) texts.push_back(e);
  for (const auto& t : texts) {
    EXPECT_EQ(t.find(kKey), std::string::npos) << t;
    EXPECT_EQ(t.find("127.0.0.1"), std::string::npos) << t;
    EXPECT_EQ(t.find("key="), std::string::npos) << t;
  }
}

// Four threads stream through one client and one sink at once. Their events may interleave, but
// within one stream the order must hold.
TEST_F(AiCommands, ParallelStreamsShareTheClient) {
  const std::string body = read_fixture("openrouter_stream.sse");
  Reply reply = Reply::sse(body, {10, 100, 200});
  reply.piece_delay = 2ms;
  // The fallback answers requests for which nothing was pushed, so the threads need not agree on
  // who takes which reply.
  server.set_fallback(reply);
  std::vector<std::thread> threads;
  // Sized before the threads start, so the vector does not move while they run. Each thread writes
  // its own element, which needs no lock, and the joins make the results visible here.
  std::vector<Status> results(4, ok_status());
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] { results[i] = stream(Provider::openrouter, "x", kKey, "id" + std::to_string(i)); });
  for (auto& t : threads) t.join();
  auto events = sink.take();
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(results[i].ok());
    const std::string id = "id" + std::to_string(i);
    std::vector<std::string> mine;
    // Picks out one stream's events and keeps their relative order. The closing quote is part of
    // the search text, so an id cannot match a longer one that begins the same way.
    for (const auto& e : events)
      if (e.find("\"stream_id\":\"" + id + "\"") != std::string::npos) mine.push_back(e);
    std::vector<std::string> expected{ev_start(id)};
    for (const char* p : {"", "Ünïcode ", "→ 🚀", " two"}) expected.push_back(ev_chunk(p, id));
    expected.push_back(ev_end("Ünïcode → 🚀 two", id));
    EXPECT_EQ(mine, expected);
  }
}

}  // namespace
}  // namespace zelu
