/*
 * Tests two commands that send notes to a language model: one stores a list of related notes on a
 * note, the other answers a question from the notebook. The usual path is to insert rows, queue a
 * reply, call the command through run() or ask(), and compare the request text, the stored list
 * and the emitted events. Finding related notes reads the database, asks the service and writes
 * the result in separate steps, so some tests use a slow reply to act in between. The question
 * command hands back the text of the reply.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

#include "commands/find_related/find_related.h"
#include "commands/query_notes/query_notes.h"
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

// The id and usage fields are extras that the commands have to ignore.
Reply claude_says(const std::string& text) {
  return Reply::json(200, json{{"id", "msg_1"},
                               {"content", json::array({json{{"type", "text"}, {"text", text}}})},
                               {"usage", json{{"input_tokens", 3}}}}
                              .dump());
}

// The user text of the one request the server saw.
std::string sent_user_text(const zelu::mock::RecordedRequest& r) {
  // Fits Claude requests, where the user message comes first and its content is a plain string.
  // The other services are checked on their own bodies.
  auto body = json::parse(r.body);
  return body["messages"][0]["content"].get<std::string>();
}

class FindRelated : public ::testing::Test {
protected:
  // The model name goes in as a callable that reads gemini_model when it is called, so a test can
  // change the field before run().
  Status run(const std::string& id, Service provider = Service::claude, const std::string& key = "ck") {
    return find_related_notes(db.access(), events, [this] { return gemini_model; }, id, key, provider);
  }
  testing::NotesFile db;
  testing::RecordingSink events;
  testing::ServicesOnMock services;
  std::string gemini_model = "gemini-1.5-flash";
};

TEST_F(FindRelated, AloneStoresAnEmptyListWithoutAsking) {
  db.add("only", 1, "T", nullptr, "x", nullptr);
  // With no other note there is nothing to compare, so the empty key does not matter and no reply
  // is queued. The empty list is still stored, which sets this note apart from one whose
  // related_notes is NULL.
  ASSERT_TRUE(run("only", Service::claude, "").ok());
  EXPECT_EQ(db.related("only"), "[]");
  EXPECT_EQ(events.taken(), std::vector<std::string>{"reload-notes null"});
  EXPECT_TRUE(services.server.requests().empty());
}

TEST_F(FindRelated, UnknownNoteFailsAndTouchesNothing) {
  db.add("a", 1, "T", nullptr, "x", nullptr);
  auto r = run("missing");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Current note not found: Query returned no rows");
  // A current note that exists but cannot be read fails with the same prefix as a missing one. The
  // index in the message is the position in the command's own column list: title at 1, text at 3.
  db.exec("INSERT INTO notes (id, type, created_at, title) VALUES ('blob', 'text', 2, x'00ff')");
  EXPECT_EQ(run("blob").error(), "Current note not found: Invalid column type Blob at index: 1, name: title");
  // The cast gives the value the type text without checking its bytes. C3 opens a two-byte
  // character and 28 cannot continue it, so reading fails on the encoding instead of the column
  // type.
  db.exec("INSERT INTO notes (id, type, created_at, text) VALUES ('bytes', 'text', 3, CAST(x'c328' AS TEXT))");
  EXPECT_EQ(run("bytes").error(),
            "Current note not found: Conversion error from type Text at index: 3, invalid utf-8 sequence");
  EXPECT_TRUE(events.taken().empty());
  EXPECT_TRUE(services.server.requests().empty());
}

TEST_F(FindRelated, UnreadableCandidatesAreLeftOut) {
  db.add("cur", 9, "T", nullptr, "x", nullptr);
  // A blob in tags and a NULL id each make a candidate unreadable. Such rows are skipped without
  // an error, unlike an unreadable current note. Both candidates drop out here, so the result
  // equals that of a note that is alone.
  db.exec("INSERT INTO notes (id, type, created_at, tags) VALUES ('bad', 'text', 8, x'3735')");
  db.exec("INSERT INTO notes (id, type, created_at, text) VALUES (NULL, 'text', 7, 'no id')");
  ASSERT_TRUE(run("cur").ok());
  EXPECT_EQ(db.related("cur"), "[]");
  EXPECT_TRUE(services.server.requests().empty());
  db.add("good", 1, "G", nullptr, "y", nullptr);
  services.server.push(claude_says("[]"));
  // One readable candidate is enough to bring the request back, and the two skipped rows leave no
  // trace in its text.
  ASSERT_TRUE(run("cur").ok());
  auto seen = services.server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(sent_user_text(seen[0]),
            "New Note:\nID: cur\nTitle: T\nTags: \nContent: x\n\nExisting Notes:\nID: good\nTitle: G\nTags: "
            "\nContent: y\n---\n");
}

TEST_F(FindRelated, SendsTheFiftyNewestWithCutContentAndStoresTheCleanedList) {
  // The accented letter takes two bytes, so these are 251 characters in 502 bytes. That tells a
  // cut by characters from a cut by bytes.
  const std::string e251 = repeat("\xC3\xA9", 251);
  db.add("cur", 1000, nullptr, "[\"bio\"]", repeat("long ", 100).c_str(), nullptr);
  for (int i = 1; i <= 60; ++i) {
    std::string id = "n" + std::to_string(i);
    std::string text = "text " + std::to_string(i);
    const char* t = text.c_str();
    const char* answer = nullptr;
    // Three candidates get special content. Note 60 is one character over the limit of 250, note
    // 59 has no text and falls back to its answer, and note 58 has an empty text, which is not
    // NULL and therefore does not fall back.
    if (i == 60) t = e251.c_str();
    if (i == 59) t = nullptr, answer = "the answer";
    if (i == 58) t = "", answer = "unused answer";
    db.add(id, i, ("Title " + std::to_string(i)).c_str(), nullptr, t, answer);
  }
  // The reply mixes the accepted shapes: an object with an extra field and a pair read as id, then
  // reason. Ids are not matched against the notes that were sent, so both an unknown id and the
  // current note itself stay in the stored list.
  services.server.push(claude_says(
      "```json\n[{\"id\":\"n60\",\"reason\":\"Both cover \\\"cells\\\" \xE2\x80\x94 caf\xC3\xA9.\",\"score\":1},"
      "[\"cur\",\"itself\"],{\"id\":\"nobody\",\"reason\":\"r\"}]\n```"));
  auto r = run("cur");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(db.related("cur"),
            "[{\"id\":\"n60\",\"reason\":\"Both cover \\\"cells\\\" \xE2\x80\x94 caf\xC3\xA9.\"},"
            "{\"id\":\"cur\",\"reason\":\"itself\"},{\"id\":\"nobody\",\"reason\":\"r\"}]");
  EXPECT_EQ(events.taken(), std::vector<std::string>{"reload-notes null"});

  auto seen = services.server.requests();
  ASSERT_EQ(seen.size(), 1u);
  // The current note's text has 500 characters and goes out whole, while candidates are cut at
  // 250. Its NULL title becomes an empty one.
  std::string expected = "New Note:\nID: cur\nTitle: \nTags: [\"bio\"]\nContent: " + repeat("long ", 100) +
                         "\n\nExisting Notes:\n";
  // Counts down from 60 to 11, which gives the fifty newest in order of created_at; notes 10 to 1
  // are left out.
  for (int i = 60; i > 10; --i) {
    std::string content = "text " + std::to_string(i);
    if (i == 60) content = repeat("\xC3\xA9", 250);
    if (i == 59) content = "the answer";
    if (i == 58) content = "";
    expected += "ID: n" + std::to_string(i) + "\nTitle: Title " + std::to_string(i) + "\nTags: \nContent: " +
                content + "\n---\n";
  }
  EXPECT_EQ(sent_user_text(seen[0]), expected);
  auto body = json::parse(seen[0].body);
  EXPECT_EQ(body["system"], std::string(kRelatedNotesInstructions));
  // Compares the raw start of the body, because parsed JSON would not show the order of the
  // fields.
  EXPECT_EQ(seen[0].body.rfind(R"({"model":"claude-3-5-haiku-latest","max_tokens":800,"system":)", 0), 0u);
  EXPECT_EQ(kRelatedNotesInstructions.size(), 757u);
}

TEST_F(FindRelated, AFailureLeavesTheStoredListAlone) {
  const char* old = "[{\"id\":\"old\",\"reason\":\"kept\"}]";
  db.add("cur", 2, "T", nullptr, "x", nullptr);
  db.add("other", 1, "U", nullptr, "y", nullptr);
  db.exec(std::string("UPDATE notes SET related_notes = '") + old + "' WHERE id = 'cur'");
  // The columns count from 1 in the text without its fence. In the first reply the 5 is character
  // 8; in the second the object closes at 11, where reason is found missing; in the third the list
  // ends at 2, a space follows, and the T is 4.
  struct Case {
    Reply reply;
    std::string error;
  } cases[] = {
      {claude_says("[{\"id\":5,\"reason\":\"r\"}]"),
       "Failed to parse related notes JSON: invalid type: integer `5`, expected a string at line 1 column 8. Raw: "
       "[{\"id\":5,\"reason\":\"r\"}]"},
      {claude_says("```json\n[{\"id\":\"a\"}]\n```"),
       "Failed to parse related notes JSON: missing field `reason` at line 1 column 11. Raw: [{\"id\":\"a\"}]"},
      {claude_says("[] That is all."),
       "Failed to parse related notes JSON: trailing characters at line 1 column 4. Raw: [] That is all."},
      {Reply::json(401, R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})"),
       "Claude API error: invalid x-api-key"},
      {Reply::json(200, R"({"content":[{"type":"text"},{"type":"text","text":"[]"}]})"), "No text in Claude response"},
  };
  for (auto& c : cases) {
    services.server.push(c.reply);
    auto r = run("cur");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    // Checked after each failure, so one bad reply cannot hide behind the next. The old list
    // survives because the write comes after the reply has been parsed.
    EXPECT_EQ(db.related("cur"), old);
  }
  EXPECT_TRUE(events.taken().empty());
}

// Interrupts the query of the candidate notes (and nothing else) as soon as it runs.
int interrupt_candidates(void* ctx) {
  sqlite3* db = static_cast<sqlite3*>(ctx);
  for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s)) {
    if (sqlite3_stmt_busy(s) && std::strstr(sqlite3_sql(s), "id != ?1")) return 1;
  }
  return 0;
}

TEST_F(FindRelated, ABrokenCandidateReadIsNoEmptyList) {
  db.add("cur", 2, "T", nullptr, "x", nullptr);
  db.add("other", 1, "U", nullptr, "y", nullptr);
  db.exec("UPDATE notes SET related_notes = '[{\"id\":\"other\",\"reason\":\"r\"}]' WHERE id = 'cur'");
  // A period of 1 calls the handler as often as SQLite allows, so even a query over two rows is
  // caught. The handler is removed before related() runs further statements.
  sqlite3_progress_handler(db.raw(), 1, interrupt_candidates, db.raw());
  auto r = run("cur");
  sqlite3_progress_handler(db.raw(), 0, nullptr, nullptr);
  ASSERT_FALSE(r.ok());
  // A row that cannot be read is skipped, but a query that breaks off is an error. Treated as the
  // end of the rows, it would look like a notebook without candidates and replace the stored list
  // with an empty one.
  EXPECT_EQ(r.error(), "interrupted");
  EXPECT_EQ(db.related("cur"), "[{\"id\":\"other\",\"reason\":\"r\"}]");
  EXPECT_TRUE(events.taken().empty());
  EXPECT_TRUE(services.server.requests().empty());
}

TEST_F(FindRelated, TheDatabaseStaysFreeWhileTheServiceThinks) {
  db.add("cur", 2, "T", nullptr, "x", nullptr);
  db.add("other", 1, "U", nullptr, "y", nullptr);
  Reply slow = claude_says("[]");
  slow.head_delay = std::chrono::seconds(3);
  services.server.push(slow);
  Status result = Status::err("not run");
  // Atomic because it is read while the worker still runs. result is a plain object and is read
  // only after join().
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    result = run("cur");
    finished = true;
  });
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits until the server has seen the request, which shows that the command is past its reads.
  // The ten seconds keep a command that never asks from hanging the test.
  while (services.server.requests().empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(services.server.requests().size(), 1u);
  // Another command gets the connection while the request is still open.
  {
    // If the command kept the lock during the request, this would block until the reply was
    // handled and finished would be true. The guard ends with the block, because related() and the
    // worker's write need the lock next.
    auto guard = db.notebook().lock();
    EXPECT_FALSE(finished.load());
  }
  // Nothing is written ahead of the reply, not even an empty list.
  EXPECT_EQ(db.related("cur"), "NULL");
  worker.join();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(db.related("cur"), "[]");
}

TEST_F(FindRelated, ANoteDeletedDuringTheRequestIsNotBroughtBack) {
  db.add("cur", 2, "T", nullptr, "x", nullptr);
  db.add("other", 1, "U", nullptr, "y", nullptr);
  Reply slow = claude_says("[{\"id\":\"other\",\"reason\":\"r\"}]");
  slow.head_delay = std::chrono::seconds(2);
  services.server.push(slow);
  Status result = Status::err("not run");
  std::thread worker([&] { result = run("cur"); });
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The delete below must come after the command has read the note. Any earlier, and the run would
  // fail with "Current note not found" instead of reaching the write.
  while (services.server.requests().empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  db.exec("DELETE FROM notes WHERE id = 'cur'");
  worker.join();
  // Writing to a deleted note changes no row and is no error: the run succeeds and the event is
  // still emitted. An insert in place of an update would bring the note back.
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(db.related("cur"), "<no row>");
  EXPECT_EQ(db.related("other"), "NULL");
  EXPECT_EQ(events.taken(), std::vector<std::string>{"reload-notes null"});
}

TEST_F(FindRelated, GeminiAndOpenRouterUseTheirModels) {
  db.add("cur", 2, "T", nullptr, "x", nullptr);
  db.add("other", 1, "U", nullptr, "y", nullptr);
  // The name already starts with "models/", and the path below has that part once, so the prefix
  // is not doubled.
  gemini_model = "models/gemini-1.5-pro";
  services.server.push(Reply::json(200, R"({"candidates":[{"content":{"parts":[{"text":"[]"}]}}]})"));
  ASSERT_TRUE(run("cur", Service::gemini, "gk").ok());
  services.server.push(Reply::json(200, R"({"choices":[{"message":{"content":"[[\"other\",\"why\"]]"}}]})"));
  ASSERT_TRUE(run("cur", Service::openrouter, "ok").ok());
  // The second run replaced the empty list stored by the first.
  EXPECT_EQ(db.related("cur"), "[{\"id\":\"other\",\"reason\":\"why\"}]");
  auto seen = services.server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/v1beta/models/gemini-1.5-pro:generateContent");
  // The key travels in a different place for each service: in the query string for Gemini, as a
  // bearer token for OpenRouter.
  EXPECT_EQ(seen[0].query, "key=gk");
  EXPECT_EQ(seen[0].body.rfind(R"({"contents":[{"role":"user","parts":[{"text":"New Note:\n)", 0), 0u) << seen[0].body;
  EXPECT_NE(seen[0].body.find(R"(,"systemInstruction":{"parts":[{"text":"You are an AI assistant)"), std::string::npos);
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer ok");
  // This body has its fields in alphabetical order, max_tokens, messages, model, unlike the Claude
  // body, which starts with the model.
  EXPECT_EQ(seen[1].body.rfind(R"({"max_tokens":800,"messages":[{"content":"You are an AI)", 0), 0u) << seen[1].body;
  EXPECT_NE(seen[1].body.find(R"("model":"openai/gpt-4o-mini"})"), std::string::npos);
  EXPECT_EQ(events.taken().size(), 2u);
}

// Reuses the database, server and model name of FindRelated. The question command takes no event
// sink.
class QueryNotes : public FindRelated {
protected:
  Result<std::string> ask(Service provider, const std::string& question) {
    return query_notes_kb(db.access(), [this] { return gemini_model; }, provider, "key", question);
  }
};

TEST_F(QueryNotes, AnEmptyNotebookIsStillAsked) {
  const std::string answer = "Nothing found.\n{\"__sources__\": []}  \n";
  services.server.push(claude_says(answer));
  // The spaces around the question, the line with the sources and the trailing whitespace of the
  // answer all pass through unchanged. An empty notebook is described by a fixed line and does not
  // stop the request.
  auto r = ask(Service::claude, " What is ATP? ");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), answer);
  auto seen = services.server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(sent_user_text(seen[0]),
            "User's Question:  What is ATP? \n\nUser's Saved Notes Database:\n(No notes saved yet.)\n");
  EXPECT_EQ(seen[0].body.rfind(R"({"model":"claude-3-5-haiku-latest","max_tokens":1500,"system":)", 0), 0u);
  EXPECT_EQ(kQueryNotesInstructions.size(), 1081u);
  EXPECT_TRUE(events.taken().empty());
}

TEST_F(QueryNotes, SummariesCutAtThreeHundredCharacters) {
  // Covers the summary rules. Note a loses its 301st character; b has exactly 300 characters in
  // 600 bytes and stays whole; c has no text and uses its answer; d has an empty text and stays
  // empty. The next two rows, one with a NULL id and one with a blob as text, are left out.
  db.add("a", 1, "Cells", "[\"bio\"]", repeat("x", 301).c_str(), nullptr, "Biology");
  db.add("b", 2, nullptr, nullptr, repeat("\xC3\xA9", 300).c_str(), nullptr);
  db.add("c", 3, nullptr, nullptr, nullptr, "from the answer");
  db.add("d", 4, nullptr, nullptr, "", "unused");
  db.exec("INSERT INTO notes (id, type, created_at, text) VALUES (NULL, 'text', 5, 'no id')");
  db.exec("INSERT INTO notes (id, type, created_at, text) VALUES ('e', 'text', 6, x'3432')");
  services.server.push(Reply::json(200, R"({"candidates":[{"content":{"parts":[{"text":"ok"}]}}]})"));
  auto r = ask(Service::gemini, "Q");
  ASSERT_TRUE(r.ok()) << r.error();
  auto seen = services.server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/v1beta/models/gemini-1.5-flash:generateContent");
  auto body = json::parse(seen[0].body);
  // The notes appear oldest first, and here all readable ones are listed. NULL columns become
  // empty values after their labels, so a note's entry keeps the same lines.
  EXPECT_EQ(body["contents"][0]["parts"][0]["text"],
            "User's Question: Q\n\nUser's Saved Notes Database:\n"
            "ID: a\nTitle: Cells\nSubject: Biology\nTags: [\"bio\"]\nContent Summary: " + repeat("x", 300) + "\n---\n"
            "ID: b\nTitle: \nSubject: \nTags: \nContent Summary: " + repeat("\xC3\xA9", 300) + "\n---\n"
            "ID: c\nTitle: \nSubject: \nTags: \nContent Summary: from the answer\n---\n"
            "ID: d\nTitle: \nSubject: \nTags: \nContent Summary: \n---\n");
  EXPECT_EQ(body["systemInstruction"]["parts"][0]["text"], std::string(kQueryNotesInstructions));
}

TEST_F(QueryNotes, ProviderFailuresKeepTheirTexts) {
  services.server.push(Reply::json(402, R"({"error":{"message":"Insufficient credits","code":402}})"));
  EXPECT_EQ(ask(Service::openrouter, "Q").error(), "OpenRouter API error: Insufficient credits");
  // An error object without a message is not reported as an API error; the null content then
  // decides the text.
  services.server.push(Reply::json(200, R"({"choices":[{"message":{"content":null}}],"error":{"code":1}})"));
  EXPECT_EQ(ask(Service::openrouter, "Q").error(), "No text in OpenRouter response");
  services.server.push(Reply::json(200, R"({"candidates":[{"content":{"parts":[]}}]})"));
  EXPECT_EQ(ask(Service::gemini, "Q").error(), "No text in Gemini response");
  // An empty parts list is a reply without text, but a candidate that lacks content altogether
  // fails to decode.
  services.server.push(Reply::json(200, R"({"candidates":[{}]})"));
  EXPECT_EQ(ask(Service::gemini, "Q").error(), "Gemini parse failed: error decoding response body");
  services.server.push(Reply::json(200, R"({"content":[]})"));
  EXPECT_EQ(ask(Service::claude, "Q").error(), "No text in Claude response");
  // An empty text is still a text, so the call succeeds with an empty answer, while an empty
  // content list is an error.
  services.server.push(Reply::json(200, R"({"content":[{"type":"text","text":""}]})"));
  EXPECT_EQ(ask(Service::claude, "Q").value(), "");
  auto seen = services.server.requests();
  // Six calls, six requests: a failed reply is not tried again.
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_NE(seen[0].body.find(R"("max_tokens":1500)"), std::string::npos);
  EXPECT_NE(seen[0].body.find(R"("model":"openai/gpt-4o-mini")"), std::string::npos);
}

}  // namespace
}  // namespace zelu::notebook
