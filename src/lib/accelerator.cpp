/*
 * Turns a shortcut text into a modifier set and one key. parse_accelerator cuts the text at each
 * plus sign, upper-cases every piece and looks it up, first among the modifiers and then among the
 * keys. Both lookup functions compare with upper-case names, so they rely on upper_ascii having
 * run before.
 */
#include "lib/accelerator.h"

#include <optional>
#include <string>
#include <vector>

#include "core/text.h"

namespace zelu {
namespace {

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

std::optional<Modifier> modifier_named(std::string_view name) {
  static constexpr std::pair<std::string_view, Modifier> table[] = {
      {"CTRL", Modifier::Control},          {"CONTROL", Modifier::Control},
      {"CMDORCTRL", Modifier::Control},     {"CMDORCONTROL", Modifier::Control},
      {"COMMANDORCTRL", Modifier::Control}, {"COMMANDORCONTROL", Modifier::Control},
      {"SHIFT", Modifier::Shift},           {"ALT", Modifier::Alt},
      {"OPTION", Modifier::Alt},            {"SUPER", Modifier::Super},
      {"CMD", Modifier::Super},             {"COMMAND", Modifier::Super},
      // The settings view records the Windows key as "win".
      {"WIN", Modifier::Super},
  };
  for (const auto& [n, m] : table)
    if (n == name) return m;
  return std::nullopt;
}

std::optional<Key> key_named(std::string_view name) {
  // The code names themselves, in upper case.
#define ZELU_KEY_MATCH(k) \
  if (name == upper_ascii(#k)) return Key::k;
  // Expands to one comparison per key in the list, so "KeyA" is matched as "KEYA".
  ZELU_KEYS(ZELU_KEY_MATCH)
#undef ZELU_KEY_MATCH

  if (name.size() == 1) {
    const char c = name[0];
    // The offset needs the letters to be consecutive in Key: 'C' gives KeyA plus 2. The digits
    // here and the numpad keys below depend on the same ordering.
    if (c >= 'A' && c <= 'Z') return Key(int(Key::KeyA) + (c - 'A'));
    if (c >= '0' && c <= '9') return Key(int(Key::Digit0) + (c - '0'));
    static constexpr std::pair<char, Key> punctuation[] = {
        {'-', Key::Minus},       {'=', Key::Equal},        {'[', Key::BracketLeft},
        {']', Key::BracketRight}, {'\\', Key::Backslash},  {';', Key::Semicolon},
        {'\'', Key::Quote},      {'`', Key::Backquote},    {',', Key::Comma},
        {'.', Key::Period},      {'/', Key::Slash},
    };
    for (const auto& [ch, k] : punctuation)
      if (ch == c) return k;
    return std::nullopt;
  }
  static constexpr std::pair<std::string_view, Key> short_forms[] = {
      {"ESC", Key::Escape},     {"UP", Key::ArrowUp},     {"DOWN", Key::ArrowDown},
      {"LEFT", Key::ArrowLeft}, {"RIGHT", Key::ArrowRight},
  };
  for (const auto& [n, k] : short_forms)
    if (n == name) return k;
  // "NUM7" becomes Numpad0 plus 7; the length test keeps "NUM12" out.
  if (name.size() == 4 && name.substr(0, 3) == "NUM" && name[3] >= '0' && name[3] <= '9')
    return Key(int(Key::Numpad0) + (name[3] - '0'));
  return std::nullopt;
}

}  // namespace

Result<Hotkey> parse_accelerator(std::string_view text) {
  using R = Result<Hotkey>;
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t plus = text.find('+', start);
    // "ctrl+" yields "ctrl" and an empty piece, and an empty text yields a single empty piece; the
    // loop below refuses both.
    pieces.push_back(text.substr(start, plus == std::string_view::npos ? plus : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (pieces.size() > 1)
    for (auto& p : pieces) p = trim_white_space(p);

  Hotkey hotkey;
  bool have_key = false;
  for (std::string_view piece : pieces) {
    if (piece.empty()) return R::err("empty key name in \"" + std::string(text) + "\"");
    // Tested before any lookup, so even a modifier is refused after the key, as in "a+ctrl".
    if (have_key) {
      return R::err("\"" + std::string(text) +
                    "\" must name its modifiers first and end with exactly one key");
    }
    const std::string name = upper_ascii(piece);
    // A lone piece skips the modifier table, so "ctrl" by itself is looked up as a key.
    if (pieces.size() > 1) {
      if (auto m = modifier_named(name)) {
        hotkey.modifiers = hotkey.modifiers | *m;
        continue;
      }
    }
    auto key = key_named(name);
    if (!key) return R::err("unknown key \"" + std::string(piece) + "\"");
    hotkey.key = *key;
    have_key = true;
  }
  // Reached without a key when every piece was a modifier, as in "ctrl+shift".
  if (!have_key)
    return R::err("\"" + std::string(text) + "\" names no key after its modifiers");
  return hotkey;
}

}  // namespace zelu
