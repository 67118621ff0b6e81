#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/shell/file_drag.h"
#include "platform/linux/shell/held_replies.h"
#include "platform/window.h"

typedef struct _GtkWidget GtkWidget;
typedef union _GdkEvent GdkEvent;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCValue JSCValue;

namespace zelu::platform::linux_shell {

class GtkWebShell;

// One GTK window holding one web view that loads the embedded page.
class GtkWebWindow final : public Window, public std::enable_shared_from_this<GtkWebWindow> {
public:
  GtkWebWindow(GtkWebShell& shell, const WindowSpec& spec);
  ~GtkWebWindow() override;

  // Makes the view (sharing the web process of `related` when given) and
  // the window, and starts loading the page.
  bool build(WebKitWebView* related);
  WebKitWebView* view() const { return view_; }
  GtkWebShell& shell() const { return shell_; }

  const std::string& label() const override { return spec_.label; }
  bool exists() const override { return window_ != nullptr; }

  void show() override;
  void hide() override;
  void unminimize() override;
  void set_always_on_top(bool on) override;
  void set_focus() override;
  void set_size_physical(Size size) override;
  void set_size_logical(double width, double height) override;
  void set_position_physical(Point p) override;
  void set_position_logical(double x, double y) override;

  std::optional<bool> is_visible() const override;
  std::optional<Point> outer_position() const override;
  std::optional<Size> outer_size() const override;
  std::optional<double> scale_factor() const override;
  std::optional<Monitor> current_monitor() const override;
  void set_close_handler(std::function<bool()> handler) override;

  // The page's own operations on its window.
  void begin_move_drag();
  void destroy();
  void start_drag_out(std::vector<std::string> paths, const std::string& icon);

  // The address the view shows now (null before the first load).
  const char* page_uri() const;
  // Runs `script` in the page (main thread).
  void evaluate(const std::string& script);
  // Hands one window-local event to this page alone.
  void deliver_local(const std::string& event, const std::string& payload_json);
  // The large answers this window's page has still to take.
  const std::shared_ptr<HeldReplies>& held_replies() const { return held_; }

private:
  // A window the user may not resize keeps the size the program gives it:
  // its smallest and largest sizes are both that size.
  void fix_size(int w, int h);
  double scale() const;

  static int on_delete(GtkWidget*, GdkEvent*, void* self);
  static void on_destroy(GtkWidget*, void* self);
  static int on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               void* self);
  static void on_load_changed(WebKitWebView*, int event, void* self);
  void visibility_changed(bool visible);
  void open_externally(const char* uri);

  GtkWebShell& shell_;
  WindowSpec spec_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::function<bool()> close_handler_;
  bool first_load_done_ = false;
  FileDrag file_drag_;
  std::shared_ptr<HeldReplies> held_ = std::make_shared<HeldReplies>();
};

}  // namespace zelu::platform::linux_shell
