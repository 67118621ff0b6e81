#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/app_state.h"
#include "platform/window.h"

namespace zelu {

// What the window routines need: the desktop, and the application state with
// `main_was_visible` and `overlay_origin` (main thread only).
struct WindowContext {
  platform::Desktop& desktop;
  AppState& state;
};

// The monitor the overlay goes to: the first in list order that holds the
// cursor (left/top edges inside, right/bottom edges outside), else the
// primary monitor; none when there is no primary monitor either.
std::optional<platform::Monitor> choose_overlay_monitor(
    const std::optional<platform::Point>& cursor,
    const std::optional<std::vector<platform::Monitor>>& monitors,
    const std::optional<platform::Monitor>& primary);

struct LogicalPoint {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPoint&) const = default;
};

// Where the popup moves after being given `height` logical pixels, so that
// its bottom edge keeps 60 logical pixels clear of the monitor's bottom but
// its top stays at least 10 below the monitor's top. Nothing when it may
// stay where it is.
std::optional<LogicalPoint> popup_position_after_resize(uint32_t height, double scale,
                                                        platform::Point outer_position,
                                                        const platform::Monitor& monitor);

// The window options of windows created on demand.
platform::WindowSpec overlay_window_spec();
platform::WindowSpec notebook_window_spec();

// Attaches the notebook's close behaviour: the close is refused and the
// window hidden instead.
void hide_notebook_on_close(platform::Window& notebook);

// Helpers called from the tray, the shortcuts and the second-launch hand-over.
void show_main_at(WindowContext ctx, const std::string& route);
void disable_window_transitions(platform::Window& window);

// Window commands: each answers null and never fails.
void show_overlay_cmd(WindowContext ctx);
void hide_overlay_cmd(WindowContext ctx);
void cancel_overlay_cmd(WindowContext ctx);
void show_main_window_cmd(WindowContext ctx, const std::string& route);
void hide_main_window(WindowContext ctx);
void resize_main_window(WindowContext ctx, uint32_t height, std::optional<uint32_t> width);
void show_notebook_cmd(WindowContext ctx, const std::string& route);

}  // namespace zelu
