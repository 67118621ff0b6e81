#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/setup.h"
#include "lib/window_commands.h"
#include "platform/web_shell.h"
#include "platform/window.h"

namespace zelu {

// Everything the program is built from, filled in on the context thread.
struct AppDefinition {
  std::string identifier;
  std::string product_name;
  std::string version;
  std::vector<platform::WindowSpec> windows;  // main, overlay, notebook
  std::vector<uint8_t> icon_rgba;             // 32 x 32 RGBA
  int icon_width = 0;
  int icon_height = 0;
  // Page origin, assets and the rules for the pages' calls.
  std::string scheme;
  std::string host;
  std::string content_security_policy;
  platform::AssetLookup assets;
  const void* assets_storage = nullptr;  // the stored bytes behind `assets`
  std::size_t assets_storage_size = 0;
  platform::PageScript page_script;
  platform::EventScripts event_scripts;
  std::string message_handler_name;
  platform::OperationCheck authorize;
  platform::EventNameCheck check_event;
  std::function<bool(std::string_view url)> url_allowed;
  std::string foreign_origin_error;
  std::string opener_scope_error;
};

// What the running program hands its command dispatcher and set-up.
struct RunningApp {
  platform::WebShell& shell;
  AppState& state;
  platform::Autostart& autostart;
  const std::vector<std::string>& args;
  WindowContext windows() const { return WindowContext{shell, state}; }
};

struct StartHooks {
  // Builds the definition (the configuration does so on a thread of its own
  // with an 8 MiB stack, and ends the process with 101 when that fails).
  std::function<AppDefinition()> create_context;
  // Called on the main thread when a window is shown or hidden.
  std::function<void(const std::string& label, bool visible)> on_window_visibility;
  // Called once all windows have loaded their pages (may stay empty).
  std::function<void()> on_pages_loaded;
  // Called once the shell exists, before any window: the command handler
  // for the pages and the set-up steps of the other areas.
  std::function<platform::CommandHandler(RunningApp&)> command_handler;
  std::function<SetupSteps(RunningApp&)> setup_steps;
  // Called with the set-up results (the silent flag) before the loop runs.
  std::function<void(RunningApp&, const SetupOutput&)> after_setup;
};

// Builds and runs the program; returns the process exit code.
// `state` lives for the whole process.
int start_application(const std::vector<std::string>& args, AppState& state,
                      const StartHooks& hooks);

}  // namespace zelu
