/*
 * Checks the exact text of the requests meant for Claude, Gemini and OpenRouter, without using a
 * network. Request records are filled by hand or by the message builders, turned into text with
 * to_json and compared with literal JSON, so key order, left-out keys and escaping are fixed as
 * well as the values. The builder tables run one conversation through both the Claude and the
 * OpenRouter builder. The other tests cover the built-in prompts, the clean-up of the current
 * turn, the Gemini path and the status texts. The tests share no state, so they can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "commands/ask_ai/message_building.h"
#include "commands/ask_ai/prompts.h"
#include "commands/ask_ai/provider_endpoints.h"
#include "commands/ask_ai/provider_requests.h"
#include "net/http_client.h"

namespace zelu {
namespace {

// Binary mode keeps line endings as they are on disk, which the byte counts below depend on. A
// fixture that cannot be opened gives an empty string, so the comparison fails instead of the
// read.
std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(ZELU_AI_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(RequestRecords, BuiltInPromptsAreTheShippedTexts) {
  EXPECT_EQ(kBuiltInSystemPrompt, read_fixture("builtin_system_prompt.txt"));
  // The byte count is a second lock: changing the constant and its fixture together still fails
  // here until the number is changed too.
  EXPECT_EQ(kBuiltInSystemPrompt.size(), 3361u);
  EXPECT_EQ(kEditSelectionPrompt, read_fixture("edit_selection_prompt.txt"));
  EXPECT_EQ(kEditSelectionPrompt.size(), 697u);
}

TEST(RequestRecords, OpenRouterOptionalKeysAndTextOnlyContent) {
  ORRequest r;
  r.model = "m";
  r.stream = false;
  r.messages.push_back({"user", {ORRequestPart::text_part("hi")}});
  EXPECT_EQ(to_json(r), R"({"model":"m","stream":false,"messages":[{"role":"user","content":[{"type":"text","text":"hi"}]}]})");
  // While max_tokens is unset its key is missing from the JSON, as the first comparison shows.
  // Once set, it is written after messages.
  r.max_tokens = 2000;
  ORRequestPart img = ORRequestPart::image_part("QUJD");
  // image_part fills in a detail value, which the builder cases below show as "auto". Resetting it
  // must drop the key, not write null.
  img.image_url.detail.reset();
  r.messages[0].content.push_back(img);
  EXPECT_EQ(to_json(r),
            R"({"model":"m","stream":false,"messages":[{"role":"user","content":[{"type":"text","text":"hi"},)"
            R"({"type":"image_url","image_url":{"url":"data:image/png;base64,QUJD"}}]}],"max_tokens":2000})");
}

TEST(RequestRecords, ClaudeReducedFormsAndGeminiParts) {
  ClaudeRequest c;
  c.model = "claude-3-5-haiku-latest";
  c.max_tokens = 1500;
  // An empty system text is still written as "system":"", unlike an unset optional, which loses
  // its key.
  c.system = "";
  // Message content given as a plain string view is written as a JSON string, not as an array of
  // blocks.
  c.messages.push_back({"user", std::string_view("plain")});
  EXPECT_EQ(to_json(c),
            R"({"model":"claude-3-5-haiku-latest","max_tokens":1500,"system":"","messages":[{"role":"user","content":"plain"}]})");

  GeminiRequest g;
  g.contents.push_back({"user", {GeminiRequestPart::image_part("QQ=="), GeminiRequestPart::text_part("t")}});
  g.system_instruction.parts.push_back(GeminiRequestPart::text_part(""));
  EXPECT_EQ(to_json(g),
            R"({"contents":[{"role":"user","parts":[{"inlineData":{"mimeType":"image/png","data":"QQ=="}},{"text":"t"}]}],)"
            R"("systemInstruction":{"parts":[{"text":""}]}})");
}

TEST(RequestRecords, StringEscapesAndInvalidUtf8) {
  ORRequest r;
  std::string text = std::string("q\"b\\s/\x7f\x1f\b\f\n\r\t") + "\xC3\xA9" + "\xFF" + "\xE2\x82";
  r.model = text;
  std::string json = to_json(r);
  // Cutting at the stream key leaves just the model value to compare. The closing quote belongs to
  // the expected text, the comma does not.
  EXPECT_EQ(json.substr(0, json.find(",\"stream\"")),
            "{\"model\":\"q\\\"b\\\\s/\x7f\\u001f\\b\\f\\n\\r\\t\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD\"");
}

struct BuildCase {
  const char* name;
  std::vector<HistoryMessage> history;
  std::vector<std::string_view> images;
  std::string text;
  std::string claude;  // the messages array
  // Starts after the system message and its comma, so it has no opening bracket, but it does end
  // with the closing one.
  std::string openrouter_after_system;
};

TEST(MessageBuilding, TurnsImagesAndBlankRules) {
  // A history role counts as assistant only when spelled exactly "assistant"; "Assistant" and
  // "action" become user turns. User turns put the screenshot before the text, and assistant turns
  // lose theirs. Blank text beside an image is left out, while blank text alone becomes one space,
  // so a turn never has empty content. Text and image data that are not blank keep their outer
  // spaces, as "Wg== " shows.
  const std::vector<BuildCase> cases = {
      {"empty history, text only", {}, {}, "Please continue.",
       R"([{"role":"user","content":[{"type":"text","text":"Please continue."}]}])",
       R"({"role":"user","content":[{"type":"text","text":"Please continue."}]}])"},
      {"user turn with screenshot: image before text",
       {{"user", "q", std::string("SU1H")}}, {}, "t",
       R"([{"role":"user","content":[{"type":"image","source":{"type":"base64","media_type":"image/png","data":"SU1H"}},{"type":"text","text":"q"}]},{"role":"user","content":[{"type":"text","text":"t"}]}])",
       R"({"role":"user","content":[{"type":"image_url","image_url":{"url":"data:image/png;base64,SU1H","detail":"auto"}},{"type":"text","text":"q"}]},{"role":"user","content":[{"type":"text","text":"t"}]}])"},
      {"assistant screenshot dropped; Assistant and action are user turns",
       {{"assistant", "a", std::string("WA==")}, {"Assistant", "b", std::string("WQ==")}, {"action", "c", std::nullopt}},
       {}, "t",
       R"([{"role":"assistant","content":[{"type":"text","text":"a"}]},{"role":"user","content":[{"type":"image","source":{"type":"base64","media_type":"image/png","data":"WQ=="}},{"type":"text","text":"b"}]},{"role":"user","content":[{"type":"text","text":"c"}]},{"role":"user","content":[{"type":"text","text":"t"}]}])",
       R"({"role":"assistant","content":[{"type":"text","text":"a"}]},{"role":"user","content":[{"type":"image_url","image_url":{"url":"data:image/png;base64,WQ==","detail":"auto"}},{"type":"text","text":"b"}]},{"role":"user","content":[{"type":"text","text":"c"}]},{"role":"user","content":[{"type":"text","text":"t"}]}])"},
      {"blank content: one space; with screenshot image only; blank screenshot ignored; spaces kept",
       {{"user", "   ", std::nullopt}, {"user", "\t", std::string("Wg== ")}, {"user", "  w  ", std::string(" \n")}},
       {}, "t",
       R"([{"role":"user","content":[{"type":"text","text":" "}]},{"role":"user","content":[{"type":"image","source":{"type":"base64","media_type":"image/png","data":"Wg== "}}]},{"role":"user","content":[{"type":"text","text":"  w  "}]},{"role":"user","content":[{"type":"text","text":"t"}]}])",
       R"({"role":"user","content":[{"type":"text","text":" "}]},{"role":"user","content":[{"type":"image_url","image_url":{"url":"data:image/png;base64,Wg== ","detail":"auto"}}]},{"role":"user","content":[{"type":"text","text":"  w  "}]},{"role":"user","content":[{"type":"text","text":"t"}]}])"},
      {"current turn: two images and empty text", {}, {"SQ==", "Sg=="}, "",
       R"([{"role":"user","content":[{"type":"image","source":{"type":"base64","media_type":"image/png","data":"SQ=="}},{"type":"image","source":{"type":"base64","media_type":"image/png","data":"Sg=="}}]}])",
       R"({"role":"user","content":[{"type":"image_url","image_url":{"url":"data:image/png;base64,SQ==","detail":"auto"}},{"type":"image_url","image_url":{"url":"data:image/png;base64,Sg==","detail":"auto"}}]}])"},
      {"current turn: nothing at all", {}, {}, "",
       R"([{"role":"user","content":[{"type":"text","text":" "}]}])",
       R"({"role":"user","content":[{"type":"text","text":" "}]}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClaudeRequest cr;
    cr.messages = build_claude_messages(c.history, c.images, c.text);
    std::string cj = to_json(cr);
    // The searched key is 11 characters long, so the rest starts at the array's bracket. Comparing
    // up to the closing brace also proves that messages is the last key written.
    EXPECT_EQ(cj.substr(cj.find("\"messages\":") + 11), c.claude + "}");
    ORRequest orq;
    orq.messages = build_openrouter_messages("sys", c.history, c.images, c.text);
    std::string oj = to_json(orq);
    // The OpenRouter builder puts the system prompt into the array as its first message, so that
    // part is added here once for all cases.
    EXPECT_EQ(oj.substr(oj.find("\"messages\":") + 11),
              R"([{"role":"system","content":[{"type":"text","text":"sys"}]},)" + c.openrouter_after_system + "}");
  }
}

TEST(MessageBuilding, GeminiRolesAndParts) {
  // Gemini calls the assistant role "model". The same rules hold as above: the assistant's
  // screenshot is dropped, and a blank user text beside an image leaves just the image part.
  std::vector<HistoryMessage> history = {{"assistant", "a", std::string("WA==")}, {"user", " ", std::string("WQ==")}};
  GeminiRequest g;
  g.contents = build_gemini_contents(history, {"SQ=="}, "q");
  std::string j = to_json(g);
  EXPECT_EQ(j.substr(0, j.find(",\"systemInstruction\"")),
            R"({"contents":[{"role":"model","parts":[{"text":"a"}]},{"role":"user","parts":[{"inlineData":{"mimeType":"image/png","data":"WQ=="}}]},)"
            R"({"role":"user","parts":[{"inlineData":{"mimeType":"image/png","data":"SQ=="}},{"text":"q"}]}])");
}

TEST(MessageBuilding, CollectNonblankImagesAndCurrentTurnText) {
  // Images are trimmed here and blank ones dropped. The last entry is a no-break space, so blank
  // means Unicode white space, not just ASCII.
  EXPECT_EQ(collect_nonblank_images({"  QUJD \n", "", " ", "\u00a0"}), std::vector<std::string_view>{"QUJD"});
  // Text that is not blank keeps its spaces. Blank text turns into a request to continue when
  // there is no image, and into an empty string when there is one, which the builders then send as
  // images alone.
  EXPECT_EQ(current_turn_text("  hi ", {}), "  hi ");
  EXPECT_EQ(current_turn_text(" \t", {}), "Please continue.");
  EXPECT_EQ(current_turn_text(" \t", {"QQ=="}), "");
}

TEST(Endpoints, GeminiPathModelPrefixAndEncoding) {
  // One leading "models/" is taken off the name and the path adds its own, so names with and
  // without the prefix give the same path.
  EXPECT_EQ(gemini_path("models/gemini-1.5-flash", "k", GeminiMethod::whole),
            "/v1beta/models/gemini-1.5-flash:generateContent?key=k");
  EXPECT_EQ(gemini_path("gemini-1.5-flash", "k", GeminiMethod::streamed),
            "/v1beta/models/gemini-1.5-flash:streamGenerateContent?alt=sse&key=k");
  // Just one prefix is removed, and the match is case-sensitive. What remains is percent-encoded:
  // "models/models/x" leaves "models/x", whose slash becomes %2F.
  EXPECT_EQ(gemini_path("models/models/x", "k", GeminiMethod::whole), "/v1beta/models/models%2Fx:generateContent?key=k");
  EXPECT_EQ(gemini_path("Models/x", "k", GeminiMethod::whole), "/v1beta/models/Models%2Fx:generateContent?key=k");
  EXPECT_EQ(gemini_path("models/", "k", GeminiMethod::whole), "/v1beta/models/:generateContent?key=k");
  EXPECT_EQ(gemini_path("", "k", GeminiMethod::whole), "/v1beta/models/:generateContent?key=k");
  // Neither argument can reach another path segment or another query key.
  EXPECT_EQ(gemini_path("../../x?y#z", "a&alt=json#f\r\n", GeminiMethod::streamed),
            "/v1beta/models/..%2F..%2Fx%3Fy%23z:streamGenerateContent?alt=sse&key=a%26alt%3Djson%23f%0D%0A");
}

TEST(Endpoints, StatusTexts) {
  EXPECT_EQ(http_status_text(401), "401 Unauthorized");
  EXPECT_EQ(http_status_text(429), "429 Too Many Requests");
  EXPECT_EQ(http_status_text(503), "503 Service Unavailable");
  // A code without a listed name keeps its number and gets the fallback text. 425 takes that way
  // as well as the unassigned 599.
  EXPECT_EQ(http_status_text(599), "599 <unknown status code>");
  EXPECT_EQ(http_status_text(425), "425 <unknown status code>");
}

}  // namespace
}  // namespace zelu
