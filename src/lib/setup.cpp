/*
 * Brings the program from created but hidden windows to a usable state, running the caller's
 * database and HTTP client steps before anything visible is arranged. An error from either of
 * these, from building the tray or from the shortcuts step returns at once and leaves the later
 * steps undone. A missing window or a failed login registration does not stop the sequence. The
 * silent flag and the tray's ownership go back through the output struct.
 */
#include "lib/setup.h"

#include "lib/app_state.h"
#include "lib/tray_menu.h"

namespace zelu {

bool has_silent_flag(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (a == "--silent") return true;
  }
  return false;
}

// Reuses the overlay's own choice with the cursor pinned at (0, 0). Passing no primary makes a
// miss come back empty, so the desktop is asked for its primary monitor just in that case.
std::optional<platform::Monitor> monitor_at_origin(platform::Desktop& desktop) {
  if (auto monitors = desktop.available_monitors()) {
    auto m = choose_overlay_monitor(platform::Point{0, 0}, monitors, std::nullopt);
    if (m) return m;
  }
  return desktop.primary_monitor();
}

Status setup_application(const SetupInput& in, const SetupSteps& steps, SetupOutput& out) {
  platform::Desktop& desktop = in.windows.desktop;

  // 1. Database.
  if (steps.open_database) {
    if (auto s = steps.open_database(); !s) return s;
  }
  // 2. Shared HTTP client.
  if (steps.build_http_client) {
    if (auto s = steps.build_http_client(); !s) return s;
  }
  // 3. Popup.
  if (auto main = desktop.window("main")) disable_window_transitions(*main);
  // 4. Overlay over the primary monitor.
  if (auto overlay = desktop.window("overlay")) {
    disable_window_transitions(*overlay);
    if (auto m = monitor_at_origin(desktop)) {
      overlay->set_position_physical(platform::Point{m->x, m->y});
      overlay->set_size_physical(platform::Size{m->width, m->height});
    }
  }
  // 5. Start at login on the first run.
  if (steps.autostart_configured) {
    if (auto configured = steps.autostart_configured()) {
      // The marker is set even when enabling fails, so the attempt is not tied to its success. An
      // empty answer, by contrast, changes nothing.
      if (!*configured) {
        if (in.autostart) (void)in.autostart->enable();
        if (steps.mark_autostart_configured) steps.mark_autostart_configured();
      }
    }
  }
  // 6. Silent launch.
  out.silent_launch = has_silent_flag(in.args);
  // 7. Tray.
  platform::TraySpec tray;
  tray.id = in.identifier;
  tray.tooltip = "Zelu";
  tray.rgba = in.icon_rgba;
  tray.width = in.icon_width;
  tray.height = in.icon_height;
  tray.entries = tray_menu_entries();
  // The callbacks take copies of the context because they outlast this call. The copies still
  // refer to the same desktop and state, which must outlive the tray.
  WindowContext ctx = in.windows;
  tray.on_menu = [ctx](const std::string& id) { on_tray_menu_event(ctx, id); };
  tray.on_icon = [ctx](const platform::TrayIconEvent& e) { on_tray_icon_event(ctx, e); };
  auto built = platform::create_tray(std::move(tray));
  if (!built) return Status::err(built.error());
  out.tray = std::move(built).value();
  // 8-10. Shortcuts.
  if (steps.register_shortcuts) {
    if (auto s = steps.register_shortcuts(); !s) return s;
  }
  // 11. Notebook.
  if (auto notebook = desktop.window("notebook")) hide_notebook_on_close(*notebook);
  return ok_status();
}

}  // namespace zelu
