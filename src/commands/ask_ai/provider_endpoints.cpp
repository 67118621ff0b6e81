/*
 * Builds the URL and headers for each service from a base address, a fixed path and the caller's
 * key. The three request functions share the base lookup, which reads the environment on every
 * call, so a changed variable affects the next request.
 */
#include "commands/ask_ai/provider_endpoints.h"

#include <cstdlib>

namespace zelu {

std::string provider_base_url(Provider provider) {
  const char* var = nullptr;
  std::string_view fallback;
  switch (provider) {
    case Provider::claude:
      var = "ZELU_ANTHROPIC_BASE_URL";
      fallback = "https://api.anthropic.com";
      break;
    case Provider::gemini:
      var = "ZELU_GEMINI_BASE_URL";
      fallback = "https://generativelanguage.googleapis.com";
      break;
    case Provider::openrouter:
      var = "ZELU_OPENROUTER_BASE_URL";
      fallback = "https://openrouter.ai";
      break;
  }
  const char* value = std::getenv(var);
  // A variable set to the empty string counts as unset. Trailing slashes are then removed, as
  // every path added later starts with its own: a base ending in "//" loses both.
  std::string base = value && *value ? std::string(value) : std::string(fallback);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string_view gemini_model_segment(std::string_view model) {
  constexpr std::string_view prefix = "models/";
  // gemini_path writes "models/" itself, so "models/abc" and "abc" both end as
  // "/v1beta/models/abc".
  if (model.substr(0, prefix.size()) == prefix) model.remove_prefix(prefix.size());
  return model;
}

std::string gemini_path(std::string_view model, std::string_view key, GeminiMethod method) {
  std::string path = "/v1beta/models/";
  path += percent_encode(gemini_model_segment(model));
  // `alt=sse` asks for the streamed reply as server-sent events. The key travels in the query, so
  // the Gemini request has no key header.
  path += method == GeminiMethod::whole ? ":generateContent?key=" : ":streamGenerateContent?alt=sse&key=";
  path += percent_encode(key);
  return path;
}

HttpRequest claude_http_request(std::string_view key, std::string_view body) {
  HttpRequest r;
  r.url = provider_base_url(Provider::claude) + "/v1/messages";
  r.headers = {{"x-api-key", std::string(key)},
               {"anthropic-version", "2023-06-01"},
               {"content-type", "application/json"}};
  r.body = body;
  return r;
}

HttpRequest gemini_http_request(std::string_view model, std::string_view key, GeminiMethod method,
                                std::string_view body) {
  HttpRequest r;
  r.url = provider_base_url(Provider::gemini) + gemini_path(model, key, method);
  r.headers = {{"content-type", "application/json"}};
  r.body = body;
  return r;
}

HttpRequest openrouter_http_request(std::string_view key, std::string_view body) {
  HttpRequest r;
  r.url = provider_base_url(Provider::openrouter) + "/api/v1/chat/completions";
  r.headers = {{"Authorization", "Bearer " + std::string(key)}, {"content-type", "application/json"}};
  r.body = body;
  return r;
}

}  // namespace zelu
