#pragma once

// Settings and history commands (each function is the command of the same
// name): get_claude_key, get_gemini_key, get_openrouter_key, set_claude_key,
// set_gemini_key, set_openrouter_key, get_gemini_model, set_gemini_model,
// get_openrouter_model, set_openrouter_model, get_active_provider,
// set_active_provider, get_shortcut_capture, get_shortcut_quick_ask,
// get_shortcut_note_assistant, set_shortcut_note_assistant, get_history,
// clear_history, save_history_item.
// Getters never write and never fail; setters store one key and save the
// whole file before they answer ("Store error: {}" / "Save failed: {}").
// get_gemini_model and the three shortcut getters also serve the AI code.
// Answers are serialised with encode_json (db/json_text.h).

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "core/result.h"
#include "db/settings_store.h"

namespace zelu {

namespace settings_key {
inline constexpr const char kClaudeKey[] = "claude_key";
inline constexpr const char kGeminiKey[] = "gemini_key";
inline constexpr const char kOpenrouterKey[] = "openrouter_key";
inline constexpr const char kGeminiModel[] = "gemini_model";
inline constexpr const char kOpenrouterModel[] = "openrouter_model";
inline constexpr const char kActiveProvider[] = "active_provider";
inline constexpr const char kShortcutCapture[] = "shortcut_capture";
inline constexpr const char kShortcutQuickAsk[] = "shortcut_quick_ask";
inline constexpr const char kShortcutNoteAssistant[] = "shortcut_note_assistant";
inline constexpr const char kHistory[] = "history";
inline constexpr const char kAutostartConfigured[] = "autostart_configured";
}  // namespace settings_key

inline constexpr const char kDefaultGeminiModel[] = "gemini-1.5-flash";
inline constexpr const char kDefaultOpenrouterModel[] = "openai/gpt-4o";
inline constexpr const char kDefaultActiveProvider[] = "claude";
inline constexpr const char kDefaultShortcutCapture[] = "ctrl+shift+space";
inline constexpr const char kDefaultShortcutQuickAsk[] = "ctrl+shift+a";
inline constexpr const char kDefaultShortcutNoteAssistant[] = "ctrl+enter";
inline constexpr std::size_t kHistoryLimit = 50;

Result<std::optional<std::string>> get_claude_key(SettingsStore& store);
Result<std::optional<std::string>> get_gemini_key(SettingsStore& store);
Result<std::optional<std::string>> get_openrouter_key(SettingsStore& store);
Status set_claude_key(SettingsStore& store, const std::string& key);
Status set_gemini_key(SettingsStore& store, const std::string& key);
Status set_openrouter_key(SettingsStore& store, const std::string& key);

Result<std::string> get_gemini_model(SettingsStore& store);
Status set_gemini_model(SettingsStore& store, const std::string& model);
Result<std::string> get_openrouter_model(SettingsStore& store);
Status set_openrouter_model(SettingsStore& store, const std::string& model);
Result<std::string> get_active_provider(SettingsStore& store);
Status set_active_provider(SettingsStore& store, const std::string& provider);
Result<std::string> get_shortcut_capture(SettingsStore& store);
Result<std::string> get_shortcut_quick_ask(SettingsStore& store);
Result<std::string> get_shortcut_note_assistant(SettingsStore& store);
Status set_shortcut_note_assistant(SettingsStore& store, const std::string& shortcut);

// The stored history value (an array in every file the program writes), or
// an empty array.
Result<nlohmann::ordered_json> get_history(SettingsStore& store);
Status clear_history(SettingsStore& store);
Status save_history_item(SettingsStore& store, const nlohmann::ordered_json& item);
Status save_history_item(SettingsStore& store, const nlohmann::json& item);

// For the set-up: true only when `autostart_configured` holds JSON true.
bool autostart_configured(SettingsStore& store);

}  // namespace zelu
