#pragma once

#include <chrono>

#include "core/result.h"
#include "lib/window_commands.h"
#include "platform/selection.h"

namespace zelu {

// The quick-ask shortcut: at most once per 500 ms; hides the popup when it is
// visible, else reads the current selection on a helper thread, sends it as
// "selected-text" and shows the popup at "quick-ask".
void toggle_quick_ask(WindowContext ctx, SelectionReader& selection,
                      std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// The helper thread's body.
void quick_ask_with_selection(WindowContext ctx, SelectionReader& selection);

// Control+N: while the popup is visible, "new-chat" and the focus to it.
void on_new_chat_shortcut(WindowContext ctx);

// Set-up steps 8 to 10: the hotkey service, the capture and quick-ask
// shortcuts from the settings (defaults stored on the first run), and
// Control+N if the popup shows already. Kept for the life of the process;
// `ctx.state.shortcuts` is set. Fails only when the desktop offers no hotkey
// service.
Status start_global_shortcuts(WindowContext ctx);

// The popup was shown or hidden: Control+N follows (main thread).
void popup_visibility_changed(AppState& state, bool visible);

}  // namespace zelu
