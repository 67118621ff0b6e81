#pragma once

#include <string_view>

#include "core/result.h"
#include "platform/hotkeys.h"

namespace zelu {

// Reads a shortcut text such as "ctrl+shift+space" or "f9".
//
// The text is split at every "+". A text of several pieces has each piece
// trimmed of surrounding white space, the modifiers first and exactly one key
// last; a text of one piece is a key alone and is taken whole, untrimmed.
// Letter case does not matter. Modifiers: ctrl, control, cmdorctrl,
// cmdorcontrol, commandorctrl, commandorcontrol (Control); shift; alt, option;
// super, cmd, command, win (the logo key). Keys: the UI Events key-code names
// ("KeyA", "Digit1", "Space", "ArrowUp", "F1".."F24", "Numpad0"...), a single
// letter, digit or unshifted punctuation character, and the short forms esc,
// up, down, left, right and num0..num9.
//
// A refused text answers why, e.g. an empty piece ("ctrl+"), a piece after
// the key, no key at all, or a name that is neither.
Result<Hotkey> parse_accelerator(std::string_view text);

}  // namespace zelu
