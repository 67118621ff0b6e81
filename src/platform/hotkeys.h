#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace zelu {

// Modifier keys of a shortcut, as a bit set.
enum class Modifier : std::uint8_t {
  NoModifiers = 0,
  Control = 1,
  Shift = 2,
  Alt = 4,
  Super = 8,  // the Windows / logo key
};
constexpr Modifier operator|(Modifier a, Modifier b) {
  return Modifier(std::uint8_t(a) | std::uint8_t(b));
}
constexpr bool has(Modifier set, Modifier m) { return (std::uint8_t(set) & std::uint8_t(m)) != 0; }

// Physical keys, named after the key codes of the UI Events standard.
#define ZELU_KEYS(X)                                                                          \
  X(KeyA) X(KeyB) X(KeyC) X(KeyD) X(KeyE) X(KeyF) X(KeyG) X(KeyH) X(KeyI) X(KeyJ) X(KeyK)     \
  X(KeyL) X(KeyM) X(KeyN) X(KeyO) X(KeyP) X(KeyQ) X(KeyR) X(KeyS) X(KeyT) X(KeyU) X(KeyV)     \
  X(KeyW) X(KeyX) X(KeyY) X(KeyZ)                                                             \
  X(Digit0) X(Digit1) X(Digit2) X(Digit3) X(Digit4) X(Digit5) X(Digit6) X(Digit7) X(Digit8)   \
  X(Digit9)                                                                                   \
  X(F1) X(F2) X(F3) X(F4) X(F5) X(F6) X(F7) X(F8) X(F9) X(F10) X(F11) X(F12) X(F13) X(F14)    \
  X(F15) X(F16) X(F17) X(F18) X(F19) X(F20) X(F21) X(F22) X(F23) X(F24)                       \
  X(Space) X(Enter) X(Escape) X(Tab) X(Backspace) X(Delete) X(Insert) X(Home) X(End)          \
  X(PageUp) X(PageDown) X(ArrowUp) X(ArrowDown) X(ArrowLeft) X(ArrowRight)                    \
  X(Numpad0) X(Numpad1) X(Numpad2) X(Numpad3) X(Numpad4) X(Numpad5) X(Numpad6) X(Numpad7)     \
  X(Numpad8) X(Numpad9) X(NumpadAdd) X(NumpadSubtract) X(NumpadMultiply) X(NumpadDivide)      \
  X(NumpadDecimal) X(NumpadEnter) X(NumpadEqual)                                              \
  X(Minus) X(Equal) X(BracketLeft) X(BracketRight) X(Backslash) X(Semicolon) X(Quote)         \
  X(Backquote) X(Comma) X(Period) X(Slash)                                                    \
  X(CapsLock) X(NumLock) X(ScrollLock) X(PrintScreen) X(Pause) X(ContextMenu)                 \
  X(AudioVolumeUp) X(AudioVolumeDown) X(AudioVolumeMute) X(MediaPlayPause) X(MediaStop)       \
  X(MediaTrackNext) X(MediaTrackPrevious)

enum class Key : std::uint16_t {
#define ZELU_KEY_ENUM(name) name,
  ZELU_KEYS(ZELU_KEY_ENUM)
#undef ZELU_KEY_ENUM
};

// The key's code name ("KeyA", "Space", "F9").
constexpr std::string_view key_name(Key key) {
  switch (key) {
#define ZELU_KEY_NAME(name) \
  case Key::name:           \
    return #name;
    ZELU_KEYS(ZELU_KEY_NAME)
#undef ZELU_KEY_NAME
  }
  return "Unknown";
}

// A system-wide shortcut: its modifiers and one key. Two shortcuts are the
// same registration when both are equal.
struct Hotkey {
  Modifier modifiers = Modifier::NoModifiers;
  Key key = Key::Space;
  friend bool operator==(const Hotkey&, const Hotkey&) = default;
};

// "Control+Shift+Space".
inline std::string describe(const Hotkey& hotkey) {
  std::string out;
  if (has(hotkey.modifiers, Modifier::Control)) out += "Control+";
  if (has(hotkey.modifiers, Modifier::Shift)) out += "Shift+";
  if (has(hotkey.modifiers, Modifier::Alt)) out += "Alt+";
  if (has(hotkey.modifiers, Modifier::Super)) out += "Super+";
  out += key_name(hotkey.key);
  return out;
}

enum class HotkeyState { Pressed, Released };
using HotkeyHandler = std::function<void(HotkeyState)>;

// The desktop's system-wide shortcuts. A registered combination reaches this
// program whatever window has the focus, and no other program receives it.
// Handlers run on the main thread: once when the shortcut is pressed (holding
// the key or the keyboard's auto-repeat adds nothing) and once at release.
class HotkeyService {
public:
  virtual ~HotkeyService() = default;
  // Fails with the system's own text, for example when another program
  // holds the combination or it is registered here already.
  virtual Status register_hotkey(const Hotkey& hotkey, HotkeyHandler handler) = 0;
  // Fails when the combination is not registered here.
  virtual Status unregister_hotkey(const Hotkey& hotkey) = 0;
};

// The desktop's own service (on Linux: key grabs on the X server's root
// window, served from GLib's default main context, i.e. the main loop).
// Fails when the display cannot be opened.
Result<std::unique_ptr<HotkeyService>> make_hotkey_service();

}  // namespace zelu
