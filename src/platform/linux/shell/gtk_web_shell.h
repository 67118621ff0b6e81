#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/shell/asset_scheme.h"
#include "platform/linux/shell/main_queue.h"
#include "platform/web_shell.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitAutomationSession WebKitAutomationSession;

namespace zelu::platform::linux_shell {

class GtkWebWindow;

// The desktop shell on Linux: GTK 3 windows, each holding one WebKitGTK web
// view; all views share one web context (one web process) that serves the
// embedded page from our own URI scheme.
class GtkWebShell final : public WebShell {
public:
  explicit GtkWebShell(WebShellOptions options);
  Status init();

  Status create_windows(const std::vector<WindowSpec>& specs) override;
  std::shared_ptr<Window> window(std::string_view label) override;
  std::shared_ptr<Window> create_window(const WindowSpec& spec) override;
  std::optional<std::vector<Monitor>> available_monitors() override;
  std::optional<Monitor> primary_monitor() override;
  std::optional<Point> cursor_position() override;
  void post(std::function<void()> task) override { queue_.post(std::move(task)); }
  void emit(std::string_view event, std::string payload_json) override;
  int run() override;
  void quit(int code) override;

  // Used by the windows.
  const std::string& origin() const { return origin_; }
  WebKitWebContext* context() const { return context_; }
  const WebShellOptions& options() const { return options_; }
  MainQueue& queue() { return queue_; }
  void forget(const std::string& label, const GtkWebWindow* w);
  // A window's page has loaded for the first time.
  void page_loaded();

private:
  WebKitWebView* main_view();
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, void* self);

  WebShellOptions options_;
  std::string origin_;
  AssetScheme assets_;
  WebKitWebContext* context_ = nullptr;
  std::map<std::string, std::shared_ptr<GtkWebWindow>> windows_;
  MainQueue queue_;
  int exit_code_ = 0;
  int pending_loads_ = 0;
};

}  // namespace zelu::platform::linux_shell
