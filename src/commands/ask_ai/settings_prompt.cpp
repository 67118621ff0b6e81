/*
 * Binds the prompt's shortcut and clock hooks to the settings store and the system clock; the
 * store is queried when the shortcuts hook runs, not here.
 */
#include "commands/ask_ai/settings_prompt.h"

#include "db/settings.h"
#include "db/settings_store.h"

namespace zelu {

PromptEnvironment settings_prompt_environment(SettingsStore& store) {
  PromptEnvironment env;
  env.shortcuts = [&store] {
    ShortcutTexts texts;
    // Each result is tested separately, so one failure leaves the other two texts.
    if (auto v = get_shortcut_capture(store)) texts.capture = std::move(v).value();
    if (auto v = get_shortcut_quick_ask(store)) texts.quick_ask = std::move(v).value();
    if (auto v = get_shortcut_note_assistant(store)) texts.note_assistant = std::move(v).value();
    return texts;
  };
  env.local_now = system_local_now;
  return env;
}

}  // namespace zelu
