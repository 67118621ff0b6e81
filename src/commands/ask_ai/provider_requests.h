#pragma once

// Request bodies of the three AI services, written as compact JSON with the
// keys in the order declared here. The records hold views of texts owned by
// the caller; they live for one request.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zelu {

enum class Provider { claude, gemini, openrouter };

// "claude", "gemini", "openrouter" (exact); nothing for any other text.
std::optional<Provider> provider_from_text(std::string_view text);
std::string_view provider_text(Provider provider);

// ---- Anthropic Messages API ----

struct ClaudeImageSource {
  std::string_view type = "base64";
  std::string_view media_type = "image/png";
  std::string_view data;
};

struct ClaudeRequestBlock {
  enum class Kind { text, image };
  Kind kind = Kind::text;
  std::string_view text;       // kind text
  ClaudeImageSource source;    // kind image

  static ClaudeRequestBlock text_block(std::string_view text) { return {Kind::text, text, {}}; }
  static ClaudeRequestBlock image_block(std::string_view base64) {
    return {Kind::image, {}, ClaudeImageSource{"base64", "image/png", base64}};
  }
};

struct ClaudeRequestMessage {
  std::string_view role;
  // Blocks, or one plain string (the reduced form of the notebook commands).
  std::variant<std::vector<ClaudeRequestBlock>, std::string_view> content;
};

struct ClaudeRequest {
  std::string_view model;
  std::uint32_t max_tokens = 0;
  std::string_view system;
  std::optional<bool> stream;  // left out when unset
  std::vector<ClaudeRequestMessage> messages;
};

// ---- Gemini API ----

struct GeminiInlineData {
  std::string_view mime_type = "image/png";  // "mimeType"
  std::string_view data;
};

struct GeminiRequestPart {
  std::variant<std::string_view, GeminiInlineData> value;  // "text" or "inlineData"

  static GeminiRequestPart text_part(std::string_view text) { return {text}; }
  static GeminiRequestPart image_part(std::string_view base64) {
    return {GeminiInlineData{"image/png", base64}};
  }
};

struct GeminiRequestContent {
  std::string_view role;
  std::vector<GeminiRequestPart> parts;
};

struct GeminiSystemInstruction {
  std::vector<GeminiRequestPart> parts;
};

struct GeminiRequest {
  std::vector<GeminiRequestContent> contents;
  GeminiSystemInstruction system_instruction;  // "systemInstruction"
};

// ---- OpenRouter chat completions ----

struct ORImageUrl {
  std::string url;  // "data:image/png;base64," + the image
  std::optional<std::string_view> detail;
};

struct ORRequestPart {
  enum class Kind { text, image_url };
  Kind kind = Kind::text;
  std::string_view text;
  ORImageUrl image_url;

  static ORRequestPart text_part(std::string_view text) { return {Kind::text, text, {}}; }
  static ORRequestPart image_part(std::string_view base64);
};

struct ORRequestMessage {
  std::string_view role;
  std::vector<ORRequestPart> content;
};

struct ORRequest {
  std::string_view model;
  bool stream = false;
  std::vector<ORRequestMessage> messages;
  std::optional<std::uint32_t> max_tokens;  // left out when unset
};

std::string to_json(const ClaudeRequest& request);
std::string to_json(const GeminiRequest& request);
std::string to_json(const ORRequest& request);

}  // namespace zelu
