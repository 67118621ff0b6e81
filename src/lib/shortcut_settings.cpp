/*
 * Reads and writes the two shortcut texts through the shared settings store, opening it first and
 * giving up quietly when that fails.
 */
#include "lib/shortcut_settings.h"

#include "db/settings.h"

namespace zelu {

std::optional<ShortcutSettings::Texts> StoreShortcutSettings::read() {
  if (!store_.open()) return std::nullopt;
  auto text_or = [&](const char* key, std::string_view fallback) {
    auto value = store_.get(key);
    // A value that is missing or not a string yields the default text.
    return value && value->is_string() ? value->get<std::string>() : std::string(fallback);
  };
  Texts t;
  t.capture = text_or(settings_key::kShortcutCapture, kDefaultCaptureShortcut);
  t.quick = text_or(settings_key::kShortcutQuickAsk, kDefaultQuickAskShortcut);
  // Presence ignores the type, so a non-string value still counts as present although its text is
  // the default.
  t.capture_present = store_.get(settings_key::kShortcutCapture).has_value();
  return t;
}

void StoreShortcutSettings::write(const std::string& capture, const std::string& quick) {
  if (!store_.open()) return;
  store_.set(settings_key::kShortcutCapture, capture);
  store_.set(settings_key::kShortcutQuickAsk, quick);
  (void)store_.save();
}

}  // namespace zelu
