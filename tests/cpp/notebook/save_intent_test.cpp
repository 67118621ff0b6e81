/*
 * Checks how a save request is turned into a decision, from the small pure steps up to whole runs.
 * The decoding, prompt, provider order and fence tests call one function each and compare its text
 * or error, so exact wording, key order and byte counts are part of what is kept. The later tests
 * queue replies on a local server, call analyze_save_intent once per server, and then compare both
 * the outcome and the requests that arrived. Replies are queued in the order in which the services
 * are expected to be asked, so a changed order shows up as a wrong path or a wrong outcome.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "commands/save_intent/save_intent.h"
#include "notebook_fixture.h"

namespace zelu::notebook {
namespace {

using nlohmann::json;
using zelu::mock::Reply;

// A record may come as an object with named fields or as an array with the fields in order, so
// ["assistant","b"] reads like an object with role and content. Unknown keys such as id and
// screenshot are ignored, an empty list is valid, and the whole argument has to be a list even for
// a single message.
TEST(SaveIntentRecords, ArgumentRecordsReadBothForms) {
  struct Case {
    const char* value;
    const char* error;  // empty: reads
  } history[] = {
      {R"([{"role":"user","content":"a","id":7,"screenshot":{"x":1}}])", ""},
      {R"([["assistant","b"]])", ""},
      {"[]", ""},
      {R"([{"role":"user"}])", "missing field `content`"},
      {R"(["just text"])", "invalid type: string \"just text\", expected struct SaveHistoryMessage"},
      {R"([["user"]])", "invalid length 1, expected struct SaveHistoryMessage with 2 elements"},
      {R"([{"role":5,"content":"a"}])", "invalid type: integer `5`, expected a string"},
      {R"({"role":"user","content":"a"})", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : history) {
    auto r = decode_save_history_list(json::parse(c.value));
    // An empty error string selects the success check. In the other branch a value that decodes by
    // mistake compares as "ok", which avoids asking a good result for its error.
    if (!*c.error) EXPECT_TRUE(r.ok()) << c.value << " -> " << r.error();
    else EXPECT_EQ(r.ok() ? "ok" : r.error(), c.error) << c.value;
  }
  // The object form may leave out last_saved_note_title, but the array form needs all three places
  // filled: [["GV"],true,null] reads while [["GV"],true] fails with length 2. Booleans are not
  // converted from "true" or 1.
  Case hints[] = {
      {R"({"mentioned_names":["GV"],"wants_verbatim":false})", ""},
      {R"([["GV"],true,null])", ""},
      {R"([["GV"],true])", "invalid length 2, expected struct SaveHints with 3 elements"},
      {R"({"mentioned_names":[],"wants_verbatim":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"mentioned_names":[],"wants_verbatim":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"wants_verbatim":false})", "missing field `mentioned_names`"},
  };
  for (const auto& c : hints) {
    auto r = decode_save_hints(json::parse(c.value));
    if (!*c.error) EXPECT_TRUE(r.ok()) << c.value << " -> " << r.error();
    else EXPECT_EQ(r.ok() ? "ok" : r.error(), c.error) << c.value;
  }
  // A left-out title has to read as no value rather than as an empty string, because
  // build_hint_text writes its context section even for an empty title.
  auto h = decode_save_hints(json::parse(R"({"mentioned_names":["a","b"],"wants_verbatim":true})"));
  ASSERT_TRUE(h.ok());
  EXPECT_FALSE(h.value().last_saved_note_title.has_value());
}

// Whatever form was read, writing gives the same eight keys in a fixed order, with null for absent
// ones and unknown keys such as confidence dropped. The array form needs exactly eight elements,
// so seven and nine both fail. The action is required but not checked against a list: "frobnicate"
// passes through. Trailing white space is accepted, any other trailing text is not.
TEST(SaveIntentRecords, DecisionReadsStrictlyAndWritesAllEightKeys) {
  struct Case {
    const char* text;
    const char* written;  // empty: fails
  } cases[] = {
      {R"({"action":"preview","title":"T"})",
       R"({"action":"preview","title":"T","subject":null,"tags":null,"content":null,"scope":null,"question":null,"options":null})"},
      {R"({"action":"ask","question":"Q?","options":["a","b"],"confidence":0.9,"extra":{"n":[1]}})",
       R"({"action":"ask","title":null,"subject":null,"tags":null,"content":null,"scope":null,"question":"Q?","options":["a","b"]})"},
      {R"({"action":"frobnicate","title":null,"tags":[]} )" "\n",
       R"({"action":"frobnicate","title":null,"subject":null,"tags":[],"content":null,"scope":null,"question":null,"options":null})"},
      {R"(["save","T","S",["t"],"C","last_answer",null,null])",
       R"({"action":"save","title":"T","subject":"S","tags":["t"],"content":"C","scope":"last_answer","question":null,"options":null})"},
      {R"({"title":"T"})", ""},
      {R"({"action":null})", ""},
      {R"({"action":"save","tags":"one"})", ""},
      {R"({"action":"save","content":"a","content":"b"})", ""},
      {R"(["save","T","S",["t"],"C","last_answer",null])", ""},
      {R"(["save","T","S",["t"],"C","last_answer",null,null,null])", ""},
      {R"({"action":"save"} x)", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto r = decode_save_intent_result(c.text);
    // The ASSERT stops the test before value() is asked of a failed result.
    if (*c.written) {
      ASSERT_TRUE(r.ok()) << c.text << " -> " << r.error();
      EXPECT_EQ(encode_save_intent_result(r.value()), c.written);
    } else {
      EXPECT_FALSE(r.ok()) << c.text;
    }
  }
  // The column is that of the last character read when the error is found. The second "content"
  // key takes columns 32 to 40, so the duplicate is reported at its closing quote.
  EXPECT_EQ(decode_save_intent_result(R"({"action":"save","content":"a","content":"b"})").error(),
            "duplicate field `content` at line 1 column 40");
  // A missing field is only certain once the object ends, hence column 13, the closing brace.
  EXPECT_EQ(decode_save_intent_result(R"({"title":"T"})").error(), "missing field `action` at line 1 column 13");
}

// The prompt is a fixed text of 3785 bytes with the subject list put into its third line. Any edit
// to the fixed text has to change the size here, and possibly the line count and the numbered
// lines below.
TEST(SaveIntentPrompt, HasItsFixedLinesAndTheSubjectList) {
  const std::string none = build_save_intent_prompt({});
  const std::string kNone = "None yet - feel free to create a new one if the user specifies a name.";
  EXPECT_EQ(none.size(), 3785 + kNone.size());
  EXPECT_EQ(std::count(none.begin(), none.end(), '\n'), 62);
  EXPECT_EQ(none.back(), '\n');
  EXPECT_EQ(none.find('\r'), std::string::npos);
  auto line = [](const std::string& text, int n) {
    std::size_t start = 0;
    for (int i = 1; i < n; ++i) start = text.find('\n', start) + 1;
    return text.substr(start, text.find('\n', start) - start);
  };
  EXPECT_EQ(line(none, 3), "Existing subject folders: " + kNone);
  EXPECT_EQ(line(none, 7), "action: \"preview\"");
  EXPECT_EQ(line(none, 29), "   - \"add this note name GV\" means folder/subject = GV, save last AI answer");
  EXPECT_EQ(line(none, 62), "Append: {\"action\":\"append\",\"content\":\"Text to append...\",\"scope\":\"last_answer\"}");
  // Where char is signed, bytes from 0x80 up are negative and would pass the comparison, so the
  // cast is what makes the ASCII check work.
  EXPECT_TRUE(std::all_of(none.begin(), none.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));

  // Names keep the order given and are joined with a comma and a space, without quoting or
  // filtering. An empty name therefore leaves two separators side by side, as in "a,b, , c".
  EXPECT_EQ(line(build_save_intent_prompt({"Biology"}), 3), "Existing subject folders: Biology");
  EXPECT_EQ(line(build_save_intent_prompt({"GV", "Biology"}), 3), "Existing subject folders: GV, Biology");
  EXPECT_EQ(line(build_save_intent_prompt({"Biology", "GV"}), 3), "Existing subject folders: Biology, GV");
  EXPECT_EQ(line(build_save_intent_prompt({"a,b", "", "c"}), 3), "Existing subject folders: a,b, , c");
  // A line break inside a name is copied as it stands: its three bytes replace the "None yet"
  // sentence, and the count of breaks goes from 62 to 63.
  const std::string broken = build_save_intent_prompt({"x\ny"});
  EXPECT_EQ(std::count(broken.begin(), broken.end(), '\n'), 63);
  EXPECT_EQ(broken.size(), 3785 + 3);
}

TEST(SaveIntentPrompt, UserTurnFramesConversationSubjectsAndHints) {
  std::vector<SaveHistoryMessage> history{{"user", "A"}, {"assistant", "B"}, {"Assistant", "B2"}, {"user", "C"}};
  // Only the exact role "assistant" is labelled AI; "Assistant" falls under User. The current
  // message is added at the end even when the history already closes with the same text, so "C"
  // appears twice.
  EXPECT_EQ(build_conversation_text(history, "C"), "User: A\n\nAI: B\n\nUser: B2\n\nUser: C\n\nUser: C");
  EXPECT_EQ(build_conversation_text({}, "save"), "User: save");

  // The dash is written as its three UTF-8 bytes. Unlike the system prompt, the user turn is not
  // limited to ASCII.
  const std::string tail =
      "\n\nAnalyze this and decide what to do. Remember: your DEFAULT action is \"preview\" \xE2\x80\x94 build the "
      "note and show it to the user before saving.";
  // With no subjects this text says "none", not the longer sentence that the system prompt uses.
  EXPECT_EQ(build_save_user_turn({}, "save this", {}, std::nullopt),
            "Here is the conversation:\n\nUser: save this\n\nExisting subject folders: none\n\nUser's save request: "
            "\"save this\"" + tail);
  // Hints that hold nothing have to add nothing, so the turn has the same shape as one without
  // hints.
  SaveHints quiet{{}, false, std::nullopt};
  EXPECT_EQ(build_save_user_turn({}, "s", {"GV", "Bio"}, quiet),
            "Here is the conversation:\n\nUser: s\n\nExisting subject folders: GV, Bio\n\nUser's save request: \"s\"" +
                tail);

  // The title is present but empty. Presence alone decides, so the context section is still
  // written, with "" as the title.
  SaveHints all{{"GV", "CS"}, true, std::string()};
  const std::string hints = build_hint_text(all);
  const std::string mentions =
      "\n\n## User's explicit mentions:\nThe user mentioned these names/words that likely indicate a folder, "
      "subject, or note name: [GV, CS]. Use them as-is if no existing subject matches.";
  const std::string verbatim =
      "\n\n## Important: The user explicitly wants the content saved VERBATIM \xE2\x80\x94 do NOT clean up, "
      "reformat, or summarize. Save the exact text from the conversation.";
  // This checks the expected text itself, in bytes, with the dash counting as three.
  EXPECT_EQ(verbatim.size(), 156u);
  const std::string context =
      "\n\n## Context: In this same chat session, the user already saved a note titled: \"\". If the user says "
      "'add this to the same note', 'append to that note', or similar, you MUST use action \"append\" with the new "
      "content.";
  // The sections come in a fixed order, each bringing its own leading blank line, so they join
  // without a separator.
  EXPECT_EQ(hints, mentions + verbatim + context);
}

// The preferred name is lowercased and moved to the front while the rest keep the order claude,
// gemini, openrouter. It is not trimmed: " gemini" matches none of the three and goes ahead of all
// of them, giving four entries. An empty string is treated the same way, unlike no value at all.
TEST(SaveIntentOrder, PreferredFirstThenTheOthers) {
  using V = std::vector<std::string>;
  struct Case {
    std::optional<std::string> provider;
    V order;
  } cases[] = {
      {std::nullopt, {"claude", "gemini", "openrouter"}},
      {"claude", {"claude", "gemini", "openrouter"}},
      {"ClAuDe", {"claude", "gemini", "openrouter"}},
      {"GEMINI", {"gemini", "claude", "openrouter"}},
      {"openrouter", {"openrouter", "claude", "gemini"}},
      {" gemini", {" gemini", "claude", "gemini", "openrouter"}},
      {"", {"", "claude", "gemini", "openrouter"}},
  };
  for (const auto& c : cases) EXPECT_EQ(save_provider_order(c.provider), c.order) << c.provider.value_or("<none>");
}

// Fences are cut from both ends, repeated ones too, but text before a fence keeps it in place and
// the parse fails. The "json" mark is matched in lower case only.
TEST(SaveIntentParse, CutsFencesOnlyAtTheEnds) {
  struct Case {
    const char* reply;
    bool ok;
  } cases[] = {
      {"```json\n{\"action\":\"save\"}\n```", true},
      {"  ```json```json\n{\"action\":\"save\"}\n``````  \n", true},
      {"```\n{\"action\":\"save\"}```", true},
      {"{\"action\":\"save\"}", true},
      {"Here it is: ```json\n{\"action\":\"save\"}\n```", false},
      {"```JSON\n{\"action\":\"save\"}\n```", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_save_intent(c.reply).ok(), c.ok) << c.reply;
  // Of "```JSON" only the backticks go, so parsing starts at the J and fails in column 1. The Raw
  // part shows the text after trimming and cutting, which is why no fence appears in it.
  auto upper = parse_save_intent(" ```JSON\n{\"action\":\"save\"}\n``` ");
  ASSERT_FALSE(upper.ok());
  EXPECT_EQ(upper.error(),
            "Failed to parse save intent JSON: expected value at line 1 column 1\nRaw: JSON\n{\"action\":\"save\"}");
  // Valid JSON of the wrong type fails as well, reported at column 3 where the string closes.
  EXPECT_EQ(parse_save_intent("\"x\"").error(),
            "Failed to parse save intent JSON: invalid type: string \"x\", expected struct SaveIntentResult at line 1 "
            "column 3\nRaw: \"x\"");
}

// ---- the attempts, against a local server standing in for all three services ----

constexpr const char* kClaudePath = "/v1/messages";
// The model is part of the path; this one is expected when the request leaves gemini_model unset.
constexpr const char* kGeminiPath = "/v1beta/models/gemini-1.5-flash:generateContent";
constexpr const char* kOpenRouterPath = "/api/v1/chat/completions";

Reply claude_overloaded() {
  return Reply::json(529, R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})");
}
Reply gemini_refused() { return Reply::json(400, R"({"error":{"code":400,"message":"API key not valid"}})"); }
// The status is 200, so this attempt fails for want of text rather than for an HTTP error.
Reply openrouter_empty() { return Reply::json(200, R"({"id":"x","choices":[]})"); }
// Building the body with dump() escapes the quotes and line breaks of the text, so a decision in
// JSON can travel inside a JSON string.
Reply claude_says(const std::string& text) {
  return Reply::json(200, json{{"content", json::array({json{{"type", "text"}, {"text", text}}})}}.dump());
}
// The text sits at candidates[0].content.parts[0].text. The arrays are spelled out with
// json::array because the library reads a braced list of key and value pairs as an object.
Reply gemini_says(const std::string& text) {
  return Reply::json(200, json{{"candidates", json::array({json{{"content", json{{"parts", json::array({json{
                                                                                             {"text", text}}})}}}}})}}
                              .dump());
}
Reply openrouter_says(const std::string& text) {
  return Reply::json(200,
                     json{{"choices", json::array({json{{"message", json{{"content", text}}}}})}}.dump());
}

// No provider and no keys are set, so each test adds what it needs. The assistant's "Cell
// division." is the last answer, which the local preview takes as its content.
SaveIntentRequest base_request() {
  SaveIntentRequest r;
  r.history = {{"user", "What is mitosis?"}, {"assistant", "Cell division."}};
  r.user_message = "save this";
  return r;
}

// Attempts follow the provider order, skip services whose key is absent or blank, and stop at the
// first readable decision. If all fail, their errors are joined with " | " in the order tried.
// With no usable key there is no request at all and a local preview is returned.
TEST(SaveIntentAttempts, TriesUsableKeysInOrderUntilOneDecides) {
  struct Case {
    const char* name;
    std::optional<std::string> provider;
    std::optional<std::string> claude, gemini, openrouter;
    // Replies are handed out by arrival, not by service. In the case of unreadable bodies the
    // second one has Claude's shape but answers the Gemini request, so no text is found in it.
    std::vector<Reply> replies;
    std::vector<std::string> paths;
    std::string outcome;  // the answer as written, or the error text
  } cases[] = {
      {"claude fails, gemini decides", std::nullopt, "ck", "gk", "ok",
       {claude_overloaded(), gemini_says("```json\n{\"action\":\"ask\",\"question\":\"Which?\"}\n```")},
       {kClaudePath, kGeminiPath},
       R"({"action":"ask","title":null,"subject":null,"tags":null,"content":null,"scope":null,"question":"Which?","options":null})"},
      {"openrouter first, all fail", "openrouter", "ck", "gk", "ok",
       {openrouter_empty(), claude_overloaded(), gemini_refused()},
       {kOpenRouterPath, kClaudePath, kGeminiPath},
       "OpenRouter: No text in OpenRouter response | Claude: Claude API error: Overloaded | Gemini: Gemini API "
       "error: API key not valid"},
      {"capital gemini, blank claude key", "GEMINI", " \t\n", "gk", "ok",
       {gemini_refused(), openrouter_says("{\"action\":\"append\",\"content\":\"more\"}")},
       {kGeminiPath, kOpenRouterPath},
       R"({"action":"append","title":null,"subject":null,"tags":null,"content":"more","scope":null,"question":null,"options":null})"},
      {"preferred without key", "gemini", "ck", std::nullopt, std::nullopt,
       {claude_says("{\"action\":\"save\",\"subject\":\"Nowhere\"}")},
       {kClaudePath},
       R"({"action":"save","title":null,"subject":"Nowhere","tags":null,"content":null,"scope":null,"question":null,"options":null})"},
      {"unknown preferred name is passed over", " gemini", std::nullopt, "gk", std::nullopt,
       {gemini_says("{\"action\":\"preview\"}")},
       {kGeminiPath},
       R"({"action":"preview","title":null,"subject":null,"tags":null,"content":null,"scope":null,"question":null,"options":null})"},
      {"no usable key: local preview", "claude", "", "  ", std::nullopt,
       {},
       {},
       R"({"action":"preview","title":"Saved Note","subject":null,"tags":[],"content":"Cell division.","scope":"last_answer","question":null,"options":null})"},
      {"unreadable bodies and decisions", std::nullopt, "ck", "gk", std::nullopt,
       {Reply::text(502, "<html>Bad gateway</html>", "text/html"), claude_says("Sure! {\"action\":\"save\"}")},
       {kClaudePath, kGeminiPath},
       "Claude: Claude parse failed: error decoding response body | Gemini: No text in Gemini response"},
      {"reply that is no decision", std::nullopt, "ck", std::nullopt, std::nullopt,
       {claude_says("Sure! {\"action\":\"save\"}")},
       {kClaudePath},
       "Claude: Failed to parse save intent JSON: expected value at line 1 column 1\nRaw: Sure! "
       "{\"action\":\"save\"}"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case keeps leftover replies and recorded requests from reaching the
    // next one.
    testing::ServicesOnMock services;
    for (auto& reply : c.replies) services.server.push(reply);
    SaveIntentRequest request = base_request();
    request.provider = c.provider;
    request.claude_key = c.claude;
    request.gemini_key = c.gemini;
    request.openrouter_key = c.openrouter;
    auto result = analyze_save_intent(request);
    std::vector<std::string> paths;
    for (const auto& r : services.server.requests()) paths.push_back(r.path);
    // Comparing the whole list proves the order and also that nothing was sent after a decision.
    EXPECT_EQ(paths, c.paths);
    EXPECT_EQ(result.ok() ? encode_save_intent_result(result.value()) : result.error(), c.outcome);
  }
}

// All three attempts are made to fail so that a single run shows the request each service gets.
// Keys lose white space at their ends only, and the screenshot text is passed on unchanged, inner
// space included.
TEST(SaveIntentAttempts, SendsTrimmedKeysAndScreenshotsInEachServicesForm) {
  testing::ServicesOnMock services;
  services.server.push(claude_overloaded());
  services.server.push(gemini_refused());
  services.server.push(openrouter_empty());
  SaveIntentRequest request = base_request();
  request.claude_key = "  ck\n";
  request.gemini_key = "\tg k";
  // The name already carries "models/", which must not appear twice in the path checked below.
  request.gemini_model = "models/gemini-2.0-flash";
  request.openrouter_key = " ok ";
  request.openrouter_model = "";
  request.existing_subjects = {"Biology"};
  request.active_screenshot_b64 = "iVBOR w0=";
  EXPECT_FALSE(analyze_save_intent(request).ok());
  auto seen = services.server.requests();
  // Stops here if a request is absent, since the checks below index the list.
  ASSERT_EQ(seen.size(), 3u);

  // Dumping a string as JSON gives it quoted and escaped, ready to be set into the expected
  // bodies.
  const std::string system = json(build_save_intent_prompt({"Biology"})).dump();
  const std::string user =
      json(build_save_user_turn(request.history, request.user_message, request.existing_subjects, std::nullopt))
          .dump();
  EXPECT_EQ(seen[0].header("x-api-key"), "ck");
  EXPECT_EQ(seen[0].header("anthropic-version"), "2023-06-01");
  // Bodies are compared as whole strings, which works because the JSON library writes object keys
  // in sorted order. The image comes before the text here and for Gemini, but after it for
  // OpenRouter.
  EXPECT_EQ(seen[0].body, R"({"max_tokens":800,"messages":[{"content":[{"source":{"data":"iVBOR w0=","media_type":"image/png","type":"base64"},"type":"image"},{"text":)" +
                              user + R"(,"type":"text"}],"role":"user"}],"model":"claude-3-5-haiku-latest","system":)" +
                              system + "}");

  EXPECT_EQ(seen[1].path, "/v1beta/models/gemini-2.0-flash:generateContent");
  // Gemini's key goes in the query, so the space left inside "g k" has to be percent-encoded.
  EXPECT_EQ(seen[1].query, "key=g%20k");
  EXPECT_FALSE(seen[1].header("x-api-key").has_value());
  EXPECT_EQ(seen[1].body, R"({"contents":[{"parts":[{"inlineData":{"data":"iVBOR w0=","mimeType":"image/png"}},{"text":)" +
                              user + R"(}],"role":"user"}],"systemInstruction":{"parts":[{"text":)" + system + "}]}}");

  EXPECT_EQ(seen[2].header("Authorization"), "Bearer ok");
  // The system prompt travels as the first message, the screenshot as a data URL, and the empty
  // model name is sent as it is instead of being replaced by a default.
  EXPECT_EQ(seen[2].body, R"({"max_tokens":800,"messages":[{"content":)" + system +
                              R"(,"role":"system"},{"content":[{"text":)" + user +
                              R"(,"type":"text"},{"image_url":{"url":"data:image/png;base64,iVBOR w0="},"type":"image_url"}],"role":"user"}],"model":""})");
}

TEST(SaveIntentAttempts, TextOnlyBodiesAndFailuresThatNeverShowTheKey) {
  testing::ServicesOnMock services;
  // One reply is enough, because only the Gemini request reaches this server.
  services.server.push(gemini_refused());
  SaveIntentRequest request = base_request();
  request.claude_key = "k\r\nX-Injected: 1";  // cannot be a header value
  request.gemini_key = "secret-gemini-key";
  request.gemini_model = "";
  request.openrouter_key = "ok";
  // The address repeats the Gemini key's text, so an error that quoted the address would be caught
  // by the search for "secret" below. The final 1 replaces a value that is already set.
  setenv("ZELU_OPENROUTER_BASE_URL", "http://127.0.0.1:1/?key=secret-gemini-key", 1);  // nothing listens there
  auto result = analyze_save_intent(request);
  ASSERT_FALSE(result.ok());
  auto seen = services.server.requests();
  ASSERT_EQ(seen.size(), 1u);  // the Anthropic request never left
  // An empty model is used as given, which leaves nothing between "models/" and the colon.
  EXPECT_EQ(seen[0].path, "/v1beta/models/:generateContent");
  EXPECT_EQ(seen[0].query, "key=secret-gemini-key");
  const std::string& e = result.error();
  // rfind with position 0 tests for a prefix. What follows it comes from the failed request and is
  // left open.
  EXPECT_EQ(e.rfind("Claude: Claude request failed: ", 0), 0u) << e;
  EXPECT_NE(e.find(" | Gemini: Gemini API error: API key not valid | OpenRouter: OpenRouter request failed: "),
            std::string::npos)
      << e;
  EXPECT_EQ(e.find("secret"), std::string::npos) << e;
  EXPECT_EQ(e.find("X-Injected"), std::string::npos) << e;
  auto body = json::parse(seen[0].body);
  // Without a screenshot there is a single part, holding only the text.
  ASSERT_EQ(body["contents"][0]["parts"].size(), 1u);
  EXPECT_EQ(body["contents"][0]["parts"][0]["text"],
            build_save_user_turn(request.history, request.user_message, {}, std::nullopt));
  EXPECT_EQ(seen[0].body.rfind(R"({"contents":[{"parts":[{"text":)", 0), 0u);
}

}  // namespace
}  // namespace zelu::notebook
