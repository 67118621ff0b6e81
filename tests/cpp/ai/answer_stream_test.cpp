/*
 * Tests the answer stream parser, the UTF-8 decoder and the JSON string helpers in memory, without
 * a server. The main method is to feed the same bytes cut at many places and demand the result of
 * feeding them whole. For the parser, run() does the cutting and gathers events, full text and
 * error into an Outcome that is compared as one value. The JSON tests at the end compare a routine
 * with a reference on pseudo-random strings. Seeds are fixed, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "commands/ask_ai/answer_stream.h"
#include "core/utf8_stream.h"

namespace zelu {
namespace {

std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(ZELU_AI_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Recorder : EventSink {
  void emit(std::string_view event, std::string payload) override {
    events.push_back(std::string(event) + " " + payload);
  }
  std::vector<std::string> events;
};

// The defaulted comparison covers all three fields, so a run that emits the right chunks but keeps
// the wrong full text still fails.
struct Outcome {
  std::vector<std::string> events;
  std::string full_text;
  std::string error;
  bool operator==(const Outcome&) const = default;
};

// Feeds body in pieces that end at the given offsets, then the rest. Cuts must ascend and lie
// within body, or the length cut - start would wrap round. Cuts {1, 2, 4} on ten bytes feed 1, 1,
// 2 and 6 bytes. Once feed() returns false, nothing more is fed.
Outcome run(Provider provider, std::string_view body, const std::vector<std::size_t>& cuts) {
  Recorder sink;
  AnswerStreamParser parser(provider, "s1", sink);
  std::size_t start = 0;
  bool ok = true;
  for (std::size_t cut : cuts) {
    if (ok) ok = parser.feed(body.substr(start, cut - start));
    start = cut;
  }
  if (ok) parser.feed(body.substr(start));
  return {sink.events, parser.full_text(), parser.error_message()};
}

std::vector<std::string> chunks(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const auto& t : texts) out.push_back("ai-stream-chunk " + stream_chunk_payload("s1", t));
  return out;
}

struct Recorded {
  const char* file;
  Provider provider;
  std::vector<std::string> pieces;
};

// The expected texts of the recorded files. The empty piece stands for a chunk with empty content,
// which must still be emitted.
const std::vector<Recorded>& recorded() {
  static const std::vector<Recorded> r = {
      {"claude_stream.sse", Provider::claude, {"**Caf\xC3\xA9** ", "crème — 😀", "\n\n$x^2$ 日本"}},
      {"openrouter_stream.sse", Provider::openrouter, {"", "Ünïcode ", "→ 🚀", " two"}},
      {"gemini_stream.sse", Provider::gemini, {"Grüße", " and ", "ąę 𝔸", "."}},
  };
  return r;
}

TEST(AnswerStream, RecordedStreamsGiveTheSameEventsAtEverySplit) {
  std::mt19937 rng(7);
  for (const auto& rec : recorded()) {
    SCOPED_TRACE(rec.file);
    const std::string body = read_fixture(rec.file);
    // Stops on a missing or empty fixture. Without it the split loops would prove nothing, and
    // size() - 1 below would wrap round to a huge count.
    ASSERT_FALSE(body.empty());
    std::string full;
    for (const auto& p : rec.pieces) full += p;
    const Outcome expected{chunks(rec.pieces), full, ""};
    EXPECT_EQ(run(rec.provider, body, {}), expected);
    // Every single cut (including inside multi-byte characters) ...
    for (std::size_t cut = 1; cut < body.size(); ++cut) ASSERT_EQ(run(rec.provider, body, {cut}), expected) << cut;
    // ... every pair of cuts a short distance apart, one byte at a time, and random cuts.
    for (std::size_t a = 1; a + 3 < body.size(); ++a)
      ASSERT_EQ(run(rec.provider, body, {a, a + 1, a + 3}), expected) << a;
    // Holds the offsets 1 to size - 1, so the parser gets one byte per call and must carry both
    // partial lines and partial characters from one call to the next.
    std::vector<std::size_t> every(body.size() - 1);
    for (std::size_t i = 0; i < every.size(); ++i) every[i] = i + 1;
    EXPECT_EQ(run(rec.provider, body, every), expected);
    // About one offset in nine becomes a cut, giving uneven pieces that the regular patterns above
    // do not reach.
    for (int round = 0; round < 200; ++round) {
      std::vector<std::size_t> cuts;
      for (std::size_t i = 1; i < body.size(); ++i)
        if (rng() % 9 == 0) cuts.push_back(i);
      ASSERT_EQ(run(rec.provider, body, cuts), expected);
    }
  }
}

// States in small bodies which lines count as data, which are passed over and which end the
// stream. Each body is also run with every single cut, so the rules must not depend on where a
// piece ends.
TEST(AnswerStream, LineRules) {
  struct Case {
    const char* name;
    Provider provider;
    std::string body;
    std::vector<std::string> pieces;
    std::string error;
  };
  const std::string d1 = R"({"choices":[{"delta":{"content":"a"}}]})";
  const std::string d2 = R"({"choices":[{"delta":{"content":"b"}}]})";
  // A line counts when it starts with exactly "data: " and is ended by a newline; carriage returns
  // before the newline are dropped. Without the space, in capitals or indented, it is ignored.
  // Lines that do not parse are skipped without an error. An error object wins over choices in the
  // same line, so "z" gives no chunk, nor does the line after it. In the last case FF and the
  // broken pair E2 82 each become one U+FFFD.
  const Case cases[] = {
      {"CRLF lines and several CRs", Provider::openrouter, "data: " + d1 + "\r\n\r\ndata: " + d2 + "\r\r\n", {"a", "b"}, ""},
      {"[DONE] does not end the stream", Provider::openrouter, "data: " + d1 + "\ndata: [DONE]\ndata: " + d2 + "\n", {"a", "b"}, ""},
      {"unterminated last line is dropped", Provider::openrouter, "data: " + d1 + "\ndata: " + d2, {"a"}, ""},
      {"exact data rule", Provider::openrouter,
       "data:" + d1 + "\nDATA: " + d1 + "\n data: " + d1 + "\ndata:  " + d2 + "\nevent: x\n: c\n\ndata: " + d1 + "\n",
       {"b", "a"}, ""},  // after "data: " a JSON value may start with white space
      {"unreadable lines are skipped", Provider::openrouter,
       "data: {oops\ndata: {\"choices\":{}}\ndata: " + d1 + " x\ndata: " + d1 + "\n", {"a"}, ""},
      {"empty content is a chunk, null is none", Provider::openrouter,
       R"(data: {"choices":[{"delta":{"content":""}},{"delta":{"content":null}},{"delta":{}}]})" "\n", {""}, ""},
      {"error object after three pieces", Provider::openrouter,
       "data: " + d1 + "\ndata: " + d2 + "\ndata: " + d1 +
           "\ndata: {\"error\":{\"message\":\"Rate limited\",\"code\":429},\"choices\":[{\"delta\":{\"content\":\"z\"}}]}\ndata: " +
           d2 + "\n",
       {"a", "b", "a"}, "OpenRouter stream error: Rate limited"},
      {"claude error event", Provider::claude,
       "event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":\"Overloaded\"}}\n", {},
       "Claude stream error: Overloaded"},
      {"claude delta without text and other types", Provider::claude,
       "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"x\"}}\n"
       "data: {\"type\":\"message_delta\",\"delta\":{\"text\":\"no\"}}\n"
       "data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"yes\"}}\n",
       {"yes"}, ""},
      {"gemini error", Provider::gemini, "data: {\"error\":{\"code\":500,\"message\":\"Internal\"}}\n", {},
       "Gemini stream error: Internal"},
      {"gemini chunk without parts is skipped", Provider::gemini,
       "data: {\"candidates\":[{\"content\":{\"role\":\"model\"}}]}\ndata: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"k\"}]}}]}\n",
       {"k"}, ""},
      {"invalid UTF-8 becomes U+FFFD", Provider::openrouter,
       "data: {\"choices\":[{\"delta\":{\"content\":\"x\xFFy\xE2\x82z\"}}]}\n", {"x\xEF\xBF\xBDy\xEF\xBF\xBDz"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string full;
    for (const auto& p : c.pieces) full += p;
    const Outcome expected{chunks(c.pieces), full, c.error};
    EXPECT_EQ(run(c.provider, c.body, {}), expected);
    for (std::size_t cut = 1; cut < c.body.size(); ++cut) ASSERT_EQ(run(c.provider, c.body, {cut}), expected) << cut;
  }
}

// The first piece holds an error and then a good line, so the parser must stop within a piece. The
// second call is refused as well and leaves the first error message in place.
TEST(AnswerStream, NothingIsReadAfterAnError) {
  Recorder sink;
  AnswerStreamParser parser(Provider::openrouter, "s", sink);
  EXPECT_FALSE(parser.feed("data: {\"error\":{\"message\":\"m\"}}\ndata: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n"));
  EXPECT_FALSE(parser.feed("data: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\n"));
  EXPECT_TRUE(sink.events.empty());
  EXPECT_EQ(parser.error_message(), "OpenRouter stream error: m");
}

// Compares with literal text, so it fixes the order of the keys, the lack of spaces and the
// escaping. Tests elsewhere use these functions to build their expectations and would not notice a
// change.
TEST(AnswerStream, PayloadsAreAlphabeticalCompactJson) {
  EXPECT_EQ(stream_start_payload("id\"1"), R"({"stream_id":"id\"1"})");
  EXPECT_EQ(stream_chunk_payload("a", "t\n"), R"({"stream_id":"a","text":"t\n"})");
  EXPECT_EQ(stream_end_payload("a", "full"), R"({"full_text":"full","stream_id":"a"})");
  EXPECT_EQ(stream_error_payload("a", "bad"), R"({"error":"bad","stream_id":"a"})");
}

// Decodes each input in three pieces for all pairs a <= b, including empty pieces, and compares
// with append_utf8_lossy on the whole. A split must neither lose a character nor add a
// replacement.
TEST(Utf8StreamDecoder, SplitsNeverChangeTheText) {
  const std::string inputs[] = {
      "plain ascii",
      "\xC3\xA9\xE2\x80\x94\xF0\x9F\x98\x80",         // é — 😀
      "a\xC3\x28" "b\xE0\x80\xAF" "c\xED\xA0\x80" "d",  // bad continuation, overlong, surrogate
      "\xF0\x9F\x98" "x\xF4\x90\x80\x80" "\xF0\x9F",   // truncated, above U+10FFFF, truncated at the end
      "\x80\xBF\xFE\xFF\xC0\xC1",
  };
  for (const auto& in : inputs) {
    std::string whole;
    append_utf8_lossy(whole, in);
    for (std::size_t a = 0; a <= in.size(); ++a) {
      for (std::size_t b = a; b <= in.size(); ++b) {
        Utf8StreamDecoder d;
        std::string out;
        d.decode(std::string_view(in).substr(0, a), out);
        d.decode(std::string_view(in).substr(a, b - a), out);
        d.decode(std::string_view(in).substr(b), out);
        // Input may end inside a character, as with the final F0 9F of the fourth string. Such
        // bytes are held back in case more follow, and finish() turns them into a replacement;
        // without it they would be missing.
        d.finish(out);
        ASSERT_EQ(out, whole) << a << " " << b;
      }
    }
  }
  std::string out;
  // The literal is split because a hex escape takes in all hex digits that follow, and the letters
  // b, c and d would be read as part of it. C3 gives one replacement and the parenthesis, 28,
  // survives. E0 80 AF and ED A0 80 give three each, since their second byte is not allowed after
  // the first.
  append_utf8_lossy(out, "a\xC3\x28" "b\xE0\x80\xAF" "c\xED\xA0\x80" "d");
  // One U+FFFD per maximal ill-formed subpart.
  EXPECT_EQ(out, "a\xEF\xBF\xBD(b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "c\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "d");
  out.clear();
  // These three bytes are a proper beginning of a four-byte character, so together they count as
  // one ill-formed part and give a single U+FFFD.
  append_utf8_lossy(out, "\xF0\x9F\x98");
  EXPECT_EQ(out, "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace zelu

#include "core/json_scan.h"
#include "core/json_text.h"

namespace zelu {
namespace {

// Checks plain_json_run against the simple loop below for lengths 0 to 39. Plain means 20 to 7F in
// hex except the quote and the backslash; the alphabet holds the values on both sides of these
// limits.
TEST(JsonScan, PlainRunMatchesAByteByByteScan) {
  std::mt19937 rng(3);
  const unsigned char alphabet[] = {'a', 'Z', ' ', '~', '"', '\\', 0x00, 0x1F, 0x20, 0x7F, 0x80, 0xC3, 0xFF, '!', '#'};
  for (int round = 0; round < 20000; ++round) {
    std::string s(rng() % 40, 'x');
    // Three times in four the character comes from the first four, which are plain. Otherwise it
    // comes from all 15, of which 7 end a run. About 7 characters in 60 are thus stoppers, which
    // leaves runs of varied length.
    for (auto& c : s)
      c = static_cast<char>(rng() % 4 ? alphabet[rng() % 4] : alphabet[rng() % sizeof alphabet]);
    std::size_t expected = 0;
    while (expected < s.size()) {
      const unsigned char c = static_cast<unsigned char>(s[expected]);
      if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
      ++expected;
    }
    ASSERT_EQ(plain_json_run(s.data(), s.size()), expected) << s;
  }
}

// The pieces are whole characters, so any joining of them is valid UTF-8. For such input both
// writers must give identical text; the test says nothing about input that is not valid. Quotes,
// backslashes and control characters are included to exercise the escapes.
TEST(JsonScan, TrustedUtf8WriterMatchesTheCheckingOne) {
  std::mt19937 rng(5);
  const char* pieces[] = {"a", " ", "\"", "\\", "\n", "\x01", "\x1f", "\x7f", "\xC3\xA9", "\xE2\x80\x94", "\xF0\x9F\x98\x80", "/"};
  for (int round = 0; round < 5000; ++round) {
    std::string s;
    for (int k = static_cast<int>(rng() % 30); k > 0; --k) s += pieces[rng() % std::size(pieces)];
    std::string checked, trusted;
    write_json_string(checked, s);
    write_json_string_utf8(trusted, s);
    ASSERT_EQ(trusted, checked);
  }
}

}  // namespace
}  // namespace zelu
