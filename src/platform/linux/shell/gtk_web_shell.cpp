// The desktop shell on Linux: GTK 3 windows, each holding one WebKitGTK web
// view that loads the embedded page from our own URI scheme.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/linux/shell/bridge_script.h"
#include "platform/linux/shell/main_queue.h"
#include "platform/linux/shell/page_message.h"
#include "platform/linux/shell/web_process_recovery.h"
#include "platform/web_shell.h"

namespace zelu::platform {
namespace linux_shell {
namespace {

using json = nlohmann::json;

// Whether `uri` lies inside `origin` ("zelu://app"): the origin itself or a
// path below it, nothing that merely starts with the same letters.
bool within_origin(const std::string& origin, const char* uri) {
  if (!uri) return false;
  const size_t n = origin.size();
  return std::strncmp(uri, origin.c_str(), n) == 0 &&
         (uri[n] == '/' || uri[n] == '\0' || uri[n] == '#' || uri[n] == '?');
}

bool uri_has_scheme(const char* uri, std::initializer_list<const char*> schemes) {
  if (!uri) return false;
  char* scheme = g_uri_parse_scheme(uri);
  if (!scheme) return false;
  bool hit = false;
  for (const char* s : schemes) hit = hit || g_ascii_strcasecmp(scheme, s) == 0;
  g_free(scheme);
  return hit;
}

Monitor to_monitor(GdkMonitor* m) {
  GdkRectangle g;
  gdk_monitor_get_geometry(m, &g);
  const int s = gdk_monitor_get_scale_factor(m);
  return Monitor{g.x * s, g.y * s, uint32_t(std::max(0, g.width * s)),
                 uint32_t(std::max(0, g.height * s)), double(s)};
}

class GtkWebShell;

class GtkWebWindow final : public Window, public std::enable_shared_from_this<GtkWebWindow> {
public:
  GtkWebWindow(GtkWebShell& shell, const WindowSpec& spec) : shell_(shell), spec_(spec) {}
  ~GtkWebWindow() override;

  bool build(WebKitWebView* related);
  WebKitWebView* view() const { return view_; }

  const std::string& label() const override { return spec_.label; }
  bool exists() const override { return window_ != nullptr; }

  void show() override {
    if (!window_) return;
    gtk_widget_show_all(window_);
  }
  void hide() override {
    if (window_) gtk_widget_hide(window_);
  }
  void unminimize() override {
    if (window_) gtk_window_deiconify(GTK_WINDOW(window_));
  }
  void set_always_on_top(bool on) override {
    if (window_) gtk_window_set_keep_above(GTK_WINDOW(window_), on);
  }
  void set_focus() override {
    // Focusing never shows a hidden window (a late refocus after a hide).
    if (!window_ || !gtk_widget_get_visible(window_)) return;
    gtk_window_present(GTK_WINDOW(window_));
    if (GdkWindow* gw = gtk_widget_get_window(window_)) gdk_window_focus(gw, GDK_CURRENT_TIME);
    if (view_) gtk_widget_grab_focus(GTK_WIDGET(view_));
  }
  void set_size_physical(Size size) override {
    const double s = scale();
    set_size_logical(size.width / s, size.height / s);
  }
  void set_size_logical(double width, double height) override {
    if (!window_) return;
    int w = std::max(1, int(std::lround(width)));
    int h = std::max(1, int(std::lround(height)));
    if (spec_.min_width) w = std::max(w, int(*spec_.min_width));
    if (spec_.min_height) h = std::max(h, int(*spec_.min_height));
    if (!spec_.resizable) fix_size(w, h);
    gtk_window_resize(GTK_WINDOW(window_), w, h);
  }
  void set_position_physical(Point p) override {
    const double s = scale();
    set_position_logical(p.x / s, p.y / s);
  }
  void set_position_logical(double x, double y) override {
    if (window_) gtk_window_move(GTK_WINDOW(window_), int(std::lround(x)), int(std::lround(y)));
  }

  std::optional<bool> is_visible() const override {
    if (!window_) return std::nullopt;
    return bool(gtk_widget_get_visible(window_));
  }
  std::optional<Point> outer_position() const override {
    if (!window_) return std::nullopt;
    const int s = int(scale());
    GdkWindow* gw = gtk_widget_get_window(window_);
    if (gw && gtk_widget_get_mapped(window_)) {
      GdkRectangle r;
      gdk_window_get_frame_extents(gw, &r);
      return Point{r.x * s, r.y * s};
    }
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    return Point{x * s, y * s};
  }
  std::optional<Size> outer_size() const override {
    if (!window_) return std::nullopt;
    const int s = int(scale());
    GdkWindow* gw = gtk_widget_get_window(window_);
    if (gw && gtk_widget_get_mapped(window_)) {
      GdkRectangle r;
      gdk_window_get_frame_extents(gw, &r);
      return Size{uint32_t(std::max(0, r.width * s)), uint32_t(std::max(0, r.height * s))};
    }
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    return Size{uint32_t(std::max(0, w * s)), uint32_t(std::max(0, h * s))};
  }
  std::optional<double> scale_factor() const override {
    if (!window_) return std::nullopt;
    return scale();
  }
  std::optional<Monitor> current_monitor() const override {
    if (!window_) return std::nullopt;
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkMonitor* m = nullptr;
    if (GdkWindow* gw = gtk_widget_get_window(window_); gw && gtk_widget_get_mapped(window_)) {
      m = gdk_display_get_monitor_at_window(display, gw);
    } else {
      int x = 0, y = 0;
      gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
      m = gdk_display_get_monitor_at_point(display, x, y);
    }
    if (!m) return std::nullopt;
    return to_monitor(m);
  }
  void set_close_handler(std::function<bool()> handler) override {
    close_handler_ = std::move(handler);
  }

  void evaluate(const std::string& script) {
    if (!view_) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), gssize(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }

private:
  // A window the user may not resize keeps the size the program gives it:
  // its smallest and largest sizes are both that size.
  void fix_size(int w, int h) {
    GdkGeometry hints{};
    hints.min_width = hints.max_width = w;
    hints.min_height = hints.max_height = h;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints,
                                  GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }
  double scale() const { return window_ ? double(gtk_widget_get_scale_factor(window_)) : 1.0; }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  bool first_load_done_ = false;

  void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void run_operation(const std::string& op, const nlohmann::json& args,
                     const std::shared_ptr<Reply>& reply);
  void deliver_local(const std::string& event, const std::string& payload_json);
  void visibility_changed(bool visible);

  // Files dragged in from other applications reach the page as
  // "zelu://drag-drop" events instead of the page's own drop handling.
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext* ctx, gint x, gint y, guint time, gpointer self);
  static void on_drag_leave(GtkWidget*, GdkDragContext* ctx, guint time, gpointer self);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext* ctx, gint x, gint y, guint time, gpointer self);
  static void on_drag_data(GtkWidget*, GdkDragContext* ctx, gint x, gint y, GtkSelectionData* data,
                           guint info, guint time, gpointer self);
  void emit_drag(const char* type, int x, int y, bool with_paths);
  // Dragging files out of the page to another application.
  void start_drag_out(std::vector<std::string> paths, const std::string& icon);
  static void on_drag_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer self);
  static void on_drag_end(GtkWidget*, GdkDragContext*, gpointer self);
  std::vector<std::string> out_uris_;
  bool dragging_out_ = false;
  enum class DragWait { none, enter, drop };
  DragWait drag_wait_ = DragWait::none;
  bool drag_inside_ = false;
  bool drag_dropping_ = false;
  std::vector<std::string> drag_paths_;
  int drag_x_ = 0, drag_y_ = 0;
  void open_externally(const char* uri);

  GtkWebShell& shell_;
  WindowSpec spec_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::function<bool()> close_handler_;
};

class ScriptReply final : public Reply {
public:
  ScriptReply(MainQueue& queue, WebKitScriptMessageReply* reply, JSCContext* context)
      : queue_(queue), reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~ScriptReply() override {
    // A call nobody answered still settles, so the page never waits forever.
    if (!answered_.exchange(true)) send(false, "no answer");
    WebKitScriptMessageReply* reply = reply_;
    JSCContext* context = context_;
    queue_.post([reply, context] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }
  void resolve(std::string value_json) override {
    if (!answered_.exchange(true)) send(true, value_json.empty() ? "null" : std::move(value_json));
  }
  void reject(std::string error_text) override {
    if (!answered_.exchange(true)) send(false, std::move(error_text));
  }

private:
  void send(bool ok, std::string text) {
    // The last guard before the text becomes a script string.
    if (text.size() > kMaxReplyBytes) {
      ok = false;
      text = "the answer is too large for the page: " + std::to_string(text.size()) +
             " bytes, more than the " + std::to_string(kMaxReplyBytes >> 20) + " MiB limit";
    }
    // An error message travels as a C string: a NUL in it would cut it short.
    if (!ok)
      for (size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', at))
        text.replace(at, 1, "\xEF\xBF\xBD");
    WebKitScriptMessageReply* reply = webkit_script_message_reply_ref(reply_);
    JSCContext* context = JSC_CONTEXT(g_object_ref(context_));
    queue_.post([reply, context, ok, text = std::move(text)] {
      if (ok) {
        JSCValue* v = jsc_value_new_string(context, text.c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
      } else {
        webkit_script_message_reply_return_error_message(reply, text.c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }
  MainQueue& queue_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> answered_{false};
};

class GtkWebShell final : public WebShell {
public:
  explicit GtkWebShell(WebShellOptions options)
      : options_(std::move(options)), origin_(options_.scheme + "://" + options_.host) {}

  Status init();

  Status create_windows(const std::vector<WindowSpec>& specs) override {
    pending_loads_ = int(specs.size());
    for (const auto& spec : specs) {
      if (!create_window(spec)) return Status::err("cannot create the window " + spec.label);
    }
    return ok_status();
  }

  std::shared_ptr<Window> window(std::string_view label) override {
    auto it = windows_.find(std::string(label));
    if (it == windows_.end() || !it->second->exists()) return nullptr;
    return it->second;
  }

  std::shared_ptr<Window> create_window(const WindowSpec& spec) override {
    WebKitWebView* related = nullptr;
    for (auto& [_, w] : windows_) {
      if (w->exists() && w->view()) {
        related = w->view();
        break;
      }
    }
    auto w = std::make_shared<GtkWebWindow>(*this, spec);
    if (!w->build(related)) return nullptr;
    windows_[spec.label] = w;
    return w;
  }

  std::optional<std::vector<Monitor>> available_monitors() override {
    GdkDisplay* d = gdk_display_get_default();
    if (!d) return std::nullopt;
    std::vector<Monitor> out;
    for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i) {
      if (GdkMonitor* m = gdk_display_get_monitor(d, i)) out.push_back(to_monitor(m));
    }
    return out;
  }

  std::optional<Monitor> primary_monitor() override {
    GdkDisplay* d = gdk_display_get_default();
    if (!d) return std::nullopt;
    GdkMonitor* m = gdk_display_get_primary_monitor(d);
    if (!m) m = gdk_display_get_monitor_at_point(d, 0, 0);
    if (!m) return std::nullopt;
    return to_monitor(m);
  }

  std::optional<Point> cursor_position() override {
    GdkDisplay* d = gdk_display_get_default();
    if (!d) return std::nullopt;
    GdkSeat* seat = gdk_display_get_default_seat(d);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::nullopt;
    int x = 0, y = 0;
    GdkScreen* screen = nullptr;
    gdk_device_get_position(pointer, &screen, &x, &y);
    GdkMonitor* m = gdk_display_get_monitor_at_point(d, x, y);
    const int s = m ? gdk_monitor_get_scale_factor(m) : 1;
    return Point{x * s, y * s};
  }

  void post(std::function<void()> task) override { queue_.post(std::move(task)); }

  void emit(std::string_view event, std::string payload_json) override {
    std::string script = event_delivery_script(event, payload_json);
    queue_.post([this, script = std::move(script)] {
      for (auto& [_, w] : windows_) {
        if (w->exists()) w->evaluate(script);
      }
    });
  }

  int run() override {
    gtk_main();
    return exit_code_;
  }
  void quit(int code) override {
    exit_code_ = code;
    gtk_main_quit();
  }

  // Used by the windows.
  const std::string& origin() const { return origin_; }
  WebKitWebContext* context() const { return context_; }
  const WebShellOptions& options() const { return options_; }
  MainQueue& queue() { return queue_; }
  void forget(const std::string& label, const GtkWebWindow* w) {
    auto it = windows_.find(label);
    if (it != windows_.end() && it->second.get() == w) windows_.erase(it);
  }
  WebKitWebView* main_view() {
    auto it = windows_.find("main");
    if (it != windows_.end() && it->second->exists()) return it->second->view();
    for (auto& [_, w] : windows_) {
      if (w->exists()) return w->view();
    }
    return nullptr;
  }

private:
  static void serve(WebKitURISchemeRequest* request, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self);

  WebShellOptions options_;
  std::string origin_;
  WebKitWebContext* context_ = nullptr;
  std::map<std::string, std::shared_ptr<GtkWebWindow>> windows_;
  MainQueue queue_;
  int exit_code_ = 0;
  int pending_loads_ = 0;

public:
  void page_loaded() {
    if (pending_loads_ > 0 && --pending_loads_ == 0) {
      // The pages' files were decompressed into the heap while loading; hand
      // what is free of it back to the system, the program idles from here.
      malloc_trim(0);
      if (options_.on_pages_loaded) options_.on_pages_loaded();
    }
  }
};

GtkWebWindow::~GtkWebWindow() {
  if (window_) gtk_widget_destroy(window_);
}

bool GtkWebWindow::build(WebKitWebView* related) {
  content_ = webkit_user_content_manager_new();
  const std::string script = bridge_script(spec_.label);
  const std::string pattern = shell_.origin() + "/*";
  const char* allow[] = {pattern.c_str(), nullptr};
  WebKitUserScript* user_script = webkit_user_script_new(
      script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      allow, nullptr);
  webkit_user_content_manager_add_script(content_, user_script);
  webkit_user_script_unref(user_script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kMessageHandlerName,
                                                                         nullptr);
  g_signal_connect(content_, "script-message-with-reply-received::zelu",
                   G_CALLBACK(&GtkWebWindow::on_script_message), this);

  const bool automation = shell_.options().automation;
  GObject* obj;
  if (related) {
    // A related view shares the web process and takes its automation state
    // from the view it is related to.
    obj = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                "user-content-manager", content_, nullptr));
  } else {
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // Mostly hidden windows with flat pages: GPU compositing, WebGL and the
    // back-forward page cache cost memory and give nothing here.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    obj = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell_.context(), "settings",
                                settings, "user-content-manager", content_,
                                "is-controlled-by-automation", automation, nullptr));
    g_object_unref(settings);
  }
  view_ = WEBKIT_WEB_VIEW(obj);
  g_object_unref(content_);  // the view holds it

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(window_);
  gtk_window_set_title(win, spec_.title.c_str());
  gtk_window_set_decorated(win, spec_.decorations);
  // Fixed-size windows stay resizable for the toolkit so that the program can
  // size them; the user cannot (see fix_size).
  gtk_window_set_resizable(win, TRUE);
  gtk_window_set_keep_above(win, spec_.always_on_top);
  gtk_window_set_skip_taskbar_hint(win, spec_.skip_taskbar);
  gtk_window_set_skip_pager_hint(win, spec_.skip_taskbar);
  gtk_window_set_focus_on_map(win, spec_.focus);
  gtk_window_set_accept_focus(win, TRUE);
  gtk_window_set_default_size(win, int(spec_.width), int(spec_.height));
  if (!spec_.resizable) {
    fix_size(int(spec_.width), int(spec_.height));
  } else if (spec_.min_width || spec_.min_height) {
    GdkGeometry hints{};
    hints.min_width = int(spec_.min_width.value_or(0));
    hints.min_height = int(spec_.min_height.value_or(0));
    gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (spec_.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  if (spec_.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window_);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window_, visual);
    gtk_widget_set_app_paintable(window_, TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkWebWindow::on_delete), this);
  g_signal_connect(window_, "show", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                     static_cast<GtkWebWindow*>(p)->visibility_changed(true);
                   }), this);
  g_signal_connect(window_, "hide", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                     static_cast<GtkWebWindow*>(p)->visibility_changed(false);
                   }), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&GtkWebWindow::on_destroy), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkWebWindow::on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(&GtkWebWindow::on_create), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkWebWindow::on_load_changed), this);
  g_signal_connect(view_, "drag-motion", G_CALLBACK(&GtkWebWindow::on_drag_motion), this);
  g_signal_connect(view_, "drag-leave", G_CALLBACK(&GtkWebWindow::on_drag_leave), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(&GtkWebWindow::on_drag_drop), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(&GtkWebWindow::on_drag_data), this);
  g_signal_connect(view_, "drag-data-get", G_CALLBACK(&GtkWebWindow::on_drag_get), this);
  g_signal_connect(view_, "drag-end", G_CALLBACK(&GtkWebWindow::on_drag_end), this);

  const std::string uri = shell_.origin() + (spec_.url.empty() ? "/" : spec_.url);
  webkit_web_view_load_uri(view_, uri.c_str());
  reload_after_web_process_ends(view_, uri);
  gtk_widget_show(GTK_WIDGET(view_));
  gtk_widget_realize(window_);
  if (spec_.visible) show();
  return true;
}

gboolean GtkWebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer p) {
  auto* self = static_cast<GtkWebWindow*>(p);
  self->deliver_local("zelu://close-requested", "null");
  if (self->close_handler_ && self->close_handler_()) return TRUE;
  return FALSE;
}

void GtkWebWindow::on_destroy(GtkWidget*, gpointer p) {
  auto* self = static_cast<GtkWebWindow*>(p);
  const bool was_visible = self->window_ && gtk_widget_get_visible(self->window_);
  self->window_ = nullptr;
  if (was_visible) self->visibility_changed(false);
  self->view_ = nullptr;
  self->close_handler_ = nullptr;
  // Keep this object alive until the handles that still point at it go.
  auto keep = self->shared_from_this();
  self->shell_.forget(self->spec_.label, self);
}

void GtkWebWindow::open_externally(const char* uri) {
  const auto& opts = shell_.options();
  const char* page = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  if (!opts.authorize || opts.authorize("opener.open-url", spec_.label, page ? page : "")) return;
  if (!opts.url_allowed || !opts.url_allowed(uri)) return;
  g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
}

gboolean GtkWebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer p) {
  auto* self = static_cast<GtkWebWindow*>(p);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  const bool link = webkit_navigation_action_get_navigation_type(action) ==
                    WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  const guint modifiers = webkit_navigation_action_get_modifiers(action);
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                          (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK));
  const bool external_scheme = uri_has_scheme(uri, {"http", "https", "mailto", "tel"});

  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && !new_window &&
      (within_origin(self->shell_.origin(), uri) ||
       (uri && (std::strcmp(uri, "about:blank") == 0 || std::strcmp(uri, "about:srcdoc") == 0)))) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Everything else stays out of the view; a link the user followed goes to
  // the system's handler instead.
  webkit_policy_decision_ignore(decision);
  const bool left_button = webkit_navigation_action_get_mouse_button(action) <= 1;
  const bool meta_or_alt = modifiers & (GDK_META_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK);
  if (external_scheme && (link || new_window) && left_button && !meta_or_alt &&
      webkit_navigation_action_is_user_gesture(action)) {
    self->open_externally(uri);
  }
  return TRUE;
}

void GtkWebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer p) {
  auto* self = static_cast<GtkWebWindow*>(p);
  if (event != WEBKIT_LOAD_FINISHED || self->first_load_done_) return;
  self->first_load_done_ = true;
  self->shell_.page_loaded();
}

GtkWidget* GtkWebWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // pages never open windows of their own
}

gboolean GtkWebWindow::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                         WebKitScriptMessageReply* reply, gpointer p) {
  static_cast<GtkWebWindow*>(p)->handle_message(value, reply);
  return TRUE;
}

void GtkWebWindow::handle_message(JSCValue* value, WebKitScriptMessageReply* raw_reply) {
  auto reply = std::make_shared<ScriptReply>(shell_.queue(), raw_reply, jsc_value_get_context(value));
  const auto& opts = shell_.options();

  // Only our own pages reach the native side.
  const char* page_uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  if (!within_origin(shell_.origin(), page_uri)) {
    reply->reject(opts.foreign_origin_error);
    return;
  }
  char* text = jsc_value_to_json(value, 0);
  auto read = read_page_message(text);
  g_free(text);
  if (auto* refusal = std::get_if<std::string>(&read)) {
    reply->reject(std::move(*refusal));
    return;
  }
  PageMessage& message = std::get<PageMessage>(read);

  if (message.invoke) {
    if (!opts.on_command) {
      reply->reject("command " + message.name + " not found");
      return;
    }
    opts.on_command(PageCall{spec_.label, message.name, message.args.dump()}, reply);
    return;
  }
  const std::string& op = message.name;
  if (!opts.authorize) {
    reply->reject("not allowed: " + op + " on window " + spec_.label);
    return;
  }
  if (auto refusal = opts.authorize(op, spec_.label, page_uri)) {
    reply->reject(*refusal);
    return;
  }
  run_operation(op, message.args, reply);
}

void GtkWebWindow::run_operation(const std::string& op, const json& args,
                                 const std::shared_ptr<Reply>& reply) {
  const auto& opts = shell_.options();
  auto text_arg = [&](const char* key) -> std::optional<std::string> {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  if (op == "event.listen" || op == "event.unlisten" || op == "event.emit") {
    // The window-local "zelu://" events come from the shell alone.
    auto event = text_arg("event");
    if (!event) return reply->reject("invalid args for " + op + ": event");
    if (opts.check_event) {
      if (auto refusal = opts.check_event(*event, op == "event.emit")) return reply->reject(*refusal);
    }
  }
  if (op == "event.listen" || op == "event.unlisten") {
    reply->resolve("null");
  } else if (op == "event.emit") {
    auto event = text_arg("event");
    auto it = args.find("payload");
    shell_.emit(*event, it == args.end() ? "null" : it->dump());
    reply->resolve("null");
  } else if (op == "window.show") {
    show();
    reply->resolve("null");
  } else if (op == "window.hide") {
    hide();
    reply->resolve("null");
  } else if (op == "window.start-dragging") {
    if (window_) {
      GdkDisplay* d = gtk_widget_get_display(window_);
      GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(d));
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
    }
    reply->resolve("null");
  } else if (op == "drag.start-drag") {
    auto it = args.find("paths");
    if (it == args.end() || !it->is_array()) return reply->reject("invalid args for drag.start-drag: paths");
    std::vector<std::string> paths;
    for (const auto& p : *it) {
      if (!p.is_string()) return reply->reject("invalid args for drag.start-drag: paths");
      paths.push_back(p.get<std::string>());
      if (paths.back().find('\0') != std::string::npos)
        return reply->reject("invalid args for drag.start-drag: a path holds a NUL character");
    }
    std::string icon = text_arg("icon").value_or("");
    if (icon.find('\0') != std::string::npos)
      return reply->reject("invalid args for drag.start-drag: the icon path holds a NUL character");
    start_drag_out(std::move(paths), icon);
    reply->resolve("null");
  } else if (op == "window.destroy") {
    reply->resolve("null");
    if (window_) gtk_widget_destroy(window_);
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
    if (!opts.url_allowed || !opts.url_allowed(*url)) return reply->reject(opts.opener_scope_error + *url);
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url->c_str(), nullptr, &error)) {
      reply->reject(error ? error->message : "cannot open " + *url);
      if (error) g_error_free(error);
      return;
    }
    reply->resolve("null");
  } else {
    reply->reject("unsupported operation: " + op);
  }
}

namespace {

bool carries_files(GdkDragContext* ctx) {
  const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* t = gdk_drag_context_list_targets(ctx); t; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  }
  return false;
}

}  // namespace

void GtkWebWindow::emit_drag(const char* type, int x, int y, bool with_paths) {
  const double s = scale();
  json payload{{"type", type},
               {"paths", with_paths ? json(drag_paths_) : json::array()},
               {"position", {{"x", int(std::lround(x * s))}, {"y", int(std::lround(y * s))}}}};
  deliver_local("zelu://drag-drop", payload.dump());
}

gboolean GtkWebWindow::on_drag_motion(GtkWidget* w, GdkDragContext* ctx, gint x, gint y, guint time,
                                      gpointer p) {
  auto* self = static_cast<GtkWebWindow*>(p);
  if (!carries_files(ctx)) return FALSE;  // text and the page's own drags stay WebKit's
  self->drag_x_ = x;
  self->drag_y_ = y;
  if (!self->drag_inside_) {
    self->drag_inside_ = true;
    self->drag_wait_ = DragWait::enter;
    gtk_drag_get_data(w, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
  } else if (self->drag_wait_ == DragWait::none) {
    self->emit_drag("over", x, y, true);
  }
  gdk_drag_status(ctx, GDK_ACTION_COPY, time);
  return TRUE;
}

void GtkWebWindow::on_drag_leave(GtkWidget* w, GdkDragContext* ctx, guint, gpointer p) {
  auto* self = static_cast<GtkWebWindow*>(p);
  if (!carries_files(ctx)) return;
  g_signal_stop_emission_by_name(w, "drag-leave");
  // GTK reports a leave right before a drop as well; only a leave that no
  // drop follows is one.
  g_idle_add(+[](gpointer q) -> gboolean {
    auto* win = static_cast<GtkWebWindow*>(q);
    if (win->drag_inside_ && !win->drag_dropping_) {
      win->drag_inside_ = false;
      win->drag_wait_ = DragWait::none;
      win->emit_drag("leave", win->drag_x_, win->drag_y_, false);
      win->drag_paths_.clear();
    }
    return G_SOURCE_REMOVE;
  }, self);
}

gboolean GtkWebWindow::on_drag_drop(GtkWidget* w, GdkDragContext* ctx, gint x, gint y, guint time,
                                    gpointer p) {
  auto* self = static_cast<GtkWebWindow*>(p);
  if (!carries_files(ctx)) return FALSE;
  self->drag_dropping_ = true;
  self->drag_x_ = x;
  self->drag_y_ = y;
  self->drag_wait_ = DragWait::drop;
  gtk_drag_get_data(w, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void GtkWebWindow::on_drag_data(GtkWidget* w, GdkDragContext* ctx, gint, gint, GtkSelectionData* data,
                                guint, guint time, gpointer p) {
  auto* self = static_cast<GtkWebWindow*>(p);
  if (self->drag_wait_ == DragWait::none) {
    // A late answer of a file drag is still ours; everything else is WebKit's.
    if (carries_files(ctx)) g_signal_stop_emission_by_name(w, "drag-data-received");
    return;
  }
  g_signal_stop_emission_by_name(w, "drag-data-received");
  std::vector<std::string> paths;
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** u = uris; *u; ++u) {
      if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
        paths.emplace_back(file);
        g_free(file);
      }
    }
    g_strfreev(uris);
  }
  self->drag_paths_ = std::move(paths);
  const DragWait wait = self->drag_wait_;
  self->drag_wait_ = DragWait::none;
  if (wait == DragWait::enter) {
    self->emit_drag("enter", self->drag_x_, self->drag_y_, true);
    return;
  }
  self->emit_drag("drop", self->drag_x_, self->drag_y_, true);
  gtk_drag_finish(ctx, TRUE, FALSE, time);
  self->drag_inside_ = false;
  self->drag_dropping_ = false;
  self->drag_paths_.clear();
}

void GtkWebWindow::start_drag_out(std::vector<std::string> paths, const std::string& icon) {
  if (!view_ || paths.empty()) return;
  out_uris_.clear();
  for (const auto& path : paths) {
    if (gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr)) {
      out_uris_.emplace_back(uri);
      g_free(uri);
    }
  }
  if (out_uris_.empty()) return;
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(targets, 0);
  GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(view_));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(d));
  int x = -1, y = -1;
  if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(view_))) {
    gdk_window_get_device_position(gw, pointer, &x, &y, nullptr);
  }
  dragging_out_ = true;
  GdkDragContext* ctx =
      gtk_drag_begin_with_coordinates(GTK_WIDGET(view_), targets, GDK_ACTION_COPY, 1, nullptr, x, y);
  gtk_target_list_unref(targets);
  if (!ctx) {
    dragging_out_ = false;
    return;
  }
  if (!icon.empty()) {
    if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_scale(icon.c_str(), 64, 64, TRUE, nullptr)) {
      gtk_drag_set_icon_pixbuf(ctx, pixbuf, 0, 0);
      g_object_unref(pixbuf);
    }
  }
}

void GtkWebWindow::on_drag_get(GtkWidget* w, GdkDragContext*, GtkSelectionData* data, guint, guint,
                               gpointer p) {
  auto* self = static_cast<GtkWebWindow*>(p);
  if (!self->dragging_out_) return;  // the page's own drag: WebKit's
  g_signal_stop_emission_by_name(w, "drag-data-get");
  std::vector<gchar*> uris;
  for (auto& u : self->out_uris_) uris.push_back(u.data());
  uris.push_back(nullptr);
  gtk_selection_data_set_uris(data, uris.data());
}

void GtkWebWindow::on_drag_end(GtkWidget* w, GdkDragContext*, gpointer p) {
  auto* self = static_cast<GtkWebWindow*>(p);
  if (!self->dragging_out_) return;
  g_signal_stop_emission_by_name(w, "drag-end");
  self->dragging_out_ = false;
  self->out_uris_.clear();
}

void GtkWebWindow::visibility_changed(bool visible) {
  if (shell_.options().on_visibility) shell_.options().on_visibility(spec_.label, visible);
}

void GtkWebWindow::deliver_local(const std::string& event, const std::string& payload_json) {
  evaluate(event_delivery_script(event, payload_json));
}

void GtkWebShell::serve(WebKitURISchemeRequest* request, gpointer p) {
  auto* self = static_cast<GtkWebShell*>(p);
  auto fail = [&] {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  };
  // Only our own host is served.
  if (!within_origin(self->origin_, webkit_uri_scheme_request_get_uri(request))) return fail();
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<Asset> asset;
  if (self->options_.assets) asset = self->options_.assets(path ? path : "");
  if (!asset) return fail();

  auto* bytes = new std::string(std::move(asset->bytes));
  GBytes* data = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                            [](gpointer b) { delete static_cast<std::string*>(b); },
                                            bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(data)));
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
  if (!self->options_.content_security_policy.empty()) {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                self->options_.content_security_policy.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(data);
}

void GtkWebShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                        gpointer p) {
  auto* self = static_cast<GtkWebShell*>(p);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, self->options_.application_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(self->options_.application_version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, guint64(major), guint64(minor), guint64(micro));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer shell) -> WebKitWebView* {
                     return static_cast<GtkWebShell*>(shell)->main_view();
                   }),
                   self);
}

Status GtkWebShell::init() {
  if (!options_.data_directory.empty()) {
    // Private folders, made before WebKit would make them (and their parents)
    // readable by everyone.
    g_mkdir_with_parents(options_.data_directory.c_str(), 0700);
    if (!options_.cache_directory.empty()) g_mkdir_with_parents(options_.cache_directory.c_str(), 0700);
    WebKitWebsiteDataManager* data = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(
        WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", options_.data_directory.c_str(),
        "base-cache-directory",
        options_.cache_directory.empty() ? nullptr : options_.cache_directory.c_str(), nullptr));
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
  } else {
    context_ = webkit_web_context_new();
  }
  // The three views load the same page: the memory cache lets the second and
  // third take the script and stylesheet the first one loaded.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_WEB_BROWSER);
  if (options_.window_icon_width > 0 && options_.window_icon_height > 0 &&
      options_.window_icon_rgba.size() ==
          size_t(options_.window_icon_width) * size_t(options_.window_icon_height) * 4) {
    GBytes* pixels = g_bytes_new(options_.window_icon_rgba.data(), options_.window_icon_rgba.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, options_.window_icon_width,
                                                options_.window_icon_height, options_.window_icon_width * 4);
    g_bytes_unref(pixels);
    if (icon) {
      gtk_window_set_default_icon(icon);
      g_object_unref(icon);
    }
  }
  const char* scheme = options_.scheme.c_str();
  webkit_web_context_register_uri_scheme(context_, scheme, &GtkWebShell::serve, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(&GtkWebShell::on_automation_started),
                     this);
  }
  return ok_status();
}

}  // namespace
}  // namespace linux_shell

Result<std::unique_ptr<WebShell>> create_web_shell(WebShellOptions options) {
  // The pages draw without the GPU (see the view settings); without the
  // DMA-BUF renderer the web process does not load the GL stack either,
  // which saves it some 30 MB. A value the user set is kept.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  if (!gtk_init_check(nullptr, nullptr)) {
    return Result<std::unique_ptr<WebShell>>::err("cannot open the display");
  }
  auto shell = std::make_unique<linux_shell::GtkWebShell>(std::move(options));
  if (auto s = shell->init(); !s) return Result<std::unique_ptr<WebShell>>::err(s.error());
  return Result<std::unique_ptr<WebShell>>(std::unique_ptr<WebShell>(std::move(shell)));
}

}  // namespace zelu::platform
