#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace zelu {

struct ShortcutTexts {
  std::string capture = "ctrl+shift+space";
  std::string quick_ask = "ctrl+shift+a";
  std::string note_assistant = "ctrl+enter";
};

// What the finaliser reads of the outside world. Both are called afresh on
// every finalisation; an empty function stands for the default source.
struct PromptEnvironment {
  std::function<ShortcutTexts()> shortcuts;  // default: the three defaults
  std::function<std::tm()> local_now;        // default: the system's local time
};

// Fills in the shortcut placeholders and appends the local date and time.
std::string finalize_system_prompt(const PromptEnvironment& env, std::string_view prompt);

// "ctrl+shift+space" -> "Ctrl+Shift+Space".
std::string format_shortcut(std::string_view shortcut);
// First character upper-cased (full Unicode mapping), the rest unchanged.
std::string capitalize_shortcut_part(std::string_view part);

// "Monday, December 14, 2026, 03:21:10 PM", in English whatever the locale.
std::string format_local_date_time(const std::tm& local);

// A moment in the local time zone of the system (TZ and the zone database).
std::tm local_time_at(std::time_t moment);
// The current time in the local time zone of the system.
std::tm system_local_now();

}  // namespace zelu
