/*
 * Checks how shortcut texts are turned into a Hotkey, and which error text is given when that
 * fails. One test runs tables of accepted and refused texts through parse_accelerator; the other
 * takes the names that key_name gives for the keys in ZELU_KEYS and parses them back, so the two
 * directions cannot drift apart.
 */
#include <gtest/gtest.h>

#include "lib/accelerator.h"

namespace zelu {
namespace {

constexpr Modifier C = Modifier::Control, S = Modifier::Shift, A = Modifier::Alt,
                   W = Modifier::Super, N = Modifier::NoModifiers;

// A text is split at "+": the last piece is the key and those before it are modifiers, in any
// order and any case. The "cmdorctrl" family means Control, while "cmd" alone means Super. Naming
// a modifier twice has no further effect, so "ctrl+ctrl+a" equals "ctrl+a".
TEST(Accelerator, Grammar) {
  struct Valid {
    const char* text;
    Modifier mods;
    Key key;
  } valid[] = {
      {"ctrl+shift+space", C | S, Key::Space},
      {"ctrl+shift+a", C | S, Key::KeyA},
      {"f9", N, Key::F9},
      {"F24", N, Key::F24},
      {"CTRL+SHIFT+A", C | S, Key::KeyA},
      {"Ctrl + Shift + KeyA", C | S, Key::KeyA},   // pieces of a longer text are trimmed
      {" ctrl\t+ n ", C, Key::KeyN},
      {"control+x", C, Key::KeyX},
      {"cmdorctrl+1", C, Key::Digit1},
      {"CmdOrControl+digit2", C, Key::Digit2},
      {"commandorctrl+b", C, Key::KeyB},
      {"commandorcontrol+b", C, Key::KeyB},
      {"alt+tab", A, Key::Tab},
      {"option+enter", A, Key::Enter},
      {"super+l", W, Key::KeyL},
      {"cmd+l", W, Key::KeyL},
      {"command+l", W, Key::KeyL},
      {"win+shift+s", W | S, Key::KeyS},          // the settings view's name for the logo key
      {"ctrl+alt+shift+super+delete", C | A | S | W, Key::Delete},
      {"ctrl+ctrl+a", C, Key::KeyA},
      {"ctrl+esc", C, Key::Escape},
      {"ctrl+escape", C, Key::Escape},
      {"alt+up", A, Key::ArrowUp},
      {"alt+down", A, Key::ArrowDown},
      {"alt+left", A, Key::ArrowLeft},
      {"alt+right", A, Key::ArrowRight},
      {"alt+arrowup", A, Key::ArrowUp},
      {"pagedown", N, Key::PageDown},
      {"pageup", N, Key::PageUp},
      {"home", N, Key::Home},
      {"ctrl+num0", C, Key::Numpad0},
      {"ctrl+num9", C, Key::Numpad9},
      {"ctrl+numpad5", C, Key::Numpad5},
      {"numpadadd", N, Key::NumpadAdd},
      {"ctrl+-", C, Key::Minus},
      {"ctrl+=", C, Key::Equal},
      {"ctrl+[", C, Key::BracketLeft},
      {"ctrl+]", C, Key::BracketRight},
      {"ctrl+\\", C, Key::Backslash},
      {"ctrl+;", C, Key::Semicolon},
      {"ctrl+'", C, Key::Quote},
      {"ctrl+`", C, Key::Backquote},
      {"ctrl+,", C, Key::Comma},
      {"ctrl+.", C, Key::Period},
      {"ctrl+/", C, Key::Slash},
      {"ctrl+7", C, Key::Digit7},
      {"z", N, Key::KeyZ},
      {"printscreen", N, Key::PrintScreen},
  };
  for (const auto& v : valid) {
    auto hk = parse_accelerator(v.text);
    ASSERT_TRUE(hk.ok()) << v.text << ": " << hk.error();
    EXPECT_EQ(hk.value(), (Hotkey{v.mods, v.key})) << v.text;
  }

  // Faults of structure quote the whole text, while an unknown name quotes only its own piece:
  // "ctrl+f25" reports "f25". In "ctrl+ +a" the middle piece is trimmed to nothing and so counts
  // as empty.
  struct Refused {
    const char* text;
    const char* error;
  } refused[] = {
      {"ctrl+shift+", "empty key name in \"ctrl+shift+\""},
      {"+a", "empty key name in \"+a\""},
      {"ctrl++a", "empty key name in \"ctrl++a\""},
      {"ctrl+ +a", "empty key name in \"ctrl+ +a\""},
      {"", "empty key name in \"\""},
      {"a+ctrl", "\"a+ctrl\" must name its modifiers first and end with exactly one key"},
      {"ctrl+a+b", "\"ctrl+a+b\" must name its modifiers first and end with exactly one key"},
      {"ctrl+shift", "\"ctrl+shift\" names no key after its modifiers"},
      {" a", "unknown key \" a\""},                 // a text of one piece is not trimmed
      {"f9 ", "unknown key \"f9 \""},
      {"shift", "unknown key \"shift\""},           // one piece is a key, never a modifier
      {"ctrl+!", "unknown key \"!\""},              // shifted characters are no keys
      {"ctrl+hyper+a", "unknown key \"hyper\""},
      {"ctrl+f25", "unknown key \"f25\""},
      {"ctrl+num10", "unknown key \"num10\""},
      {"ctrl+\xc3\xa9", "unknown key \"\xc3\xa9\""},
  };
  for (const auto& r : refused) {
    auto hk = parse_accelerator(r.text);
    // Stops here on an unexpected success, because there would be no error to read.
    ASSERT_FALSE(hk.ok()) << r.text;
    EXPECT_EQ(hk.error(), r.error);
  }
}

TEST(Accelerator, EveryKeyCodeNameReadsBack) {
// The braces give each expansion its own hk, and #k puts the key's name into the failure message.
#define ZELU_KEY_CHECK(k)                                                   \
  {                                                                         \
    auto hk = parse_accelerator("shift+" + std::string(key_name(Key::k)));  \
    ASSERT_TRUE(hk.ok()) << #k;                                             \
    EXPECT_EQ(hk.value().key, Key::k);                                      \
  }
  // A key added to the list is checked here without any change to this test.
  ZELU_KEYS(ZELU_KEY_CHECK)
#undef ZELU_KEY_CHECK
  EXPECT_EQ(describe(Hotkey{C | S, Key::Space}), "Control+Shift+Space");
}

}  // namespace
}  // namespace zelu
