#pragma once

// The three AI answer commands. Each runs on a worker thread and blocks
// while it waits for the network; `http` is the process's shared client.

#include <optional>
#include <string>
#include <vector>

#include "commands/ask_ai/message_building.h"
#include "commands/ask_ai/provider_requests.h"
#include "commands/ask_ai/system_prompt.h"
#include "core/event_sink.h"
#include "core/result.h"
#include "net/http_client.h"

namespace zelu {

// Streams an answer as "ai-stream-start", "ai-stream-chunk"... and then
// "ai-stream-end" or "ai-stream-error"; returns after the last event, with
// the error text of "ai-stream-error" on failure.
Status ask_ai_stream(std::string stream_id, Provider provider, std::string api_key,
                     std::vector<std::string> images_b64, std::string question,
                     std::optional<std::vector<HistoryMessage>> history, std::optional<std::string> model,
                     std::optional<std::string> system_prompt, SharedHttpClient& http, EventSink& events,
                     const PromptEnvironment& prompt_env);

// One whole answer to a question with images and chat history.
Result<std::string> ask_ai(Provider provider, std::string api_key, std::vector<std::string> images_b64,
                           std::string question, std::optional<std::vector<HistoryMessage>> history,
                           std::optional<std::string> model, SharedHttpClient& http,
                           const PromptEnvironment& prompt_env);

// Rewrites `selected_text` following `instruction`, with optional context.
Result<std::string> ai_edit_selection(Provider provider, std::string api_key, std::string selected_text,
                                      std::string instruction, std::optional<std::string> context,
                                      std::optional<std::string> model, SharedHttpClient& http);

// The edit message of ai_edit_selection.
std::string edit_selection_message(std::string_view selected_text, std::string_view instruction,
                                   const std::optional<std::string>& context);

}  // namespace zelu
