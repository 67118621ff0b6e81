/*
 * Converts chat turns and the current question into each service's message list. One template
 * walks the history, decides which images and text every turn carries, and appends the current
 * turn last. The three public builders pass it a lambda that only shapes the result, so the rules
 * for blank turns are the same for all services. Images and text are mostly passed along as views,
 * so the history, image and question strings must remain in place.
 */
#include "commands/ask_ai/message_building.h"

#include "core/text.h"

namespace zelu {
namespace {

// Stands in for the text of a turn that has neither text nor image, so that no message has an
// empty content list.
constexpr std::string_view kEmptyContent = " ";

// An exact match: any other role, "system" included, is treated as the user's.
bool is_assistant(const HistoryMessage& m) { return m.role == "assistant"; }

// The image of a history turn: only on a user's turn with a non-blank screenshot.
const std::string* history_image(const HistoryMessage& m) {
  if (is_assistant(m) || !m.screenshot || is_blank(*m.screenshot)) return nullptr;
  return &*m.screenshot;
}

// Builds one provider's list with `make(role_is_assistant, images, text)`,
// where `images` is a list of views and `text` empty means no text entry.
template <class Message, class Make>
std::vector<Message> build(const std::vector<HistoryMessage>& history, const std::vector<std::string_view>& images,
                           std::string_view text, Make make) {
  std::vector<Message> out;
  out.reserve(history.size() + 1);
  for (const auto& turn : history) {
    std::vector<std::string_view> turn_images;
    if (const std::string* img = history_image(turn)) turn_images.push_back(*img);
    // Blank content is left out when an image can carry the turn. For a user turn with content "
    // ", a screenshot gives one image and no text, while no screenshot gives the single space.
    // Content that is not blank goes in untrimmed.
    std::optional<std::string_view> turn_text;
    if (!is_blank(turn.content)) turn_text = turn.content;
    else if (turn_images.empty()) turn_text = kEmptyContent;
    out.push_back(make(is_assistant(turn), turn_images, turn_text));
  }
  const std::vector<std::string_view>& current_images = images;
  std::optional<std::string_view> current_text;
  if (!is_blank(text)) current_text = text;
  else if (current_images.empty()) current_text = kEmptyContent;
  // The current turn always has the user's role and follows the same blank rule as the history.
  out.push_back(make(false, current_images, current_text));
  return out;
}

}  // namespace

std::vector<std::string_view> collect_nonblank_images(const std::vector<std::string>& images) {
  std::vector<std::string_view> out;
  for (const auto& image : images) {
    // Trimming only narrows the view, so no image data is copied.
    std::string_view trimmed = trim_white_space(image);
    if (!trimmed.empty()) out.push_back(trimmed);
  }
  return out;
}

std::string_view current_turn_text(std::string_view question, const std::vector<std::string_view>& images) {
  if (!is_blank(question)) return question;
  // An empty result makes `build` leave out the text entry, which it can do because an image is
  // present.
  if (!images.empty()) return {};
  return "Please continue.";
}

std::vector<ClaudeRequestMessage> build_claude_messages(const std::vector<HistoryMessage>& history,
                                                        const std::vector<std::string_view>& images,
                                                        std::string_view text) {
  return build<ClaudeRequestMessage>(
      history, images, text,
      [](bool assistant, const std::vector<std::string_view>& imgs, std::optional<std::string_view> t) {
        std::vector<ClaudeRequestBlock> blocks;
        blocks.reserve(imgs.size() + 1);
        // Images go before the text within a message, here and in the other two builders.
        for (auto img : imgs) blocks.push_back(ClaudeRequestBlock::image_block(img));
        if (t) blocks.push_back(ClaudeRequestBlock::text_block(*t));
        return ClaudeRequestMessage{assistant ? "assistant" : "user", std::move(blocks)};
      });
}

std::vector<GeminiRequestContent> build_gemini_contents(const std::vector<HistoryMessage>& history,
                                                        const std::vector<std::string_view>& images,
                                                        std::string_view text) {
  return build<GeminiRequestContent>(
      history, images, text,
      [](bool assistant, const std::vector<std::string_view>& imgs, std::optional<std::string_view> t) {
        std::vector<GeminiRequestPart> parts;
        parts.reserve(imgs.size() + 1);
        for (auto img : imgs) parts.push_back(GeminiRequestPart::image_part(img));
        if (t) parts.push_back(GeminiRequestPart::text_part(*t));
        // Gemini's name for the assistant's role is "model".
        return GeminiRequestContent{assistant ? "model" : "user", std::move(parts)};
      });
}

std::vector<ORRequestMessage> build_openrouter_messages(std::string_view system_prompt,
                                                        const std::vector<HistoryMessage>& history,
                                                        const std::vector<std::string_view>& images,
                                                        std::string_view text) {
  auto rest = build<ORRequestMessage>(
      history, images, text,
      [](bool assistant, const std::vector<std::string_view>& imgs, std::optional<std::string_view> t) {
        std::vector<ORRequestPart> parts;
        parts.reserve(imgs.size() + 1);
        for (auto img : imgs) parts.push_back(ORRequestPart::image_part(img));
        if (t) parts.push_back(ORRequestPart::text_part(*t));
        return ORRequestMessage{assistant ? "assistant" : "user", std::move(parts)};
      });
  std::vector<ORRequestMessage> out;
  out.reserve(rest.size() + 1);
  // Added after `build` because the system prompt belongs to no chat turn; it must stay ahead of
  // the history.
  out.push_back(ORRequestMessage{"system", {ORRequestPart::text_part(system_prompt)}});
  for (auto& m : rest) out.push_back(std::move(m));
  return out;
}

}  // namespace zelu
