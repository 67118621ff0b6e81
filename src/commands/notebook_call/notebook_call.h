#pragma once

// The one-shot provider call shared by the notebook commands: request bodies,
// reading a whole reply and picking its answer text, the failure texts, and
// the cleaning of answers that models wrap in code fences.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.h"

namespace zelu::notebook {

enum class Service { claude, gemini, openrouter };

// "Claude", "Gemini", "OpenRouter".
std::string_view service_label(Service service);

struct PostReply {
  int status = 0;
  std::string body;
};

// A request that failed. `body_stage` is set when the reply's head arrived
// but its body could not be read. The description never holds the address,
// its query (the Gemini key) or a header value.
struct PostFailure {
  bool body_stage = false;
  std::string description;
};

// Sends one request body to a service's endpoint: Anthropic "/v1/messages",
// Gemini "/v1beta/models/{model}:generateContent?key={key}", OpenRouter
// "/api/v1/chat/completions", with that service's headers.
class ServicePoster {
public:
  virtual ~ServicePoster() = default;
  virtual std::variant<PostReply, PostFailure> post(Service service, std::string_view key, std::string_view model,
                                                    std::string_view body) = 0;
};

// A poster on a fresh HTTP client of its own (15 s to connect, 120 s for the
// whole exchange), released with the poster.
std::unique_ptr<ServicePoster> new_service_poster();

// The four failure texts of one service: three prefixes, each followed by
// its detail, and the whole text for a reply without an answer.
struct FailureTexts {
  std::string request_failed;  // "Claude request failed: "
  std::string parse_failed;    // "Claude parse failed: "
  std::string api_error;       // "Claude API error: "
  std::string no_text;         // "No text in Claude response"
};

// For "Claude", "Gemini" or "OpenRouter".
FailureTexts service_texts(std::string_view label);

// The answer text of a complete reply body, whatever the HTTP status was:
// an error object first, then the answer; the text comes back untrimmed.
Result<std::string> claude_answer(std::string_view body, const FailureTexts& texts);
Result<std::string> gemini_answer(std::string_view body, const FailureTexts& texts);
Result<std::string> openrouter_answer(std::string_view body, const FailureTexts& texts);

// One provider call: send, then read the reply with that service's reader.
// `model` is used by Gemini only (one leading "models/" is dropped).
Result<std::string> call_service(ServicePoster& poster, Service service, std::string_view key,
                                 std::string_view model, std::string_view body, const FailureTexts& texts);

// Trims white space, drops every leading "```json", then every leading
// "```", then every trailing "```", and trims again.
std::string strip_json_fences(std::string_view text);

// Text-only request bodies. Anthropic and Gemini as their request records
// (fields in record order); OpenRouter as a free JSON object (keys sorted).
std::string claude_text_body(std::string_view model, std::uint32_t max_tokens, std::string_view system,
                             std::string_view user);
std::string gemini_text_body(std::string_view system, std::string_view user);
std::string openrouter_text_body(std::string_view model, std::uint32_t max_tokens, std::string_view system,
                                 std::string_view user);

}  // namespace zelu::notebook
