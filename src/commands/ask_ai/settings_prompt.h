#pragma once

#include "commands/ask_ai/system_prompt.h"

namespace zelu {

class SettingsStore;

// The program's prompt environment: the three shortcut texts read afresh
// from `store` on every finalisation (their defaults when the store cannot
// answer), and the system's local time. `store` must outlive the result.
PromptEnvironment settings_prompt_environment(SettingsStore& store);

}  // namespace zelu
