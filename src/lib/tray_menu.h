#pragma once

#include <string>
#include <vector>

#include "lib/window_commands.h"
#include "platform/tray.h"

namespace zelu {

// The tray menu in order; an entry without id is a separator.
std::vector<platform::TrayEntry> tray_menu_entries();

// Ends the process at once with exit code 0.
[[noreturn]] void quit_now();

void on_tray_menu_event(WindowContext ctx, const std::string& id);
void on_tray_icon_event(WindowContext ctx, const platform::TrayIconEvent& event);

}  // namespace zelu
