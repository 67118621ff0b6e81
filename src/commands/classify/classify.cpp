/*
 * Turns a question, its answer and an optional screenshot into a Classification with one Claude
 * request. classify_note builds the user text, wraps it with the instructions in a JSON body,
 * posts that through call_service and parses the reply text. A failure at either step comes back
 * as a Result error, and parsing starts only once the service has given a text. Nothing is kept
 * between calls.
 */
#include "commands/classify/classify.h"

#include "commands/ask_ai/provider_requests.h"
#include "core/text.h"

namespace zelu::notebook {

// The keys in this example must match the fields in Describe<Classification>, and the "Use null"
// rule relies on `subject` being optional. The tag count and the list of formats are requests to
// the model; parse_classification does not check them.
const std::string_view kClassificationInstructions =
    "You analyse student notes. Given a question and optionally a screenshot, return ONLY valid JSON with no "
    "markdown formatting:\n"
    "{\n"
    "  \"subject\": \"Biology\",\n"
    "  \"title\": \"Mitosis: the 4 phases of cell division\",\n"
    "  \"tags\": [\"cell-division\", \"mitosis\", \"exam-prep\"],\n"
    "  \"format\": \"bullets\"\n"
    "}\n"
    "\n"
    "Rules:\n"
    "- subject: The academic subject this belongs to (Biology, Maths, History, Computer Science, Physics, "
    "Chemistry, etc). Use null if truly ambiguous.\n"
    "- title: A precise, searchable title (5-12 words). Use colons to separate topic from detail.\n"
    "- tags: 2-4 lowercase kebab-case tags for searchability.\n"
    "- format: One of \"bullets\", \"steps\", \"code\", \"definition\", \"mixed\". Pick based on content type.\n"
    "- Return ONLY the JSON object. No explanation, no markdown code fences.";

namespace {

constexpr std::string_view kModel = "claude-3-5-haiku-latest";
constexpr std::uint32_t kMaxTokens = 300;

// The first three texts are prefixes that get a cause appended; the last is a complete message.
FailureTexts classification_texts() {
  return FailureTexts{"Classification request failed: ", "Classification parse failed: ",
                      "Classification API error: ", "No text in classification response"};
}

}  // namespace

std::string classification_user_text(std::string_view question, std::string_view answer_text) {
  std::string out = "Question: ";
  out += question;
  // Without an answer the text ends after the question, so the model sees no empty preview
  // heading.
  if (!answer_text.empty()) {
    out += "\n\nAnswer preview (first 500 chars): ";
    out += utf8_prefix(answer_text, 500);
  }
  return out;
}

std::string classification_body(std::string_view image_b64, std::string_view user_text) {
  std::vector<ClaudeRequestBlock> blocks;
  // A blank image string means there is no screenshot; the message then holds the text block
  // alone.
  if (!is_blank(image_b64)) blocks.push_back(ClaudeRequestBlock::image_block(image_b64));
  blocks.push_back(ClaudeRequestBlock::text_block(user_text));
  ClaudeRequest request;
  request.model = kModel;
  request.max_tokens = kMaxTokens;
  request.system = kClassificationInstructions;
  request.messages.push_back(ClaudeRequestMessage{"user", std::move(blocks)});
  return to_json(request);
}

Result<Classification> parse_classification(std::string_view reply) {
  std::string cleaned = strip_json_fences(reply);
  auto read = jsonio::from_text<Classification>(cleaned);
  // The cleaned reply goes into the error, so a reply that was prose and not JSON can be
  // recognised from the message.
  if (!read) return Result<Classification>::err("Failed to parse classification JSON: " + read.error() + "\nRaw: " + cleaned);
  return read;
}

std::string encode_classification(const Classification& value) { return jsonio::to_text(value); }

Result<Classification> classify_note(ServicePoster& poster, const std::string& api_key, const std::string& image_b64,
                                     const std::string& question, const std::string& answer_text) {
  const std::string body = classification_body(image_b64, classification_user_text(question, answer_text));
  // The model argument stays empty because the body already names kModel.
  auto answer = call_service(poster, Service::claude, api_key, {}, body, classification_texts());
  if (!answer) return Result<Classification>::err(answer.error());
  return parse_classification(answer.value());
}

Result<Classification> classify_note(const std::string& api_key, const std::string& image_b64,
                                     const std::string& question, const std::string& answer_text) {
  auto poster = new_service_poster();
  return classify_note(*poster, api_key, image_b64, question, answer_text);
}

}  // namespace zelu::notebook
