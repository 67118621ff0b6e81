/*
 * Describes the tray menu and turns its events into window commands. The ids in the entry list are
 * the ones the event handler compares, so both must change together.
 */
#include "lib/tray_menu.h"

#include <cstdio>
#include <cstdlib>

namespace zelu {

std::vector<platform::TrayEntry> tray_menu_entries() {
  return {
      {"capture", "Capture screen  Ctrl+Shift+Space"},
      {"quick_ask", "Quick ask  Ctrl+Shift+A"},
      {"", ""},
      {"history", "History"},
      {"prefs", "Preferences"},
      {"", ""},
      {"quit", "Quit Zelu"},
  };
}

void quit_now() {
  // Every statement and settings change is already on disk; nothing to close.
  std::fflush(nullptr);
  // Skips exit handlers and static destructors, so worker threads are not joined; streams are
  // flushed beforehand for that reason.
  std::_Exit(0);
}

void on_tray_menu_event(WindowContext ctx, const std::string& id) {
  if (id == "capture") show_overlay_cmd(ctx);
  else if (id == "quick_ask") show_main_at(ctx, "quick-ask");
  else if (id == "history") show_notebook_cmd(ctx, "history");
  else if (id == "prefs") show_notebook_cmd(ctx, "preferences");
  else if (id == "quit") quit_now();
}

void on_tray_icon_event(WindowContext ctx, const platform::TrayIconEvent& event) {
  using E = platform::TrayIconEvent;
  // Acting on release alone makes a press and release count as one click.
  if (event.kind == E::Kind::click && event.button == E::Button::left &&
      event.state == E::State::up) {
    show_main_at(ctx, "idle");
  }
}

}  // namespace zelu
