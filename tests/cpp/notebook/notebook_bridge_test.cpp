#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../bridge/bridge_fixture.h"
#include "notebook_fixture.h"

namespace zelu {
namespace {

using nlohmann::json;
using zelu::mock::Reply;

class NotebookCommands : public testing::BridgeTest {
protected:
  notebook::testing::ServicesOnMock services;
};

TEST_F(NotebookCommands, SaveAssistantAnswersThroughTheDispatcher) {
  Answer local = call("analyze_save_intent",
                      json{{"history", json::array({json{{"role", "assistant"}, {"content", "B"}}})},
                           {"userMessage", "save"},
                           {"existingSubjects", json::array()},
                           {"saveHints", nullptr},
                           {"claudeKey", " "}});
  ASSERT_TRUE(local.ok) << local.json;
  EXPECT_EQ(local.json,
            R"({"action":"preview","title":"Saved Note","subject":null,"tags":[],"content":"B","scope":"last_answer","question":null,"options":null})");

  services.server.push(Reply::json(200, R"({"content":[{"type":"text","text":"{\"action\":\"save\",\"extra\":1}"}]})"));
  Answer asked = call("analyze_save_intent",
                      json{{"history", json::array({json::array({"user", "A"})})},
                           {"userMessage", "save"},
                           {"existingSubjects", json::array({"Bio"})},
                           {"saveHints", json::array({json::array({"Bio"}), false, nullptr})},
                           {"claudeKey", "k"},
                           {"provider", "anything"}});
  ASSERT_TRUE(asked.ok) << asked.json;
  EXPECT_EQ(asked.json,
            R"({"action":"save","title":null,"subject":null,"tags":null,"content":null,"scope":null,"question":null,"options":null})");
  ASSERT_EQ(services.server.requests().size(), 1u);
}

TEST_F(NotebookCommands, SaveAssistantArgumentsAreCheckedInOrder) {
  struct Case {
    json args;
    const char* error;
  } cases[] = {
      {json{{"existingSubjects", json::array()}}, "invalid args `history` for command `analyze_save_intent`: "
                                                  "command analyze_save_intent missing required key history"},
      {json{{"history", json::array({json{{"role", "user"}}})}, {"userMessage", "s"}, {"existingSubjects", json::array()}},
       "invalid args `history` for command `analyze_save_intent`: missing field `content`"},
      {json{{"history", json::array()}, {"existingSubjects", json::array()}},
       "invalid args `userMessage` for command `analyze_save_intent`: command analyze_save_intent missing required "
       "key userMessage"},
      {json{{"history", json::array()}, {"userMessage", "s"}, {"existingSubjects", json::array()},
            {"saveHints", json{{"mentioned_names", json::array()}, {"wants_verbatim", 1}}}},
       "invalid args `saveHints` for command `analyze_save_intent`: invalid type: integer `1`, expected a boolean"},
      {json{{"history", json::array()}, {"userMessage", "s"}, {"existingSubjects", json::array()},
            {"claudeKey", 5}},
       "invalid args `claudeKey` for command `analyze_save_intent`: invalid type: integer `5`, expected a string"},
  };
  for (auto& c : cases) EXPECT_EQ(error_of(call("analyze_save_intent", c.args)), c.error) << c.args.dump();
  EXPECT_TRUE(services.server.requests().empty());
}

TEST_F(NotebookCommands, ClassifyAnswersItsRecordOrItsError) {
  services.server.push(Reply::json(
      200, R"({"content":[{"type":"text","text":"{\"subject\":\"Maths\",\"title\":\"T\",\"tags\":[\"a\"],\"format\":\"steps\"}"}]})"));
  Answer ok = call("classify_note", json{{"apiKey", "k"}, {"imageB64", ""}, {"question", "Q"}, {"answerText", ""}});
  ASSERT_TRUE(ok.ok) << ok.json;
  EXPECT_EQ(ok.json, R"({"subject":"Maths","title":"T","tags":["a"],"format":"steps"})");
  services.server.push(Reply::json(401, R"({"error":{"message":"nope"}})"));
  EXPECT_EQ(error_of(call("classify_note", json{{"apiKey", "k"}, {"imageB64", ""}, {"question", "Q"}, {"answerText", ""}})),
            "Classification API error: nope");
  EXPECT_EQ(error_of(call("classify_note", json{{"apiKey", "k"}, {"question", "Q"}, {"answerText", ""}})),
            "invalid args `imageB64` for command `classify_note`: command classify_note missing required key imageB64");
  EXPECT_EQ(services.server.requests().size(), 2u);
}

}  // namespace
}  // namespace zelu
