#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/hotkeys.h"

namespace zelu {

inline constexpr std::string_view kDefaultCaptureShortcut = "ctrl+shift+space";
inline constexpr std::string_view kDefaultQuickAskShortcut = "ctrl+shift+a";
// Starts a new chat while the popup is visible.
inline constexpr Hotkey kNewChatHotkey{Modifier::Control, Key::KeyN};

// The two shortcut texts of the settings file (`shortcut_capture`,
// `shortcut_quick_ask`).
class ShortcutSettings {
public:
  virtual ~ShortcutSettings() = default;
  struct Texts {
    std::string capture;  // the stored string, or the default when absent or not a string
    std::string quick;
    bool capture_present = false;  // the key `shortcut_capture` exists, whatever its type
  };
  // Nothing when the settings cannot be opened.
  virtual std::optional<Texts> read() = 0;
  // Sets both texts and saves when the settings can be opened; a failure is
  // ignored.
  virtual void write(const std::string& capture, const std::string& quick) = 0;
};

enum class ShortcutRole { Capture, QuickAsk };

// The program's system-wide shortcuts: capture and quick ask from the
// settings, and Control+N while the popup is visible. Main thread only.
class GlobalShortcuts {
public:
  struct Actions {
    std::function<void()> capture;    // the capture shortcut was pressed
    std::function<void()> quick_ask;  // the quick-ask shortcut was pressed
    std::function<void()> new_chat;   // Control+N was pressed
  };

  GlobalShortcuts(HotkeyService& service, ShortcutSettings* settings, Actions actions);
  GlobalShortcuts(const GlobalShortcuts&) = delete;
  GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

  // Parses `text` and registers it for `role`, taking the combination over
  // from whichever shortcut held it. Errors: "Invalid shortcut '{}': {}",
  // "Failed to register capture shortcut: {}", "Failed to register quick
  // shortcut: {}".
  Status register_shortcut(std::string_view text, ShortcutRole role);

  // At start: registers the stored texts (the defaults where missing, which
  // are then stored on the first run). Failures leave that shortcut out.
  void register_from_settings();

  // update_global_shortcuts: replaces both shortcuts and stores the texts
  // once both are registered. On a failure the shortcuts held before are
  // registered again, so the user keeps working ones, and the first error
  // is answered.
  Status update(const std::string& new_capture, const std::string& new_quick);

  // Control+N is held only while the popup is visible, so that other
  // programs keep it the rest of the time.
  void popup_visibility_changed(bool visible);

  // What each role holds now.
  std::optional<Hotkey> held(ShortcutRole role) const;
  bool new_chat_held() const { return new_chat_held_; }

private:
  Status register_hotkey(const Hotkey& hotkey, ShortcutRole role);
  void release(const Hotkey& hotkey);
  HotkeyHandler handler_for(ShortcutRole role);

  HotkeyService& service_;
  ShortcutSettings* settings_;
  Actions actions_;
  std::optional<Hotkey> capture_;
  std::optional<Hotkey> quick_;
  bool new_chat_held_ = false;
};

// The command: `shortcuts` is null only where the program runs without its
// hotkey service (tests of the command table alone).
Status update_global_shortcuts(GlobalShortcuts* shortcuts, const std::string& new_capture,
                               const std::string& new_quick);

}  // namespace zelu
