/*
 * Sends a request body to one of three services and reduces the reply to its text or to one error
 * message. call_service posts the body and hands the reply to the reader for that service; the
 * readers differ because each service nests its text differently. The body builders make the
 * matching requests, and strip_json_fences cleans a reply text that should be JSON. The functions
 * keep no state, and the caller's FailureTexts supply the wording of errors.
 */
#include "commands/notebook_call/notebook_call.h"

#include <nlohmann/json.hpp>

#include "commands/ask_ai/provider_requests.h"
#include "commands/ask_ai/provider_responses.h"
#include "commands/notebook_call/reply_records.h"
#include "core/json_reader.h"
#include "core/text.h"
#include "net/http_client.h"

namespace zelu::notebook {

using nlohmann::json;

std::string_view service_label(Service service) {
  switch (service) {
    case Service::claude: return "Claude";
    case Service::gemini: return "Gemini";
    case Service::openrouter: return "OpenRouter";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new service is not handled.
  return "Claude";
}

Result<std::string> call_service(ServicePoster& poster, Service service, std::string_view key,
                                 std::string_view model, std::string_view body, const FailureTexts& texts) {
  auto outcome = poster.post(service, key, model, body);
  if (auto* failure = std::get_if<PostFailure>(&outcome)) {
    // A failure while the body was being read counts as a parse failure, an earlier one as a
    // request failure.
    return Result<std::string>::err((failure->body_stage ? texts.parse_failed : texts.request_failed) +
                                    failure->description);
  }
  // Refers into `outcome`, which lives until the return; the readers hand back strings of their
  // own.
  const std::string& reply = std::get<PostReply>(outcome).body;
  switch (service) {
    case Service::claude: return claude_answer(reply, texts);
    case Service::gemini: return gemini_answer(reply, texts);
    case Service::openrouter: return openrouter_answer(reply, texts);
  }
  return claude_answer(reply, texts);
}

// Builds the wording from a label: "Gemini" gives "Gemini request failed: " and "No text in Gemini
// response". The first three end in ": " because a cause is appended to them.
FailureTexts service_texts(std::string_view label) {
  std::string l(label);
  return FailureTexts{l + " request failed: ", l + " parse failed: ", l + " API error: ",
                      "No text in " + l + " response"};
}

Result<std::string> claude_answer(std::string_view body, const FailureTexts& texts) {
  auto reply = jsonio::from_text<ClaudeResponse>(body);
  // The reader's own error is replaced by the fixed kHttpDecodeFailure text, as in the other two
  // readers.
  if (!reply) return Result<std::string>::err(texts.parse_failed + std::string(kHttpDecodeFailure));
  const ClaudeResponse& r = reply.value();
  // The error is looked at before the content; otherwise an error reply without content would be
  // reported as "no text" and the service's message lost.
  if (r.error) return Result<std::string>::err(texts.api_error + r.error->message);
  if (!r.content) return Result<std::string>::err(texts.no_text);
  const ClaudeContentBlock* block = first_text_block(*r.content);
  // There may be no text block, or one without a text, so both are tested before the dereference.
  if (!block || !block->text) return Result<std::string>::err(texts.no_text);
  return Result<std::string>(*block->text);
}

Result<std::string> gemini_answer(std::string_view body, const FailureTexts& texts) {
  auto reply = jsonio::from_text<GeminiResponse>(body);
  if (!reply) return Result<std::string>::err(texts.parse_failed + std::string(kHttpDecodeFailure));
  const GeminiResponse& r = reply.value();
  if (r.error) return Result<std::string>::err(texts.api_error + r.error->message);
  // front() on an empty list is undefined, so the emptiness tests here and below must come first.
  if (!r.candidates || r.candidates->empty()) return Result<std::string>::err(texts.no_text);
  const auto& parts = r.candidates->front().content.parts;
  // Only the first part of the first candidate is read. If that part has no text, the result is
  // no_text even when a later part has one.
  if (parts.empty() || !parts.front().text) return Result<std::string>::err(texts.no_text);
  return Result<std::string>(*parts.front().text);
}

// Walks the JSON by hand and checks each type before going deeper, so an unexpected shape ends in
// no_text and not in an exception. Only a body that is not JSON is a parse failure: "[]" gives
// no_text.
Result<std::string> openrouter_answer(std::string_view body, const FailureTexts& texts) {
  auto parsed = jsonio::parse_value(body);
  if (!parsed) return Result<std::string>::err(texts.parse_failed + std::string(kHttpDecodeFailure));
  const json& v = parsed.value();
  if (v.is_object()) {
    auto error = v.find("error");
    // An error that is null, or has no string message, is passed over and the choices are still
    // tried.
    if (error != v.end() && error->is_object()) {
      auto message = error->find("message");
      if (message != error->end() && message->is_string()) {
        return Result<std::string>::err(texts.api_error + message->get<std::string>());
      }
    }
    auto choices = v.find("choices");
    if (choices != v.end() && choices->is_array() && !choices->empty()) {
      const json& first = choices->front();
      if (first.is_object()) {
        auto message = first.find("message");
        if (message != first.end() && message->is_object()) {
          auto content = message->find("content");
          if (content != message->end() && content->is_string()) {
            return Result<std::string>(content->get<std::string>());
          }
        }
      }
    }
  }
  return Result<std::string>::err(texts.no_text);
}

// Removes code fences that a model may put around JSON: "```json\n[]\n```" becomes "[]". Text
// before the opening fence is kept, so such a reply still fails in the JSON reader.
std::string strip_json_fences(std::string_view text) {
  // The longer marker must be stripped first; removing the bare fence first would leave "json" in
  // front of the data.
  constexpr std::string_view open = "```json";
  constexpr std::string_view fence = "```";
  // Trimming comes first because the fences are matched only at the very ends. substr shortens its
  // count to what is left, so short texts can be compared without a length check.
  std::string_view t = trim_white_space(text);
  while (t.substr(0, open.size()) == open) t.remove_prefix(open.size());
  while (t.substr(0, fence.size()) == fence) t.remove_prefix(fence.size());
  while (t.size() >= fence.size() && t.substr(t.size() - fence.size()) == fence) t.remove_suffix(fence.size());
  // The second trim removes the line breaks that stood between the fences and the JSON.
  return std::string(trim_white_space(t));
}

std::string claude_text_body(std::string_view model, std::uint32_t max_tokens, std::string_view system,
                             std::string_view user) {
  ClaudeRequest request;
  request.model = model;
  request.max_tokens = max_tokens;
  request.system = system;
  request.messages.push_back(ClaudeRequestMessage{"user", user});
  return to_json(request);
}

std::string gemini_text_body(std::string_view system, std::string_view user) {
  GeminiRequest request;
  request.contents.push_back(GeminiRequestContent{"user", {GeminiRequestPart::text_part(user)}});
  // The system text has its own field here and is not one of the contents.
  request.system_instruction.parts.push_back(GeminiRequestPart::text_part(system));
  return to_json(request);
}

std::string openrouter_text_body(std::string_view model, std::uint32_t max_tokens, std::string_view system,
                                 std::string_view user) {
  // nlohmann reads a brace list of pairs that start with a string as an object, while json::array
  // makes the message list an array. The system text goes first, as a message with its own role.
  json body = {{"model", std::string(model)},
               {"max_tokens", max_tokens},
               {"messages",
                json::array({json{{"role", "system"}, {"content", std::string(system)}},
                             json{{"role", "user"}, {"content", std::string(user)}}})}};
  return jsonio::dump_compact(body);
}

}  // namespace zelu::notebook
