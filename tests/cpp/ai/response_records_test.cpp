/*
 * Checks which JSON replies from the three providers the readers accept, and which values come
 * out. A reader returns an empty optional for text it refuses, so the tests assert on the result
 * before they look inside it. Broken syntax, missing required keys, wrong types and repeated known
 * keys lead to refusal, while unknown keys are skipped once their syntax has been checked. The
 * last two tests cover text behind a null byte and very deep nesting.
 */
#include <gtest/gtest.h>

#include "commands/ask_ai/provider_responses.h"

namespace zelu {
namespace {

TEST(ResponseRecords, ReadsOrRefusesClaudeResponses) {
  struct Case {
    const char* json;
    bool reads;
  };
  // In the array form fields are given by position, and there must be exactly two, content and
  // then error. Strings that are kept must decode to valid Unicode, so a lone surrogate or a stray
  // byte refuses the reply. In skipped values those two pass, but bad escapes, raw control
  // characters and malformed numbers such as 01 are still refused.
  const Case cases[] = {
      {R"({"id":"x","content":[{"type":"text","text":"hi","extra":{"a":[1,2.5e-3,true,null]}}],"usage":{}})", true},
      {R"({"type":"error","error":{"type":"overloaded","message":"busy"}})", true},
      {R"({"content":null})", true},
      {R"({})", true},
      {R"([[{"type":"text","text":"hi"}],null])", true},            // array form
      {R"([[{"type":"text","text":"hi"}]])", false},                // too few
      {R"([null,null,null])", false},                               // too many
      {R"({"content":[{"text":"no type"}]})", false},               // required key missing
      {R"({"content":[{"type":null}]})", false},                    // null for a required key
      {R"({"content":[{"type":"text","text":1}]})", false},         // wrong type
      {R"({"content":[{"type":"text","text":"a","text":"b"}]})", false},  // listed key twice
      {R"({"x":1,"x":2})", true},                                   // unlisted key twice
      {R"({"error":{"type":"e"}})", false},                         // error without message
      {R"({"content":[]} x)", false},                               // trailing text
      {" {\"content\":[]} \n\t", true},                            // white space around
      {R"({"content":[],})", false},
      {R"({"content":"text"})", false},
      {R"({"c\u006fntent":[{"type":"text","text":"\ud83d\ude00"}]})", true},  // escaped key
      {R"({"content":[{"type":"text","text":"\ud83d"}]})", false},            // lone surrogate
      {"{\"content\":[{\"type\":\"text\",\"text\":\"a\x01\"}]}", false},      // raw control char
      {"{\"content\":[{\"type\":\"text\",\"text\":\"\xff\"}]}", false},       // invalid UTF-8
      {R"({"id":"\ud83d","x":{"\udc00":["\uDEAD"]},"content":[]})", true},  // lone surrogates in skipped values
      {"{\"id\":\"\xff\",\"content\":[]}", true},                            // stray byte in a skipped value
      {R"({"id":"\q"})", false},                                          // malformed escape, skipped or not
      {R"({"id":"\u12"})", false},
      {"{\"id\":\"a\x01\"}", false},
      {R"({"n":01})", false},
      {R"({"n":-0.5E+2})", true},
      {"", false},
      {"<html>Bad gateway</html>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(read_claude_response(c.json).has_value(), c.reads);
  }
}

TEST(ResponseRecords, ClaudeValuesAndFirstTextBlock) {
  auto r = read_claude_response(
      R"({"content":[{"type":"tool_use"},{"type":"text"},{"type":"text","text":"later"}],"error":null})");
  ASSERT_TRUE(r);
  // The search stops at the first block whose type is "text", even if that block has no text, so
  // "later" is not reached. The pointer leads into r->content and is valid only as long as that
  // vector is unchanged.
  const ClaudeContentBlock* b = first_text_block(r->content);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b, &r->content[1]);
  EXPECT_FALSE(b->text);
  // A null for an optional key reads the same as a missing key.
  EXPECT_FALSE(r->error);

  auto e = read_claude_response(R"({"type":"error","error":{"type":"authentication_error","message":"bad key"}})");
  ASSERT_TRUE(e && e->error);
  EXPECT_EQ(e->error->message, "bad key");
  EXPECT_TRUE(e->content.empty());

  // The type is compared case-sensitively, so "Text" reads without trouble but is not found as a
  // text block.
  auto none = read_claude_response(R"({"content":[{"type":"Text","text":"x"}]})");
  ASSERT_TRUE(none);
  EXPECT_EQ(first_text_block(none->content), nullptr);
  EXPECT_EQ(first_text_block(std::vector<ClaudeContentBlock>{}), nullptr);
}

TEST(ResponseRecords, GeminiAndOpenRouterShapes) {
  auto g = read_gemini_response(
      R"({"candidates":[{"content":{"parts":[{"inlineData":{}},{"text":"b"}],"role":"model"},"finishReason":"STOP"}]})");
  ASSERT_TRUE(g && g->candidates);
  ASSERT_EQ(g->candidates->front().content.parts.size(), 2u);
  // A part of another kind is kept with an empty text, so the parts after it hold their positions.
  EXPECT_FALSE(g->candidates->front().content.parts[0].text);
  EXPECT_EQ(*g->candidates->front().content.parts[1].text, "b");
  EXPECT_FALSE(read_gemini_response(R"({"candidates":[{"content":{"role":"model"}}]})"));   // no parts
  EXPECT_FALSE(read_gemini_response(R"({"candidates":[{"finishReason":"SAFETY"}]})"));       // no content
  auto ge = read_gemini_response(R"({"error":{"code":400,"message":"API key not valid","status":"X"}})");
  ASSERT_TRUE(ge && ge->error);
  EXPECT_EQ(ge->error->message, "API key not valid");

  auto o = read_or_stream_event(R"({"choices":[{"delta":{"content":null}},{"delta":{"content":""}},{}]})");
  ASSERT_TRUE(o && o->choices);
  ASSERT_EQ(o->choices->size(), 3u);
  // Three states stay apart here: null content gives an empty optional, "" gives an optional
  // holding an empty string, and {} gives no delta at all.
  EXPECT_FALSE((*o->choices)[0].delta->content);
  EXPECT_EQ(*(*o->choices)[1].delta->content, "");
  EXPECT_FALSE((*o->choices)[2].delta);
  auto empty = read_or_stream_event(R"({"choices":[]})");
  // An empty choices array is present but has no elements, so calling front() after checking just
  // the optional would be undefined.
  ASSERT_TRUE(empty && empty->choices);
  EXPECT_TRUE(empty->choices->empty());

  auto w = read_or_response(R"({"choices":[{"message":{"role":"assistant","content":"\n\nhi"}}]})");
  ASSERT_TRUE(w && w->choices);
  EXPECT_EQ(*w->choices->front().message->content, "\n\nhi");
  // The rule against repeated known keys also holds inside nested objects.
  EXPECT_FALSE(read_or_response(R"({"choices":[{"message":{"content":"a","content":"b"}}]})"));

  auto cs = read_claude_stream_event(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi"}})");
  ASSERT_TRUE(cs && cs->delta && cs->delta->text);
  EXPECT_EQ(*cs->delta->text, "Hi");
}

TEST(ResponseRecords, TextAfterANulByteIsTrailing) {
  using namespace std::string_literals;
  // The s suffix keeps the full length. Without it the literal would end at its leading null byte
  // and the tail would be empty, so nothing would be tested.
  const std::string tail = "\0{\"error\":{\"message\":\"x\"}}"s;
  // The same text without the tail reads, which shows that the refusals below come from the tail.
  EXPECT_TRUE(read_claude_response(R"({"content":[]})"));
  EXPECT_FALSE(read_claude_response(R"({"content":[]})" + tail));
  EXPECT_FALSE(read_gemini_response(R"({"candidates":[]})" + tail));
  EXPECT_FALSE(read_or_response(R"({"choices":[]})" + tail));
  EXPECT_FALSE(read_claude_stream_event(R"({"type":"ping"})" + tail));
  EXPECT_FALSE(read_or_stream_event(R"({"choices":[]})" + tail));
  EXPECT_FALSE(read_claude_response("\0"s));
  // Here the null byte stands inside the array, where it is neither white space nor a value.
  EXPECT_FALSE(read_claude_response("{\"content\":[\0]}"s));
}

TEST(ResponseRecords, DeepNestingIsRefusedNotCrashing) {
  // The brackets are balanced and sit under an unknown key, so the depth alone causes the refusal,
  // and it happens while skipping. 100 levels must still read, which puts the limit somewhere
  // between the two sizes.
  std::string deep = "{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_FALSE(read_claude_response(deep));
  std::string ok = "{\"x\":" + std::string(100, '[') + std::string(100, ']') + "}";
  EXPECT_TRUE(read_claude_response(ok));
}

}  // namespace
}  // namespace zelu
