/*
 * Takes a message a page posted from raw script value to answer. The page's address is checked
 * first, then the value becomes JSON text and is read, and only then is it routed. A command
 * leaves with the shared reply, which its handler may keep and answer later, while a shell
 * operation has to pass `authorize` and runs at once in one chain of name comparisons. The first
 * answer given to a reply counts and a reply dropped unanswered sends an error, so rejecting and
 * returning is enough to end the handling at any step.
 */
#include "platform/linux/shell/page_bridge.h"

#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/linux/shell/gtk_web_shell.h"
#include "platform/linux/shell/gtk_web_window.h"
#include "platform/linux/shell/main_loop_trace.h"
#include "platform/linux/shell/origin.h"
#include "platform/linux/shell/page_message.h"
#include "platform/linux/shell/script_reply.h"

namespace zelu::platform::linux_shell {
namespace {

using json = nlohmann::json;

// Expects an operation that `authorize` has let through. Each branch checks its own arguments
// before it acts, so a refused call has had no effect on the window or the shell.
void run_operation(GtkWebWindow& window, const std::string& op, const json& args,
                   const std::shared_ptr<Reply>& reply) {
  GtkWebShell& shell = window.shell();
  const auto& opts = shell.options();
  // A missing key and a value of another type both give nullopt, so the page gets the same refusal
  // for either.
  auto text_arg = [&](const char* key) -> std::optional<std::string> {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  // The event name is checked here for all three operations, ahead of the branches, which rely on
  // it. The flag given to `check_event` is true for an emit alone.
  if (op == "event.listen" || op == "event.unlisten" || op == "event.emit") {
    // The window-local "zelu://" events come from the shell alone.
    auto event = text_arg("event");
    if (!event) return reply->reject("invalid args for " + op + ": event");
    if (opts.check_event) {
      if (auto refusal = opts.check_event(*event, op == "event.emit")) return reply->reject(*refusal);
    }
  }
  if (op == "event.listen" || op == "event.unlisten") {
    // Nothing is registered on this side: once its name has passed, listening or unlistening
    // simply succeeds.
    reply->resolve("null");
  } else if (op == "event.emit") {
    // The check above has returned for a missing name, so `*event` holds a value.
    auto event = text_arg("event");
    auto payload = emitted_payload(*event, args);
    if (!payload) return reply->reject(payload.error());
    shell.emit(*event, std::move(payload).value());
    reply->resolve("null");
  } else if (op == "window.show") {
    window.show();
    reply->resolve("null");
  } else if (op == "window.hide") {
    window.hide();
    reply->resolve("null");
  } else if (op == "window.start-dragging") {
    window.begin_move_drag();
    reply->resolve("null");
  } else if (op == "drag.start-drag") {
    auto it = args.find("paths");
    if (it == args.end() || !it->is_array()) return reply->reject("invalid args for drag.start-drag: paths");
    std::vector<std::string> paths;
    // One bad entry refuses the whole drag, before start_drag_out sees any path. An empty array
    // passes.
    for (const auto& p : *it) {
      if (!p.is_string()) return reply->reject("invalid args for drag.start-drag: paths");
      paths.push_back(p.get<std::string>());
      if (paths.back().find('\0') != std::string::npos)
        return reply->reject("invalid args for drag.start-drag: a path holds a NUL character");
    }
    // The icon is optional, unlike the paths: absent or not a string, it counts as empty.
    std::string icon = text_arg("icon").value_or("");
    if (icon.find('\0') != std::string::npos)
      return reply->reject("invalid args for drag.start-drag: the icon path holds a NUL character");
    window.start_drag_out(std::move(paths), icon);
    reply->resolve("null");
  } else if (op == "window.destroy") {
    // The answer is given before the window is destroyed, since the page waiting for it belongs to
    // that window.
    reply->resolve("null");
    window.destroy();
  } else if (op == "autostart.is-enabled" || op == "autostart.enable" || op == "autostart.disable") {
    if (!opts.autostart) return reply->reject("unsupported operation: " + op);
    if (op == "autostart.is-enabled") {
      auto r = opts.autostart->is_enabled();
      if (r) reply->resolve(r.value() ? "true" : "false");
      else reply->reject(r.error());
    } else {
      auto r = op == "autostart.enable" ? opts.autostart->enable() : opts.autostart->disable();
      if (r) reply->resolve("null");
      else reply->reject(r.error());
    }
  } else if (op == "opener.open-url") {
    auto url = text_arg("url");
    if (!url) return reply->reject("invalid args for opener.open-url: url");
    if (url->find('\0') != std::string::npos)
      return reply->reject("invalid args for opener.open-url: the address holds a NUL character");
    // Without a `url_allowed` check every address is refused, so opening has to be enabled on
    // purpose.
    if (!opts.url_allowed || !opts.url_allowed(*url)) return reply->reject(opts.opener_scope_error + *url);
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url->c_str(), nullptr, &error)) {
      // The text is copied into the reply before the GError that owns it is freed.
      reply->reject(error ? error->message : "cannot open " + *url);
      if (error) g_error_free(error);
      return;
    }
    reply->resolve("null");
  } else {
    reply->reject("unsupported operation: " + op);
  }
}

}  // namespace

void handle_page_message(GtkWebWindow& window, JSCValue* value, WebKitScriptMessageReply* raw_reply) {
  GtkWebShell& shell = window.shell();
  // Created before the first check, so that each refusal below has a reply to go through.
  auto reply = std::make_shared<ScriptReply>(shell.queue(), raw_reply, jsc_value_get_context(value),
                                             window.held_replies());
  const auto& opts = shell.options();

  // Only our own pages reach the native side.
  const char* page_uri = window.page_uri();
  // Comes before the value is serialised or parsed, so a foreign page's message costs no more than
  // this comparison.
  if (!within_origin(shell.origin(), page_uri)) {
    reply->reject(opts.foreign_origin_error);
    return;
  }
  main_loop_trace::Scope scope("page message");
  // The result can be null for a value JSON cannot express; read_page_message takes that as
  // malformed and g_free accepts it. The text may be freed at once because `read` owns its
  // strings.
  char* text = jsc_value_to_json(value, 0);
  auto read = read_page_message(text);
  g_free(text);
  if (auto* refusal = std::get_if<std::string>(&read)) {
    reply->reject(std::move(*refusal));
    return;
  }
  PageMessage& message = std::get<PageMessage>(read);
  main_loop_trace::Scope named("page message", message.name);

  if (message.invoke) {
    if (!opts.on_command) {
      reply->reject("command " + message.name + " not found");
      return;
    }
    opts.on_command(PageCall{window.label(), message.name, message.args.dump()}, reply);
    return;
  }
  const std::string& op = message.name;
  // A shell without an `authorize` hook runs no operation at all.
  if (!opts.authorize) {
    reply->reject("not allowed: " + op + " on window " + window.label());
    return;
  }
  if (auto refusal = opts.authorize(op, window.label(), page_uri)) {
    reply->reject(*refusal);
    return;
  }
  run_operation(window, op, message.args, reply);
}

}  // namespace zelu::platform::linux_shell
