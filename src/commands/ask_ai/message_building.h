#pragma once

// Turns the chat history, the images of the question and its text into the
// message list of each service's request. The results hold views of the
// inputs, which must outlive them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/ask_ai/provider_requests.h"

namespace zelu {

// One earlier turn of the chat.
struct HistoryMessage {
  std::string role;
  std::string content;
  std::optional<std::string> screenshot;  // base64 image, sent as received
};

// Each image trimmed of white space at both ends, kept when not empty; the
// results are views of `images`.
std::vector<std::string_view> collect_nonblank_images(const std::vector<std::string>& images);

// The text of the current turn: the question when not blank, else the empty
// text when there are images, else "Please continue.".
std::string_view current_turn_text(std::string_view question, const std::vector<std::string_view>& images);

std::vector<ClaudeRequestMessage> build_claude_messages(const std::vector<HistoryMessage>& history,
                                                        const std::vector<std::string_view>& images,
                                                        std::string_view text);
std::vector<GeminiRequestContent> build_gemini_contents(const std::vector<HistoryMessage>& history,
                                                        const std::vector<std::string_view>& images,
                                                        std::string_view text);
std::vector<ORRequestMessage> build_openrouter_messages(std::string_view system_prompt,
                                                        const std::vector<HistoryMessage>& history,
                                                        const std::vector<std::string_view>& images,
                                                        std::string_view text);

}  // namespace zelu
