/*
 * Runs notebook commands by name through the bridge, with JSON arguments in and JSON or an error
 * text out, so argument decoding and result encoding are tested together with the commands.
 * Service replies come from a local server, and the tests that read notes also plug a temporary
 * database into the bridge state. Replies have to be queued before the call that needs them. The
 * request counts show which calls were answered or refused without asking a service.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../bridge/bridge_fixture.h"
#include "notebook_fixture.h"

namespace zelu {
namespace {

using nlohmann::json;
using zelu::mock::Reply;

// Adds the local server to the bridge fixture. As a member it sets the service addresses before
// the test body runs and removes them after it.
class NotebookCommands : public testing::BridgeTest {
protected:
  notebook::testing::ServicesOnMock services;
};

TEST_F(NotebookCommands, SaveAssistantAnswersThroughTheDispatcher) {
  // A blank key gives an answer made locally, with the assistant message as its content. The count
  // of one request at the end of the test, after the second call, is what proves that this call
  // sent none.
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
  // The history entry and the hints are arrays here, read by position instead of by field name:
  // role, then content for the entry. An argument value such as this provider does not make the
  // call fail.
  Answer asked = call("analyze_save_intent",
                      json{{"history", json::array({json::array({"user", "A"})})},
                           {"userMessage", "save"},
                           {"existingSubjects", json::array({"Bio"})},
                           {"saveHints", json::array({json::array({"Bio"}), false, nullptr})},
                           {"claudeKey", "k"},
                           {"provider", "anything"}});
  ASSERT_TRUE(asked.ok) << asked.json;
  // The extra field of the reply is dropped and the fields it lacks come out as null, so the
  // caller sees the same eight keys as in the local answer.
  EXPECT_EQ(asked.json,
            R"({"action":"save","title":null,"subject":null,"tags":null,"content":null,"scope":null,"question":null,"options":null})");
  ASSERT_EQ(services.server.requests().size(), 1u);
}

TEST_F(NotebookCommands, SaveAssistantArgumentsAreCheckedInOrder) {
  // The first case lacks both history and userMessage, and the error names history, the one
  // checked first. An absent argument is reported as a missing required key, while one that is
  // present but malformed is reported by what is wrong inside it. The number 1 is not accepted as
  // a boolean, nor 5 as a string.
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
  // Argument errors end the call before a request is sent, so no replies were queued for these
  // cases.
  EXPECT_TRUE(services.server.requests().empty());
}

TEST_F(NotebookCommands, ClassifyAnswersItsRecordOrItsError) {
  services.server.push(Reply::json(
      200, R"({"content":[{"type":"text","text":"{\"subject\":\"Maths\",\"title\":\"T\",\"tags\":[\"a\"],\"format\":\"steps\"}"}]})"));
  Answer ok = call("classify_note", json{{"apiKey", "k"}, {"imageB64", ""}, {"question", "Q"}, {"answerText", ""}});
  ASSERT_TRUE(ok.ok) << ok.json;
  EXPECT_EQ(ok.json, R"({"subject":"Maths","title":"T","tags":["a"],"format":"steps"})");
  services.server.push(Reply::json(401, R"({"error":{"message":"nope"}})"));
  // The error text is the one classify_note gives when called directly; the bridge adds nothing to
  // it.
  EXPECT_EQ(error_of(call("classify_note", json{{"apiKey", "k"}, {"imageB64", ""}, {"question", "Q"}, {"answerText", ""}})),
            "Classification API error: nope");
  // imageB64 has to be present even when there is no image; the calls above pass an empty string
  // for that. This call is refused early, so the request count stays at two.
  EXPECT_EQ(error_of(call("classify_note", json{{"apiKey", "k"}, {"question", "Q"}, {"answerText", ""}})),
            "invalid args `imageB64` for command `classify_note`: command classify_note missing required key imageB64");
  EXPECT_EQ(services.server.requests().size(), 2u);
}

class NotebookDbCommands : public NotebookCommands {
protected:
  // Members are built before the constructor body runs, so notes exists when its store is handed
  // to the state. The state gets a bare pointer, and the fixture stays the owner.
  NotebookDbCommands() { state.db = &notes.notebook(); }
  notebook::testing::NotesFile notes;
};

TEST_F(NotebookDbCommands, RelatedNotesAndQuestionsRunWithTheDatabase) {
  notes.add("cur", 2, "Cells", nullptr, "Mitosis", nullptr);
  notes.add("old", 1, "Meiosis", nullptr, "Division", nullptr);
  services.server.push(Reply::json(200, R"({"content":[{"type":"text","text":"[{\"id\":\"old\",\"reason\":\"Both divide.\"}]"}]})"));
  Answer related = call("find_related_notes", json{{"noteId", "cur"}, {"apiKey", "k"}, {"provider", "claude"}});
  ASSERT_TRUE(related.ok) << related.json;
  // The command itself answers null. The list goes into the database, and the reload-notes event
  // announces the change.
  EXPECT_EQ(related.json, "null");
  EXPECT_EQ(notes.related("cur"), R"([{"id":"old","reason":"Both divide."}])");
  ASSERT_EQ(events.events().size(), 1u);
  EXPECT_EQ(events.events()[0].first, "reload-notes");
  EXPECT_EQ(events.events()[0].second, "null");

  // Without a settings store the Gemini model is the default one.
  services.server.push(Reply::json(200, R"({"candidates":[{"content":{"parts":[{"text":"See **Cells**.\n{\"__sources__\": [\"cur\"]}"}]}}]})"));
  Answer answer = call("query_notes_kb", json{{"provider", "gemini"}, {"apiKey", "gk"}, {"question", "What?"}});
  ASSERT_TRUE(answer.ok) << answer.json;
  // The answer is a single JSON string, so it is parsed before the comparison. The line with the
  // sources stays part of the text.
  EXPECT_EQ(json::parse(answer.json), "See **Cells**.\n{\"__sources__\": [\"cur\"]}");
  auto seen = services.server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].path, "/v1beta/models/gemini-1.5-flash:generateContent");

  // The three calls from here on fail without a request, which the final count of two confirms:
  // the note does not exist, the provider name is matched with its case, and a required key is
  // absent.
  EXPECT_EQ(error_of(call("find_related_notes", json{{"noteId", "nope"}, {"apiKey", "k"}, {"provider", "claude"}})),
            "Current note not found: Query returned no rows");
  EXPECT_EQ(error_of(call("query_notes_kb", json{{"provider", "Claude"}, {"apiKey", "k"}, {"question", "Q"}})),
            "invalid args `provider` for command `query_notes_kb`: unknown variant `Claude`, expected one of "
            "`claude`, `gemini`, `openrouter`");
  EXPECT_EQ(error_of(call("find_related_notes", json{{"apiKey", "k"}, {"provider", "claude"}})),
            "invalid args `noteId` for command `find_related_notes`: command find_related_notes missing required key "
            "noteId");
  EXPECT_EQ(services.server.requests().size(), 2u);
}

}  // namespace
}  // namespace zelu
