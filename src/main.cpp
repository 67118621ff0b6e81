// The program entry of zelu: builds the application from its configuration
// and runs it until the process ends.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/assets.h"
#include "config/bridge_script.h"
#include "config/context.h"
#include "config/permissions.h"
#include "config/web_origin.h"
#include "config/windows.h"
#include "db/notebook_db.h"
#include "db/settings.h"
#include "db/settings_store.h"
#include "lib/app_state.h"
#include "lib/dispatch.h"
#include "lib/quick_ask.h"
#include "lib/start_up.h"
#include "lib/task_pool.h"
#include "net/http_client.h"
#include "platform/opener.h"

namespace {

using namespace zelu;

// Turns one configured window into the platform's own description of it. The texts are copied into
// owned strings, so the result does not lean on the configuration. A window without a title takes
// its label as the title, and one without a minimum size leaves both minimum fields at the spec's
// defaults.
platform::WindowSpec window_spec(const config::WindowDefinition& w) {
  platform::WindowSpec s;
  s.label = std::string(w.label);
  s.url = std::string(w.url);
  s.title = std::string(w.title.value_or(w.label));
  s.width = w.size.width;
  s.height = w.size.height;
  if (w.min_size) {
    s.min_width = w.min_size->width;
    s.min_height = w.min_size->height;
  }
  s.center = w.center;
  s.visible = w.visible;
  s.focus = w.focus;
  s.decorations = w.decorations;
  s.transparent = w.transparent;
  s.shadow = w.shadow;
  s.resizable = w.resizable;
  s.always_on_top = w.always_on_top;
  s.skip_taskbar = w.skip_taskbar;
  return s;
}

// Flattens the built context into a definition that can outlive it: the caller's context is a
// local that ends when its hook returns, so texts, windows and icon pixels are copied out. The
// asset table is the exception. Only its address is kept, so the table itself must live as long as
// the definition.
AppDefinition definition_from(const config::AppContext& ctx) {
  AppDefinition d;
  d.identifier = std::string(ctx.config.identifier);
  d.product_name = std::string(ctx.config.product_name);
  d.version = std::string(ctx.config.version);
  for (const auto& w : *ctx.config.windows) d.windows.push_back(window_spec(w));
  const auto& icon = ctx.default_window_icon;
  // Four bytes a pixel: a 32 by 32 icon copies 4096 bytes. Both sides are widened to size_t first,
  // so the product is not worked out in a narrower type.
  d.icon_rgba.assign(icon.rgba, icon.rgba + size_t(icon.width) * size_t(icon.height) * 4);
  d.icon_width = icon.width;
  d.icon_height = icon.height;
  d.scheme = std::string(config::kScheme);
  d.host = std::string(config::kHost);
  d.content_security_policy = std::string(ctx.config.security.content_security_policy);
  const config::AssetTable* table = ctx.assets;
  // Captures the table pointer by value and not ctx, which is gone by the time a page asks for an
  // asset. An unknown path gives nothing; a found one has its bytes and type moved out of the
  // lookup result.
  d.assets = [table](std::string_view path) -> std::optional<platform::Asset> {
    auto a = config::lookup_asset(*table, path);
    if (!a) return std::nullopt;
    return platform::Asset{std::move(a->bytes), std::move(a->content_type)};
  };
  const config::AssetStorage storage = config::asset_storage(*table);
  d.assets_storage = storage.data;
  d.assets_storage_size = storage.size;
  d.page_script = [](std::string_view label) { return config::bridge_user_script(label); };
  d.event_scripts = [](std::string_view event, std::string_view payload_json) {
    return config::event_dispatch_scripts(event, payload_json);
  };
  d.message_handler_name = std::string(config::kMessageHandlerName);
  // The sense is turned round here: no value means the operation is allowed, and a string is the
  // reason for refusing it. The event check below answers the same way.
  d.authorize = [](std::string_view op, std::string_view label,
                   std::string_view uri) -> std::optional<std::string> {
    auto s = config::authorize_operation(op, label, uri);
    if (s) return std::nullopt;
    return s.error();
  };
  d.check_event = [](std::string_view name, bool for_emit) -> std::optional<std::string> {
    auto s = config::check_event_name(name, for_emit);
    if (s) return std::nullopt;
    return s.error();
  };
  d.url_allowed = [](std::string_view url) { return config::opener_allows_url(url); };
  d.foreign_origin_error = std::string(config::kForeignOriginError);
  d.opener_scope_error = std::string(config::kOpenerScopeError);
  return d;
}

// The list rows of a file from before them are filled on the ordered
// worker one batch a task, so that neither the windows nor the database
// commands wait for the whole of it.
void fill_note_list_later(TaskPool& lane, NotebookDb& db) {
  lane.submit([&lane, &db] {
    // A step queues its successor only once it has finished, so one chain never has two steps
    // waiting; a false answer ends it. Both references are used after this function returns, so
    // the lane and the database must outlive the chain.
    if (db.fill_note_list_step()) fill_note_list_later(lane, db);
  });
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);

  // Process-wide state, kept until the process ends.
  static AppState state;
  // Static storage is what lets the hook lambdas below use state, http and db without capturing
  // them. These pointers own the objects, while state is given plain addresses taken from them.
  static std::unique_ptr<platform::Opener> opener = platform::make_desktop_opener();
  static std::unique_ptr<SharedHttpClient> http;
  static std::shared_ptr<NotebookDb> db;
  // The process-wide pool is never destroyed: a task still running when
  // main returns cannot outlive the database and HTTP client it uses.
  state.tasks = &process_task_pool();
  state.ordered = &process_ordered_worker();
  state.capture = &process_capture_lane();
  state.opener = opener.get();
  state.settings = &app_settings_store();

  StartHooks hooks;
  hooks.create_context = [] {
    const config::AppContext ctx = config::build_app_context_or_exit(config::embedded_assets());
    return definition_from(ctx);
  };
  // The handler keeps a pointer to the application's state, which must therefore outlive it. The
  // reply is held through a shared pointer inside the responder, so it stays alive until the
  // command has answered, even when that happens after this call returns.
  hooks.command_handler = [](RunningApp& app) -> platform::CommandHandler {
    AppState* s = &app.state;
    return [s](platform::PageCall call, std::shared_ptr<platform::Reply> reply) {
      Responder responder([reply](Answer a) {
        if (a.ok) reply->resolve(std::move(a.json));
        else reply->reject(std::move(a.error_text));
      });
      // The command is moved while the arguments are read in the same call. They are separate
      // members, so the order in which the compiler evaluates them does not matter.
      handle_invoke(*s, make_invoke_message(std::move(call.command), call.args_json,
                                            std::move(responder)));
    };
  };
  // Only fills in the callbacks; none of them runs while this hook builds the set.
  hooks.setup_steps = [](RunningApp& app) {
    SetupSteps steps;
    steps.open_database = [] {
      auto opened = open_database();
      // On failure nothing is published: db and state.db keep what they held. On success the
      // address goes into state before the list filling is queued.
      if (!opened) return Status::err(opened.error());
      db = std::move(opened).value();
      state.db = db.get();
      fill_note_list_later(*state.ordered, *db);
      return ok_status();
    };
    // No value means the settings could not be opened, which is kept apart from a plain "not
    // configured".
    steps.autostart_configured = []() -> std::optional<bool> {
      auto store = open_settings_store();
      if (!store) return std::nullopt;
      return autostart_configured(*store.value());
    };
    // Best effort: the step has no result, so a store that cannot be opened or saved is passed
    // over without a word to the caller.
    steps.mark_autostart_configured = [] {
      auto store = open_settings_store();
      if (!store) return;
      store.value()->set(settings_key::kAutostartConfigured, true);
      (void)store.value()->save();
    };
    // Steps 8-10: the capture and quick-ask shortcuts and Ctrl+N.
    steps.register_shortcuts = [&app] { return start_global_shortcuts(app.windows()); };
    // Uses the default limits, 120 seconds for a whole request and 15 for connecting.
    steps.build_http_client = [] {
      http = std::make_unique<SharedHttpClient>(HttpLimits{});
      state.http = http.get();
      return ok_status();
    };
    return steps;
  };
  hooks.after_setup = [](RunningApp& app, const SetupOutput& out) {
    app.state.silent_launch = out.silent_launch;
  };
  // Ctrl+N is for the popup: held while "main" is shown, given back when it
  // is hidden.
  hooks.on_window_visibility = [](const std::string& label, bool visible) {
    if (label == "main") popup_visibility_changed(state, visible);
  };

  // For the start-up benchmark and the recovery test: a file written once
  // every page loaded.
  if (const char* ready = std::getenv("ZELU_READY_FILE"); ready && *ready) {
    // Copied into a string because the hook runs later, when the environment's own text may have
    // changed. An empty variable counts as unset.
    const std::string path = ready;
    hooks.on_pages_loaded = [path] {
      // The file's existence is the whole signal; nothing is written into it. O_EXCL makes the
      // call fail on a path that already exists, leaving that file untouched, and such a failure
      // is ignored.
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) close(fd);
    };
  }
  return start_application(args, state, hooks);
}
