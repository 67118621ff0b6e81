#pragma once

// Where each service is reached and with which headers. The base addresses
// are the public hosts unless ZELU_ANTHROPIC_BASE_URL, ZELU_GEMINI_BASE_URL
// or ZELU_OPENROUTER_BASE_URL is set (the tests point them at local servers).

#include <string>
#include <string_view>

#include "commands/ask_ai/provider_requests.h"
#include "net/http_client.h"

namespace zelu {

std::string provider_base_url(Provider provider);

// The model text without one leading "models/".
std::string_view gemini_model_segment(std::string_view model);

enum class GeminiMethod { whole, streamed };

// "/v1beta/models/<model>:generateContent?key=<key>" (or the streamed form),
// with the model and the key percent-encoded so neither can change the path
// or the query.
std::string gemini_path(std::string_view model, std::string_view key, GeminiMethod method);

HttpRequest claude_http_request(std::string_view key, std::string_view body);
HttpRequest gemini_http_request(std::string_view model, std::string_view key, GeminiMethod method,
                                std::string_view body);
HttpRequest openrouter_http_request(std::string_view key, std::string_view body);

inline constexpr std::string_view kClaudeAnswerModel = "claude-sonnet-4-20250514";
inline constexpr std::string_view kGeminiModelWhenAbsent = "gemini-1.5-flash";
inline constexpr std::string_view kDefaultOpenRouterModel = "openai/gpt-4o";
inline constexpr std::uint32_t kAnswerMaxTokens = 2000;

}  // namespace zelu
