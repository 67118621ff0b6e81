#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/window.h"

namespace zelu::platform {

// One file of the embedded page, decompressed.
struct Asset {
  std::string bytes;
  std::string content_type;
};

// Answers a request path of the page scheme ("/", "/assets/x.js").
using AssetLookup = std::function<std::optional<Asset>(std::string_view path)>;

// The largest answer a page's call is given, in bytes of JSON or error text.
// A 64 MiB image as a data URI takes some 86 MiB; WebKit ends the whole
// program when it has to turn a text of a few GiB into a script string, and
// a page could not hold such an answer anyway. A larger answer is refused
// with a rejection that says so.
inline constexpr std::size_t kMaxReplyBytes = std::size_t(128) << 20;

// The one-shot answer channel of a page's call. Either method may be used
// from any thread; only the first answer counts.
class Reply {
public:
  virtual ~Reply() = default;
  // The call completes with this JSON value.
  virtual void resolve(std::string value_json) = 0;
  // The call fails with this error text.
  virtual void reject(std::string error_text) = 0;
};

// A named command from one window's page.
struct PageCall {
  std::string window_label;
  std::string command;
  std::string args_json;  // a JSON object
};

using CommandHandler = std::function<void(PageCall call, std::shared_ptr<Reply> reply)>;

// Decides whether the page at `uri` in the window `label` may use the shell's
// own operation `op` ("event.emit", "window.show", "opener.open-url", ...):
// nothing when it may, else the refusal text.
using OperationCheck = std::function<std::optional<std::string>(
    std::string_view op, std::string_view label, std::string_view uri)>;

// Decides whether a page may listen to (`for_emit` false) or emit the event
// `name`: nothing when it may, else the refusal text.
using EventNameCheck = std::function<std::optional<std::string>(std::string_view name, bool for_emit)>;

// Start at login, as the pages switch it.
class Autostart {
public:
  virtual ~Autostart() = default;
  virtual Status enable() = 0;
  virtual Status disable() = 0;
  virtual Result<bool> is_enabled() = 0;
};

// The script injected at document start into every page of our origin in the
// window `label` (the page's bridge globals).
using PageScript = std::function<std::string(std::string_view label)>;
// The scripts that hand one event to a page, run in this order.
using EventScripts = std::function<std::vector<std::string>(std::string_view event, std::string_view payload_json)>;

struct WebShellOptions {
  // The page origin: scheme "zelu", host "app" give "zelu://app".
  std::string scheme;
  std::string host;
  std::string content_security_policy;  // sent with every answer of the scheme
  AssetLookup assets;
  PageScript page_script;
  EventScripts event_scripts;
  std::string message_handler_name;  // the pages post to this handler (with reply)
  CommandHandler on_command;
  OperationCheck authorize;
  EventNameCheck check_event;
  // Whether the opener may hand this URL to the system's default handler.
  std::function<bool(std::string_view url)> url_allowed;
  std::string foreign_origin_error;  // the refusal of a message from elsewhere
  std::string opener_scope_error;    // followed by the refused URL
  Autostart* autostart = nullptr;
  // The icon of every window, RGBA rows top to bottom (may stay empty).
  std::vector<uint8_t> window_icon_rgba;
  int window_icon_width = 0;
  int window_icon_height = 0;
  // Lets WebKitWebDriver drive the windows (only with --automation).
  bool automation = false;
  // Where the web views keep local storage and caches (empty: the toolkit's
  // default folders).
  std::string data_directory;
  std::string cache_directory;
  // Called on the main thread whenever a window is shown or hidden (a
  // destroyed window counts as hidden).
  std::function<void(const std::string& label, bool visible)> on_visibility;
  // Where the served files lie, stored, in the program image. Once the pages
  // have loaded, these pages are given back to the system: a later request
  // reads them from the program file again.
  const void* assets_storage = nullptr;
  std::size_t assets_storage_size = 0;
  // Called once when every window of create_windows() has loaded its page.
  std::function<void()> on_pages_loaded;
  std::string application_name;
  std::string application_version;
};

// The desktop shell: windows with web views, the page bridge, the main loop.
class WebShell : public Desktop {
public:
  // Creates the windows of `specs`, hidden or not as each says. Main thread.
  virtual Status create_windows(const std::vector<WindowSpec>& specs) = 0;
  // Runs the main loop until quit(); returns the exit code.
  virtual int run() = 0;
  virtual void quit(int code) = 0;
};

// Initialises the toolkit (needs a display) and builds the shell.
Result<std::unique_ptr<WebShell>> create_web_shell(WebShellOptions options);

}  // namespace zelu::platform
