/*
 * Shows, hides and places the popup, overlay and notebook windows, and tells their pages what to
 * display. Commands act on the desktop directly where they can; steps that need a pause go to a
 * detached helper thread, which sleeps and then posts the window calls back to the main loop.
 * Opening the overlay records whether the popup was visible, and cancelling reads that record to
 * decide whether to bring it back.
 */
#include "lib/window_commands.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

namespace zelu {
namespace {

using platform::Desktop;
using platform::Monitor;
using platform::Point;
using platform::Window;
using namespace std::chrono_literals;

// Half-open on both axes: a monitor at x 0 with width 1920 holds 1919 but not 1920, so
// side-by-side monitors do not both claim the shared edge.
bool contains(const Monitor& m, Point p) {
  // Widened so that x + width cannot overflow.
  const int64_t x = m.x, y = m.y;
  return x <= p.x && p.x < x + int64_t{m.width} && y <= p.y && p.y < y + int64_t{m.height};
}

// Produces a quoted and escaped JSON string, so history becomes "history" with its quotes. The
// text must be valid UTF-8, or dump throws.
std::string route_json(const std::string& route) { return nlohmann::json(route).dump(); }

// Runs `body` on a short-lived helper thread. The window steps the body
// issues are posted to the main loop, so they run there in order.
template <class Body>
void later(Body body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error&) {
    // No thread: the delayed steps are dropped, like any failed window step.
  }
}

void raise_main_window_later(Desktop& desktop, std::shared_ptr<Window> main) {
  // The thread is detached and holds the desktop by reference, so the desktop must outlive the
  // delay. The window is kept alive by the shared pointer, which the posted step copies in turn.
  later([&desktop, main] {
    std::this_thread::sleep_for(50ms);
    desktop.post([main] {
      main->show();
      main->set_always_on_top(true);
      main->set_focus();
      main->unminimize();
    });
  });
}

// Runs in two rounds: after 50 ms the page is notified and the window shown, and at about 150 ms
// focus is requested again in case the first request did not hold.
void present_overlay_later(Desktop& desktop, std::shared_ptr<Window> overlay) {
  later([&desktop, overlay] {
    std::this_thread::sleep_for(50ms);
    desktop.emit("show-overlay", "null");
    desktop.post([overlay] {
      overlay->show();
      overlay->set_always_on_top(true);
      overlay->set_focus();
    });
    std::this_thread::sleep_for(100ms);
    desktop.post([overlay] { overlay->set_focus(); });
  });
}

void refocus_overlay_later(Desktop& desktop, std::shared_ptr<Window> overlay) {
  later([&desktop, overlay] {
    std::this_thread::sleep_for(150ms);
    desktop.post([overlay] { overlay->set_focus(); });
  });
}

void navigate_notebook_later(Desktop& desktop, std::shared_ptr<Window> notebook,
                             std::string route) {
  // The thread keeps its window handle for its life, as the other helpers do.
  later([&desktop, notebook, route = std::move(route)] {
    std::this_thread::sleep_for(250ms);
    desktop.emit("navigate", route_json(route));
  });
}

void place(Window& w, const Monitor& m) {
  w.set_position_physical(Point{m.x, m.y});
  w.set_size_physical(platform::Size{m.width, m.height});
}

void show_raise_focus(Window& w) {
  w.show();
  w.set_always_on_top(true);
  w.unminimize();
  w.set_focus();
}

}  // namespace

std::optional<Monitor> choose_overlay_monitor(const std::optional<Point>& cursor,
                                              const std::optional<std::vector<Monitor>>& monitors,
                                              const std::optional<Monitor>& primary) {
  // A missing cursor, a missing list and a point outside all monitors end the same way, with the
  // primary.
  if (cursor && monitors) {
    for (const Monitor& m : *monitors) {
      if (contains(m, *cursor)) return m;
    }
  }
  return primary;
}

// Divides physical positions by the scale so everything is in logical pixels. On a monitor at y 0
// with height 1080 and scale 1, a popup at y 600 given height 500 ends at 1100; the limit is 1020,
// so it moves up 80 to 520. Given height 1100 it would land at -80, and is held at 10 instead.
std::optional<LogicalPoint> popup_position_after_resize(uint32_t height, double s,
                                                        Point outer, const Monitor& m) {
  const double top = outer.y / s;
  const double bottom = double(height) + top;
  const double monitor_top = m.y / s;
  const double limit = monitor_top + m.height / s - 60.0;
  // Written as a negation so that a NaN also means no move.
  if (!(bottom > limit)) return std::nullopt;
  return LogicalPoint{outer.x / s, std::max(monitor_top + 10.0, top - (bottom - limit))};
}

// Gives no size, because the caller stretches the new window over the chosen monitor afterwards.
platform::WindowSpec overlay_window_spec() {
  platform::WindowSpec spec;
  spec.label = "overlay";
  spec.url = "/#overlay";
  spec.title = "";
  spec.decorations = false;
  spec.transparent = true;
  spec.always_on_top = true;
  spec.skip_taskbar = true;
  spec.resizable = false;
  spec.shadow = false;
  spec.focus = true;
  spec.visible = true;
  return spec;
}

platform::WindowSpec notebook_window_spec() {
  platform::WindowSpec spec;
  spec.label = "notebook";
  spec.url = "/#notebook";
  spec.title = "Zelu Notes";
  spec.width = 1000;
  spec.height = 700;
  spec.min_width = 800;
  spec.min_height = 500;
  spec.center = true;
  spec.decorations = true;
  spec.transparent = false;
  spec.shadow = true;
  spec.focus = true;
  spec.visible = true;
  spec.resizable = true;
  return spec;
}

void hide_notebook_on_close(Window& notebook) {
  // A bare pointer, so the handler must not run once the window object is gone.
  Window* w = &notebook;
  notebook.set_close_handler([w] {
    w->hide();
    return true;
  });
}

void disable_window_transitions(Window&) {
  // X11 window managers animate nothing the program would have to switch off.
}

void show_main_at(WindowContext ctx, const std::string& route) {
  auto main = ctx.desktop.window("main");
  if (!main) return;
  // Sent before the delayed raise, giving the page about 50 ms to change route before the window
  // appears.
  ctx.desktop.emit("navigate", route_json(route));
  raise_main_window_later(ctx.desktop, std::move(main));
}

void show_overlay_cmd(WindowContext ctx) {
  if (auto main = ctx.desktop.window("main")) {
    // Must be read before the popup is hidden below. A failed query counts as not visible, so
    // cancelling will not bring the popup back.
    ctx.state.main_was_visible = main->is_visible().value_or(false);
    main->set_always_on_top(false);
    main->hide();
  }

  std::optional<Point> cursor = ctx.desktop.cursor_position();
  std::optional<Monitor> monitor;
  if (cursor) {
    // No primary is passed, so a miss stays empty and the single fallback below also covers an
    // unknown cursor.
    monitor = choose_overlay_monitor(cursor, ctx.desktop.available_monitors(),
                                     std::nullopt);
  }
  if (!monitor) monitor = ctx.desktop.primary_monitor();
  // Without a monitor the previous origin is kept.
  if (monitor) ctx.state.overlay_origin = MonitorOrigin{monitor->x, monitor->y};

  auto overlay = ctx.desktop.window("overlay");
  if (!overlay) {
    overlay = ctx.desktop.create_window(overlay_window_spec());
    if (!overlay) return;
    disable_window_transitions(*overlay);
    if (monitor) place(*overlay, *monitor);
    present_overlay_later(ctx.desktop, std::move(overlay));
    return;
  }
  if (monitor) {
    const auto pos = overlay->outer_position();
    const auto size = overlay->outer_size();
    // An unreadable position or size counts as out of place. The overlay is then placed again and
    // shown after the delay, which gives the new geometry time to apply. An overlay already in
    // place is shown at once.
    const bool in_place = pos && size && *pos == Point{monitor->x, monitor->y} &&
                          *size == platform::Size{monitor->width, monitor->height};
    if (!in_place) {
      place(*overlay, *monitor);
      present_overlay_later(ctx.desktop, std::move(overlay));
      return;
    }
  }
  ctx.desktop.emit("show-overlay", "null");
  overlay->show();
  overlay->set_always_on_top(true);
  overlay->set_focus();
  refocus_overlay_later(ctx.desktop, std::move(overlay));
}

// Hides the popup as well and leaves the visibility record alone, whereas cancelling may restore
// the popup.
void hide_overlay_cmd(WindowContext ctx) {
  if (auto main = ctx.desktop.window("main")) {
    main->set_always_on_top(false);
    main->hide();
  }
  if (auto overlay = ctx.desktop.window("overlay")) {
    overlay->set_always_on_top(false);
    overlay->hide();
  }
}

void cancel_overlay_cmd(WindowContext ctx) {
  if (auto overlay = ctx.desktop.window("overlay")) {
    overlay->set_always_on_top(false);
    overlay->hide();
  }
  if (ctx.state.main_was_visible) {
    if (auto main = ctx.desktop.window("main")) show_raise_focus(*main);
  }
}

// Raises the popup immediately, without the navigate event and delay used for the tray.
void show_main_window_cmd(WindowContext ctx, const std::string&) {
  if (auto main = ctx.desktop.window("main")) show_raise_focus(*main);
}

void hide_main_window(WindowContext ctx) {
  if (auto main = ctx.desktop.window("main")) {
    main->set_always_on_top(false);
    main->hide();
  }
}

void resize_main_window(WindowContext ctx, uint32_t height, std::optional<uint32_t> width) {
  auto main = ctx.desktop.window("main");
  if (!main) return;
  // The new size is requested first, so a failed query below leaves the popup resized but not
  // moved.
  main->set_size_logical(double(width.value_or(560)), double(height));
  const auto scale = main->scale_factor();
  // The position calculation divides by the scale, so zero and negative values stop here.
  if (!scale || *scale <= 0) return;
  const auto pos = main->outer_position();
  if (!pos) return;
  const auto monitor = main->current_monitor();
  if (!monitor) return;
  // Uses the requested height instead of measuring the window, which may not have taken its new
  // size yet.
  if (auto moved = popup_position_after_resize(height, *scale, *pos, *monitor)) {
    main->set_position_logical(moved->x, moved->y);
  }
}

void show_notebook_cmd(WindowContext ctx, const std::string& route) {
  if (auto notebook = ctx.desktop.window("notebook")) {
    notebook->show();
    notebook->unminimize();
    notebook->set_focus();
    // An existing notebook can be told its route at once; a newly created one is told after 250
    // ms, so its page has time to start listening.
    ctx.desktop.emit("navigate", route_json(route));
    return;
  }
  auto notebook = ctx.desktop.create_window(notebook_window_spec());
  if (!notebook) return;
  // Attached to windows created here too, so closing one hides it and a later call can show it
  // again.
  hide_notebook_on_close(*notebook);
  navigate_notebook_later(ctx.desktop, std::move(notebook), route);
}

}  // namespace zelu
