#pragma once

// The save assistant (`analyze_save_intent`): turns a save request in a chat
// into a decision (preview, ask, save, append), asking the services the user
// has keys for one after another until one answers with a usable decision.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/notebook_call/notebook_call.h"
#include "commands/save_intent/save_intent_records.h"
#include "core/result.h"

namespace zelu::notebook {

struct SaveIntentRequest {
  std::optional<std::string> provider;
  std::optional<std::string> claude_key;
  std::optional<std::string> gemini_key;
  std::optional<std::string> gemini_model;
  std::optional<std::string> openrouter_key;
  std::optional<std::string> openrouter_model;
  std::vector<SaveHistoryMessage> history;
  std::string user_message;
  std::vector<std::string> existing_subjects;
  std::optional<SaveHints> save_hints;
  std::optional<std::string> active_screenshot_b64;
};

// Uses `poster` for every attempt of the call.
Result<SaveIntentResult> analyze_save_intent(const SaveIntentRequest& request, ServicePoster& poster);
// The same on a fresh HTTP client of its own.
Result<SaveIntentResult> analyze_save_intent(const SaveIntentRequest& request);

// Building blocks, exposed for their tests.
std::string build_save_intent_prompt(const std::vector<std::string>& subjects);
std::string build_conversation_text(const std::vector<SaveHistoryMessage>& history, std::string_view user_message);
std::string build_hint_text(const std::optional<SaveHints>& hints);
std::string build_save_user_turn(const std::vector<SaveHistoryMessage>& history, std::string_view user_message,
                                 const std::vector<std::string>& subjects, const std::optional<SaveHints>& hints);
std::vector<std::string> save_provider_order(const std::optional<std::string>& provider);
Result<SaveIntentResult> parse_save_intent(std::string_view reply);
SaveIntentResult local_save_preview(const std::vector<SaveHistoryMessage>& history);

// Request bodies (free JSON, keys sorted); the screenshot, when given, in
// each service's own form.
std::string save_claude_body(std::string_view system, std::string_view user,
                             const std::optional<std::string>& screenshot);
std::string save_gemini_body(std::string_view system, std::string_view user,
                             const std::optional<std::string>& screenshot);
std::string save_openrouter_body(std::string_view model, std::string_view system, std::string_view user,
                                 const std::optional<std::string>& screenshot);

inline constexpr std::string_view kSaveClaudeModel = "claude-3-5-haiku-latest";
inline constexpr std::string_view kSaveGeminiModel = "gemini-1.5-flash";
inline constexpr std::string_view kSaveOpenRouterModel = "openai/gpt-4o-mini";
inline constexpr std::uint32_t kSaveMaxTokens = 800;

}  // namespace zelu::notebook
