#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "lib/window_commands.h"
#include "platform/tray.h"
#include "platform/web_shell.h"

namespace zelu {

// The parts of set-up that belong to other areas of the program, handed in
// by the program entry.
struct SetupSteps {
  // 1. Open or create the notes database and keep it (fatal on error).
  std::function<Status()> open_database;
  // 2. Build the shared HTTP client and keep it.
  std::function<Status()> build_http_client;
  // 5. The first-run marker: nothing when the settings cannot be opened.
  std::function<std::optional<bool>()> autostart_configured;
  std::function<void()> mark_autostart_configured;
  // 8-10. The shortcut texts and the system-wide shortcuts (capture, quick
  // ask, Ctrl+N). An error here ends start-up.
  std::function<Status()> register_shortcuts;
};

struct SetupInput {
  WindowContext windows;
  platform::Autostart* autostart = nullptr;
  std::vector<std::string> args;  // the program path first
  // The tray icon, 32 x 32 RGBA.
  std::vector<uint8_t> icon_rgba;
  int icon_width = 0;
  int icon_height = 0;
  std::string identifier;
};

struct SetupOutput {
  bool silent_launch = false;
  std::unique_ptr<platform::Tray> tray;
};

// True when one argument (the program path included) is exactly "--silent".
bool has_silent_flag(const std::vector<std::string>& args);

// The monitor holding the desktop point (0, 0), else the one the system
// calls primary.
std::optional<platform::Monitor> monitor_at_origin(platform::Desktop& desktop);

// Runs once on the main thread after the three windows exist.
Status setup_application(const SetupInput& in, const SetupSteps& steps, SetupOutput& out);

}  // namespace zelu
