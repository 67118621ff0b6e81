#pragma once

// The replies of the Anthropic and Gemini services as the notebook commands
// read them (whole answers, read once the body is complete). Unlike the
// answer commands' records, `content` of the Anthropic reply is optional, so
// an error reply without content still reads and its `error` is seen.

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/json_reader.h"

namespace zelu::notebook {

struct ClaudeContentBlock {
  std::string type;
  std::optional<std::string> text;
};

struct ClaudeError {
  std::string message;
};

struct ClaudeResponse {
  std::optional<std::vector<ClaudeContentBlock>> content;
  std::optional<ClaudeError> error;
};

struct GeminiPartResponse {
  std::optional<std::string> text;
};

struct GeminiCandidateContent {
  std::vector<GeminiPartResponse> parts;
};

struct GeminiCandidate {
  GeminiCandidateContent content;
};

struct GeminiErrorWrapper {
  std::string message;
};

struct GeminiResponse {
  std::optional<std::vector<GeminiCandidate>> candidates;
  std::optional<GeminiErrorWrapper> error;
};

// The answer block is picked with `first_text_block` of the AI answers
// (commands/ask_ai/provider_responses.h), which takes any block record.

}  // namespace zelu::notebook

namespace zelu::jsonio {
template <> struct Describe<notebook::ClaudeContentBlock> {
  static constexpr const char* name = "ClaudeContentBlock";
  static constexpr auto fields = std::tuple{field("type", &notebook::ClaudeContentBlock::type),
                                            field("text", &notebook::ClaudeContentBlock::text)};
};
template <> struct Describe<notebook::ClaudeError> {
  static constexpr const char* name = "ClaudeError";
  static constexpr auto fields = std::tuple{field("message", &notebook::ClaudeError::message)};
};
template <> struct Describe<notebook::ClaudeResponse> {
  static constexpr const char* name = "ClaudeResponse";
  static constexpr auto fields = std::tuple{field("content", &notebook::ClaudeResponse::content),
                                            field("error", &notebook::ClaudeResponse::error)};
};
template <> struct Describe<notebook::GeminiPartResponse> {
  static constexpr const char* name = "GeminiPartResponse";
  static constexpr auto fields = std::tuple{field("text", &notebook::GeminiPartResponse::text)};
};
template <> struct Describe<notebook::GeminiCandidateContent> {
  static constexpr const char* name = "GeminiCandidateContent";
  static constexpr auto fields = std::tuple{field("parts", &notebook::GeminiCandidateContent::parts)};
};
template <> struct Describe<notebook::GeminiCandidate> {
  static constexpr const char* name = "GeminiCandidate";
  static constexpr auto fields = std::tuple{field("content", &notebook::GeminiCandidate::content)};
};
template <> struct Describe<notebook::GeminiErrorWrapper> {
  static constexpr const char* name = "GeminiErrorWrapper";
  static constexpr auto fields = std::tuple{field("message", &notebook::GeminiErrorWrapper::message)};
};
template <> struct Describe<notebook::GeminiResponse> {
  static constexpr const char* name = "GeminiResponse";
  static constexpr auto fields = std::tuple{field("candidates", &notebook::GeminiResponse::candidates),
                                            field("error", &notebook::GeminiResponse::error)};
};
}  // namespace zelu::jsonio
