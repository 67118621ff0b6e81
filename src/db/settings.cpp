/*
 * Gives typed access to the settings store: texts with defaults, provider keys that are stored
 * protected, the history list and a flag. Reads go straight to the store and treat a value of an
 * unexpected type as absent, except for the history, which is handed out as it stands. Writes
 * follow one order, which is to open the store, set the value and save, and their error texts say
 * whether opening or a later step failed.
 */
#include "db/settings.h"

namespace zelu {
namespace {

using Json = SettingsStore::Json;

// The fallback answers for a missing or non-string value; a stored empty string is returned as it
// is.
std::string text_or_default(SettingsStore& store, const char* key, const char* fallback) {
  auto v = store.get(key);
  if (!v || !v->is_string()) return fallback;
  return v->get<std::string>();
}

// There are three good answers: no value when nothing usable is stored, an empty string when an
// empty one is stored, and otherwise the unprotected key. The empty string skips unprotect because
// write_key stores it without protecting it.
Result<std::optional<std::string>> read_key(SettingsStore& store, const char* key) {
  auto v = store.get(key);
  if (!v || !v->is_string()) return std::optional<std::string>();
  const std::string& stored = v->get_ref<const std::string&>();
  if (stored.empty()) return std::optional<std::string>(std::string());
  return store.keys().unprotect(stored);
}

// The value has already been set in the store when this fails; it is not put back.
Status save_or_fail(SettingsStore& store) {
  if (auto st = store.save(); !st) return Status::err("Save failed: " + st.error());
  return ok_status();
}

Status set_text(SettingsStore& store, const char* key, const std::string& value) {
  if (auto st = store.open(); !st) return Status::err("Store error: " + st.error());
  store.set(key, value);
  return save_or_fail(store);
}

Status write_key(SettingsStore& store, const char* key, const std::string& value) {
  if (auto st = store.open(); !st) return Status::err("Store error: " + st.error());
  std::string stored;
  // The key is protected before the store is touched, so a failure there leaves the earlier value
  // in place. An empty key is stored as an empty string, which read_key recognises.
  if (!value.empty()) {
    auto sealed = store.keys().protect(value);
    if (!sealed) return Status::err("Save failed: " + sealed.error());
    stored = std::move(sealed).value();
  }
  store.set(key, stored);
  return save_or_fail(store);
}

}  // namespace

Result<std::optional<std::string>> get_claude_key(SettingsStore& store) {
  return read_key(store, settings_key::kClaudeKey);
}
Result<std::optional<std::string>> get_gemini_key(SettingsStore& store) {
  return read_key(store, settings_key::kGeminiKey);
}
Result<std::optional<std::string>> get_openrouter_key(SettingsStore& store) {
  return read_key(store, settings_key::kOpenrouterKey);
}
Status set_claude_key(SettingsStore& store, const std::string& key) {
  return write_key(store, settings_key::kClaudeKey, key);
}
Status set_gemini_key(SettingsStore& store, const std::string& key) {
  return write_key(store, settings_key::kGeminiKey, key);
}
Status set_openrouter_key(SettingsStore& store, const std::string& key) {
  return write_key(store, settings_key::kOpenrouterKey, key);
}

// The default is an ordinary answer: neither this nor the other text getters produce an error of
// their own.
Result<std::string> get_gemini_model(SettingsStore& store) {
  return text_or_default(store, settings_key::kGeminiModel, kDefaultGeminiModel);
}
Status set_gemini_model(SettingsStore& store, const std::string& model) {
  return set_text(store, settings_key::kGeminiModel, model);
}
Result<std::string> get_openrouter_model(SettingsStore& store) {
  return text_or_default(store, settings_key::kOpenrouterModel, kDefaultOpenrouterModel);
}
Status set_openrouter_model(SettingsStore& store, const std::string& model) {
  return set_text(store, settings_key::kOpenrouterModel, model);
}
Result<std::string> get_active_provider(SettingsStore& store) {
  return text_or_default(store, settings_key::kActiveProvider, kDefaultActiveProvider);
}
Status set_active_provider(SettingsStore& store, const std::string& provider) {
  return set_text(store, settings_key::kActiveProvider, provider);
}
Result<std::string> get_shortcut_capture(SettingsStore& store) {
  return text_or_default(store, settings_key::kShortcutCapture, kDefaultShortcutCapture);
}
Result<std::string> get_shortcut_quick_ask(SettingsStore& store) {
  return text_or_default(store, settings_key::kShortcutQuickAsk, kDefaultShortcutQuickAsk);
}
Result<std::string> get_shortcut_note_assistant(SettingsStore& store) {
  return text_or_default(store, settings_key::kShortcutNoteAssistant,
                         kDefaultShortcutNoteAssistant);
}
Status set_shortcut_note_assistant(SettingsStore& store, const std::string& shortcut) {
  return set_text(store, settings_key::kShortcutNoteAssistant, shortcut);
}

// A missing history is an empty array. A stored value is returned without checking that it is an
// array, which save_history_item does check.
Result<Json> get_history(SettingsStore& store) {
  auto v = store.get(settings_key::kHistory);
  if (!v) return Json::array();
  return std::move(*v);
}

Status clear_history(SettingsStore& store) {
  if (auto st = store.open(); !st) return Status::err("Store error: " + st.error());
  // An empty array is written in place of the old list; the key itself stays.
  store.set(settings_key::kHistory, Json::array());
  return save_or_fail(store);
}

Status save_history_item(SettingsStore& store, const Json& item) {
  if (auto st = store.open(); !st) return Status::err("Store error: " + st.error());
  auto current = store.get(settings_key::kHistory);
  Json list = Json::array();
  // Anything but an array is dropped, and the list starts again with the new item.
  if (current && current->is_array()) list = std::move(*current);
  list.insert(list.begin(), item);
  // Newest items come first, so the cut takes the oldest. A list already at kHistoryLimit grows by
  // one and loses its last item; a longer one is cut to the limit in one go.
  if (list.size() > kHistoryLimit) {
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(kHistoryLimit), list.end());
  }
  store.set(settings_key::kHistory, std::move(list));
  return save_or_fail(store);
}

// Goes through text because the two JSON types differ. With the replace handler, invalid UTF-8 in
// a string becomes the replacement character, where the default handler would throw.
Status save_history_item(SettingsStore& store, const nlohmann::json& item) {
  return save_history_item(
      store, Json::parse(item.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
}

// Only a stored boolean true counts; a missing value, a number or the text "true" gives false.
bool autostart_configured(SettingsStore& store) {
  auto v = store.get(settings_key::kAutostartConfigured);
  return v && v->is_boolean() && v->get<bool>();
}

}  // namespace zelu
