#pragma once

// Replies of the three AI services: whole answers and stream events. Reading
// is strict: keys match exactly; unlisted keys are skipped whatever they
// hold; a listed key given twice, a missing required key, a value of the
// wrong JSON type (null for a required key included) or anything but white
// space after the value fails the whole read. A record may also come as a
// JSON array of its field values in order, with exactly one per field.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelu {

struct ClaudeError {
  std::string message;
};

struct ClaudeContentBlock {
  std::string type;
  std::optional<std::string> text;
};

struct ClaudeResponse {
  std::vector<ClaudeContentBlock> content;  // missing or null: no blocks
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

struct ORError {
  std::string message;
};

struct ORChoiceMessage {
  std::optional<std::string> content;
};

struct ORChoice {
  std::optional<ORChoiceMessage> message;
};

struct ORResponse {
  std::optional<std::vector<ORChoice>> choices;
  std::optional<ORError> error;
};

struct ClaudeStreamDelta {
  std::optional<std::string> type;
  std::optional<std::string> text;
};

struct ClaudeStreamEvent {
  std::optional<std::string> type;
  std::optional<ClaudeStreamDelta> delta;
  std::optional<ClaudeError> error;
};

struct ORStreamDelta {
  std::optional<std::string> content;
};

struct ORStreamChoice {
  std::optional<ORStreamDelta> delta;
};

struct ORStreamEvent {
  std::optional<std::vector<ORStreamChoice>> choices;
  std::optional<ORError> error;
};

// Each returns the record, or nothing when `json` does not read as one.
std::optional<ClaudeResponse> read_claude_response(std::string_view json);
std::optional<GeminiResponse> read_gemini_response(std::string_view json);
std::optional<ORResponse> read_or_response(std::string_view json);
std::optional<ClaudeStreamEvent> read_claude_stream_event(std::string_view json);
std::optional<ORStreamEvent> read_or_stream_event(std::string_view json);

// The same, reading into `into` and reusing its storage, for streams of
// events. After a failed read `into` holds no meaningful value.
bool read_claude_stream_event_into(std::string_view json, ClaudeStreamEvent& into);
bool read_or_stream_event_into(std::string_view json, ORStreamEvent& into);
bool read_gemini_response_into(std::string_view json, GeminiResponse& into);

// The first block whose type is exactly "text", or nullptr. The search stops
// there, also when that block has no text. Works for every block record with
// a `type` text (the notebook commands keep copies of their own).
template <class Block>
const Block* first_text_block(const std::vector<Block>& blocks) {
  for (const auto& b : blocks)
    if (b.type == "text") return &b;
  return nullptr;
}

}  // namespace zelu
