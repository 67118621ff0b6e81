#pragma once

#include <string_view>

namespace zelu {

// The built-in system prompt of ask_ai_stream and ask_ai; it names the three
// shortcut placeholders that finalize_system_prompt fills in.
extern const std::string_view kBuiltInSystemPrompt;

// The system prompt of ai_edit_selection, sent unchanged.
extern const std::string_view kEditSelectionPrompt;

}  // namespace zelu
