/*
 * Checks how a note is classified over HTTP: the prompt built from question and answer, the
 * request body, the record read from the reply, and the error text for several kinds of bad reply.
 * A test queues replies on a local server, calls classify_note, and then compares the result and
 * the recorded requests with exact strings. Replies have to be queued before the call that uses
 * them, and they are handed out in the order queued.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "commands/classify/classify.h"
#include "notebook_fixture.h"

namespace zelu::notebook {
namespace {

using nlohmann::json;
using zelu::mock::Reply;

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

Reply claude_says(const std::string& text) {
  return Reply::json(200, json{{"content", json::array({json{{"type", "text"}, {"text", text}}})}}.dump());
}

TEST(Classify, InstructionsAndUserText) {
  // Size and newline count pin the instruction text, so an edit to it has to update both numbers.
  EXPECT_EQ(kClassificationInstructions.size(), 753u);
  EXPECT_EQ(std::count(kClassificationInstructions.begin(), kClassificationInstructions.end(), '\n'), 13);
  EXPECT_EQ(classification_user_text("Why?", ""), "Question: Why?");
  // An empty answer drops the preview, but a single space counts as an answer and is sent as it
  // stands.
  EXPECT_EQ(classification_user_text("Q", " "), "Question: Q\n\nAnswer preview (first 500 chars):  ");
  EXPECT_EQ(classification_user_text("Q", repeat("a", 500)),
            "Question: Q\n\nAnswer preview (first 500 chars): " + repeat("a", 500));
  // The cut is at 500: 500 letters pass whole, and the 501st is dropped.
  EXPECT_EQ(classification_user_text("Q", repeat("a", 501)),
            "Question: Q\n\nAnswer preview (first 500 chars): " + repeat("a", 500));
  // The limit counts characters, not bytes. A euro sign takes three bytes, so a cut at 500 bytes
  // would end inside the 167th sign.
  const std::string wide = repeat("\xE2\x82\xAC", 500);  // 1,500 bytes
  EXPECT_EQ(classification_user_text("Q", wide), "Question: Q\n\nAnswer preview (first 500 chars): " + wide);
}

TEST(Classify, AnswersTheClassificationAndSendsTheImageFirst) {
  testing::ServicesOnMock services;
  // The fence around the JSON is stripped and the extra confidence field is dropped. The second
  // reply lists subject last, yet both encoded records below put it first, so the output order
  // does not follow the reply.
  services.server.push(claude_says(
      "```json\n{\"subject\":null,\"title\":\"Mitosis: phases\",\"tags\":[\"cell-division\"],\"format\":\"other\","
      "\"confidence\":0.5}\n```"));
  services.server.push(claude_says("{\"title\":\"T\",\"tags\":[],\"format\":\"steps\",\"subject\":\"Biology\"}"));
  auto with_image = classify_note("key", " iVBOR ", "Q", "");
  ASSERT_TRUE(with_image.ok()) << with_image.error();
  EXPECT_EQ(encode_classification(with_image.value()),
            R"({"subject":null,"title":"Mitosis: phases","tags":["cell-division"],"format":"other"})");
  // An image of spaces alone counts as no image, so this request carries a single text block. The
  // image in the first call keeps its outer spaces in the request body.
  auto blank_image = classify_note("", "   ", "Q", "A");
  ASSERT_TRUE(blank_image.ok()) << blank_image.error();
  EXPECT_EQ(encode_classification(blank_image.value()),
            R"({"subject":"Biology","title":"T","tags":[],"format":"steps"})");

  auto seen = services.server.requests();
  ASSERT_EQ(seen.size(), 2u);
  // dump() quotes and escapes the instructions as they appear inside the body. The bodies are
  // compared byte for byte, so a change in field order fails the test as much as a change in
  // value.
  const std::string system = json(std::string(kClassificationInstructions)).dump();
  EXPECT_EQ(seen[0].path, "/v1/messages");
  EXPECT_EQ(seen[0].header("x-api-key"), "key");
  EXPECT_EQ(seen[0].body,
            R"({"model":"claude-3-5-haiku-latest","max_tokens":300,"system":)" + system +
                R"(,"messages":[{"role":"user","content":[{"type":"image","source":{"type":"base64","media_type":"image/png","data":" iVBOR "}},{"type":"text","text":"Question: Q"}]}]})");
  // An empty key still goes out, as an empty header value.
  EXPECT_EQ(seen[1].header("x-api-key"), "");
  EXPECT_EQ(seen[1].body,
            R"({"model":"claude-3-5-haiku-latest","max_tokens":300,"system":)" + system +
                R"(,"messages":[{"role":"user","content":[{"type":"text","text":"Question: Q\n\nAnswer preview (first 500 chars): A"}]}]})");
}

TEST(Classify, EachFailureHasItsText) {
  // Columns count from 1 in the text left after the fence is removed. In the bullets case the
  // closing brace is character 32, where tags is found missing; in the trailing case the object
  // ends at 36, a space follows, and the H is 38. An error object wins over usable content, and a
  // later text block does not make up for an earlier one without text. The uppercase JSON tag is
  // not removed with the backticks, so parsing stops at its first letter.
  struct Case {
    Reply reply;
    std::string error;
  } cases[] = {
      {Reply::json(401, R"({"type":"error","error":{"type":"authentication_error","message":"bad key"}})"),
       "Classification API error: bad key"},
      {Reply::json(200, R"({"content":[{"type":"text","text":"{}"}],"error":{"message":"both"}})"),
       "Classification API error: both"},
      {Reply::text(500, "<html>oops</html>", "text/html"), "Classification parse failed: error decoding response body"},
      {Reply::json(200, R"({"content":[]})"), "No text in classification response"},
      {Reply::json(200, R"({"id":"x"})"), "No text in classification response"},
      {Reply::json(200, R"({"content":[{"type":"tool_use"},{"type":"text"},{"type":"text","text":"{}"}]})"),
       "No text in classification response"},
      {claude_says("{\"title\":\"T\",\"format\":\"bullets\"}"),
       "Failed to parse classification JSON: missing field `tags` at line 1 column 32\nRaw: "
       "{\"title\":\"T\",\"format\":\"bullets\"}"},
      {claude_says("```JSON\n{\"title\":\"T\",\"tags\":[],\"format\":\"b\"}\n```"),
       "Failed to parse classification JSON: expected value at line 1 column 1\nRaw: JSON\n"
       "{\"title\":\"T\",\"tags\":[],\"format\":\"b\"}"},
      {claude_says("{\"title\":\"T\",\"tags\":[],\"format\":\"b\"} Hope this helps!"),
       "Failed to parse classification JSON: trailing characters at line 1 column 38\nRaw: "
       "{\"title\":\"T\",\"tags\":[],\"format\":\"b\"} Hope this helps!"},
      {claude_says("{\"title\":\"T\",\"title\":\"U\",\"tags\":[],\"format\":\"b\"}"),
       "Failed to parse classification JSON: duplicate field `title` at line 1 column 20\nRaw: "
       "{\"title\":\"T\",\"title\":\"U\",\"tags\":[],\"format\":\"b\"}"},
  };
  for (auto& c : cases) {
    // A fresh server for each case keeps replies and requests of one case out of the next.
    testing::ServicesOnMock services;
    services.server.push(c.reply);
    auto r = classify_note("key", "", "Q", "A");
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  testing::ServicesOnMock services;
  auto bad_key = classify_note("key\nX-Other: 1", "", "Q", "A");
  ASSERT_FALSE(bad_key.ok());
  // The line break makes the key unusable as a header value, so the call fails before anything
  // reaches the server. Only the prefix is compared: rfind from position 0 matches at the start or
  // not at all.
  EXPECT_EQ(bad_key.error().rfind("Classification request failed: ", 0), 0u) << bad_key.error();
  EXPECT_TRUE(services.server.requests().empty());
}

}  // namespace
}  // namespace zelu::notebook
