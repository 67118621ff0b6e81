/*
 * Takes the process from its arguments to the running main loop. The single-instance claim comes
 * early, so a second launch hands over and returns before a shell is built. After that the shell
 * is created, the application state is pointed at it, the caller's hooks supply the command
 * handler and set-up steps, and the windows are created and set up. Failures on this path print
 * one line and end the process with 101. Locals here own the shell, autostart and tray, so their
 * declaration order fixes their lifetimes.
 */
#include "lib/start_up.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "lib/handover.h"
#include "platform/autostart.h"
#include "platform/single_instance.h"

namespace zelu {
namespace {

[[noreturn]] void fail_start(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  // Flushed by hand because _Exit runs no exit handlers or static destructors and need not flush
  // streams.
  std::fflush(stderr);
  std::_Exit(101);
}

std::string working_folder() {
  char buf[4096];
  // Fails when the folder no longer exists or its path does not fit the buffer; the hand-over then
  // carries an empty folder.
  if (!getcwd(buf, sizeof buf)) return {};
  return buf;
}

}  // namespace

int start_application(const std::vector<std::string>& args, AppState& state,
                      const StartHooks& hooks) {
  AppDefinition def = hooks.create_context();

  // 1. Single instance: a later launch hands over and ends here.
  platform::WebShell* shell_ptr = nullptr;
  // The claim is made before the shell exists, so the callback holds a reference to the pointer
  // and sees it once it is filled in. A hand-over arriving earlier finds null and shows nothing.
  auto claim = platform::claim_single_instance(
      def.identifier, encode_handover(working_folder(), args),
      [&shell_ptr, &state](std::string bytes) {
        (void)decode_handover(bytes);  // the folder and arguments are not used
        if (shell_ptr) show_main_at(WindowContext{*shell_ptr, state}, "idle");
      });
  if (!claim) fail_start("error while running Zelu: " + claim.error());
  if (claim.value().handed_over) return 0;

  // 2-6. Opening URLs, shortcuts, settings and drag-out live in the shell
  // and in the areas that use them; start at login is this entry.
  auto autostart = platform::make_autostart(def.identifier, def.product_name, {"--silent"});

  bool automation = false;
  for (const auto& a : args) automation = automation || a == "--automation";

  platform::WebShellOptions options;
  options.scheme = def.scheme;
  options.host = def.host;
  options.content_security_policy = def.content_security_policy;
  options.assets = def.assets;
  options.assets_storage = def.assets_storage;
  options.assets_storage_size = def.assets_storage_size;
  options.page_script = def.page_script;
  options.event_scripts = def.event_scripts;
  options.message_handler_name = def.message_handler_name;
  options.authorize = def.authorize;
  options.check_event = def.check_event;
  options.url_allowed = def.url_allowed;
  options.foreign_origin_error = def.foreign_origin_error;
  options.opener_scope_error = def.opener_scope_error;
  // Borrowed, not owned: autostart is declared before the shell and is therefore destroyed after
  // it.
  options.autostart = autostart.get();
  options.window_icon_rgba = def.icon_rgba;
  options.window_icon_width = def.icon_width;
  options.window_icon_height = def.icon_height;
  options.automation = automation;
  options.on_pages_loaded = hooks.on_pages_loaded;
  options.on_visibility = hooks.on_window_visibility;
  options.application_name = def.product_name;
  options.application_version = def.version;
  // Local storage and caches of the pages live with the program's data.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
    options.data_directory = std::string(data) + "/" + def.identifier + "/webview";
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    options.data_directory = std::string(home) + "/.local/share/" + def.identifier + "/webview";
  }
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache) {
    options.cache_directory = std::string(cache) + "/" + def.identifier;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    options.cache_directory = std::string(home) + "/.cache/" + def.identifier;
  }

  // The dispatcher is only known once the shell exists; the pages cannot
  // send anything before the loop runs.
  auto handler = std::make_shared<platform::CommandHandler>();
  options.on_command = [handler](platform::PageCall call, std::shared_ptr<platform::Reply> reply) {
    // While the slot is empty, a call is rejected, so the page gets an answer instead of waiting.
    if (*handler) (*handler)(std::move(call), std::move(reply));
    else reply->reject("command " + call.command + " not found");
  };

  auto built = platform::create_web_shell(std::move(options));
  if (!built) fail_start("error while running Zelu: " + built.error());
  std::unique_ptr<platform::WebShell> shell = std::move(built).value();
  shell_ptr = shell.get();

  // Set before the hooks run, so that code reached from them finds the desktop and event sink in
  // the state.
  state.desktop = shell.get();
  state.events = shell.get();
  RunningApp app{*shell, state, *autostart, args};
  if (hooks.command_handler) *handler = hooks.command_handler(app);

  // The windows, all hidden, then set-up.
  if (auto s = shell->create_windows(def.windows); !s) {
    fail_start("error while running Zelu: " + s.error());
  }
  SetupInput in{app.windows(), autostart.get(), args, def.icon_rgba, def.icon_width,
                def.icon_height, def.identifier};
  // Without the hook, the steps are all empty functions, which set-up skips one by one.
  SetupSteps steps = hooks.setup_steps ? hooks.setup_steps(app) : SetupSteps{};
  SetupOutput out;
  if (auto s = setup_application(in, steps, out); !s) {
    fail_start("error while running Zelu: set-up failed: " + s.error());
  }
  if (hooks.after_setup) hooks.after_setup(app, out);
  // Declared after the shell, so it is destroyed first; its callbacks refer to the shell.
  auto tray = std::move(out.tray);  // lives as long as the loop runs

  return shell->run();
}

}  // namespace zelu
