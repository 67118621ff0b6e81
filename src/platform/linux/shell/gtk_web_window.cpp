/*
 * Wraps one GTK window with one web view and translates between physical pixels and GTK's logical
 * ones. build() makes the view and the window, connects the signals and starts the load, and until
 * then the other methods find null pointers and do little or nothing. Page messages, close
 * requests, file drags and load progress arrive through static handlers that get the object as
 * user data. Destruction runs through on_destroy(), which clears the pointers and leaves the
 * shell's map, so handles kept elsewhere stay usable but inert.
 */
#include "platform/linux/shell/gtk_web_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>

#include "platform/linux/shell/gdk_monitor.h"
#include "platform/linux/shell/gtk_web_shell.h"
#include "platform/linux/shell/navigation_policy.h"
#include "platform/linux/shell/page_bridge.h"
#include "platform/linux/shell/web_process_recovery.h"

namespace zelu::platform::linux_shell {
namespace {

// The outer rectangle of `window` in logical pixels.
GdkRectangle outer_rect(GtkWidget* window) {
  GdkRectangle r{};
  // A mapped window knows its frame; before that the toolkit's own idea of
  // its position and size stands in for it.
  if (GdkWindow* gw = gtk_widget_get_window(window); gw && gtk_widget_get_mapped(window)) {
    gdk_window_get_frame_extents(gw, &r);
    return r;
  }
  gtk_window_get_position(GTK_WINDOW(window), &r.x, &r.y);
  gtk_window_get_size(GTK_WINDOW(window), &r.width, &r.height);
  return r;
}

}  // namespace

GtkWebWindow::GtkWebWindow(GtkWebShell& shell, const WindowSpec& spec)
    : shell_(shell), spec_(spec),
      file_drag_([this] { return scale(); },
                 [this](const std::string& payload) { deliver_local("zelu://drag-drop", payload); }) {}

GtkWebWindow::~GtkWebWindow() {
  if (window_) gtk_widget_destroy(window_);
}

void GtkWebWindow::show() {
  if (!window_) return;
  // Shows the web view inside as well. The "show" signal then reports the change through
  // visibility_changed().
  gtk_widget_show_all(window_);
}

void GtkWebWindow::hide() {
  if (window_) gtk_widget_hide(window_);
}

void GtkWebWindow::unminimize() {
  if (window_) gtk_window_deiconify(GTK_WINDOW(window_));
}

void GtkWebWindow::set_always_on_top(bool on) {
  if (window_) gtk_window_set_keep_above(GTK_WINDOW(window_), on);
}

void GtkWebWindow::set_focus() {
  // Focusing never shows a hidden window (a late refocus after a hide).
  if (!window_ || !gtk_widget_get_visible(window_)) return;
  // Raising the window, focusing it and focusing the view are separate steps; the last one makes
  // key presses reach the page.
  gtk_window_present(GTK_WINDOW(window_));
  if (GdkWindow* gw = gtk_widget_get_window(window_)) gdk_window_focus(gw, GDK_CURRENT_TIME);
  if (view_) gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void GtkWebWindow::set_size_physical(Size size) {
  const double s = scale();
  // Halves are rounded away from zero later on: 801 physical pixels at scale 2 are 400.5 logical
  // ones and become 401.
  set_size_logical(size.width / s, size.height / s);
}

void GtkWebWindow::set_size_logical(double width, double height) {
  if (!window_) return;
  // GTK accepts only positive sizes, so at least 1 is kept before the window's own minimum
  // applies.
  int w = std::max(1, int(std::lround(width)));
  int h = std::max(1, int(std::lround(height)));
  if (spec_.min_width) w = std::max(w, int(*spec_.min_width));
  if (spec_.min_height) h = std::max(h, int(*spec_.min_height));
  // The hints of a fixed-size window pin it to its old size, so they have to move to the new one
  // before the resize.
  if (!spec_.resizable) fix_size(w, h);
  gtk_window_resize(GTK_WINDOW(window_), w, h);
}

void GtkWebWindow::set_position_physical(Point p) {
  const double s = scale();
  set_position_logical(p.x / s, p.y / s);
}

void GtkWebWindow::set_position_logical(double x, double y) {
  if (window_) gtk_window_move(GTK_WINDOW(window_), int(std::lround(x)), int(std::lround(y)));
}

std::optional<bool> GtkWebWindow::is_visible() const {
  if (!window_) return std::nullopt;
  return bool(gtk_widget_get_visible(window_));
}

std::optional<Point> GtkWebWindow::outer_position() const {
  if (!window_) return std::nullopt;
  // GTK 3 scale factors are whole numbers, so the cast loses nothing.
  const int s = int(scale());
  const GdkRectangle r = outer_rect(window_);
  return Point{r.x * s, r.y * s};
}

std::optional<Size> GtkWebWindow::outer_size() const {
  if (!window_) return std::nullopt;
  const int s = int(scale());
  const GdkRectangle r = outer_rect(window_);
  return Size{uint32_t(std::max(0, r.width * s)), uint32_t(std::max(0, r.height * s))};
}

std::optional<double> GtkWebWindow::scale_factor() const {
  if (!window_) return std::nullopt;
  return scale();
}

std::optional<Monitor> GtkWebWindow::current_monitor() const {
  if (!window_) return std::nullopt;
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkMonitor* m = nullptr;
  // A window that is not mapped has no dependable place on screen, so its monitor is found from
  // the position GTK holds for it.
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

void GtkWebWindow::set_close_handler(std::function<bool()> handler) { close_handler_ = std::move(handler); }

void GtkWebWindow::begin_move_drag() {
  if (!window_) return;
  GdkDisplay* d = gtk_widget_get_display(window_);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(d));
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // The window manager takes over the move from here. It expects root coordinates, and button 1 is
  // the one whose release ends the move.
  gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
}

void GtkWebWindow::destroy() {
  // This raises the "destroy" signal, where on_destroy() clears window_; a second call therefore
  // does nothing.
  if (window_) gtk_widget_destroy(window_);
}

void GtkWebWindow::start_drag_out(std::vector<std::string> paths, const std::string& icon) {
  if (view_) file_drag_.start_drag_out(GTK_WIDGET(view_), std::move(paths), icon);
}

// The string belongs to the view and must not be freed or kept across a navigation.
const char* GtkWebWindow::page_uri() const { return view_ ? webkit_web_view_get_uri(view_) : nullptr; }

void GtkWebWindow::evaluate(const std::string& script) {
  if (!view_) return;
  // No callback is passed, so the result and any script error are dropped.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

// Reaches this window's page alone and skips the shell's queue, so it has to be called on the main
// thread.
void GtkWebWindow::deliver_local(const std::string& event, const std::string& payload_json) {
  const auto& scripts = shell_.options().event_scripts;
  if (!scripts) return;
  for (const std::string& script : scripts(event, payload_json)) evaluate(script);
}

void GtkWebWindow::fix_size(int w, int h) {
  GdkGeometry hints{};
  // Equal minimum and maximum leave the user no room to resize, while the program can still change
  // both.
  hints.min_width = hints.max_width = w;
  hints.min_height = hints.max_height = h;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints,
                                GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

// Answers 1 once the window is gone, so that divisions by the scale stay valid.
double GtkWebWindow::scale() const { return window_ ? double(gtk_widget_get_scale_factor(window_)) : 1.0; }

bool GtkWebWindow::build(WebKitWebView* related) {
  content_ = webkit_user_content_manager_new();
  const auto& opts = shell_.options();
  const std::string script = opts.page_script ? opts.page_script(spec_.label) : std::string();
  // The script is limited to our own origin and to the top frame, so a foreign page or an embedded
  // frame does not receive the bridge.
  const std::string pattern = shell_.origin() + "/*";
  const char* allow[] = {pattern.c_str(), nullptr};
  WebKitUserScript* user_script = webkit_user_script_new(
      script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      allow, nullptr);
  webkit_user_content_manager_add_script(content_, user_script);
  webkit_user_script_unref(user_script);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content_, opts.message_handler_name.c_str(), nullptr);
  // The handler name is the signal's detail, so it must match the name registered above or
  // messages would not arrive.
  const std::string signal = "script-message-with-reply-received::" + opts.message_handler_name;
  g_signal_connect(content_, signal.c_str(), G_CALLBACK(&GtkWebWindow::on_script_message), this);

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
  // Whether the window takes the focus when it appears is separate from whether it can have it at
  // all; a window opened without focus can still be clicked into.
  gtk_window_set_focus_on_map(win, spec_.focus);
  gtk_window_set_accept_focus(win, TRUE);
  gtk_window_set_default_size(win, int(spec_.width), int(spec_.height));
  if (!spec_.resizable) {
    fix_size(int(spec_.width), int(spec_.height));
  } else if (spec_.min_width || spec_.min_height) {
    GdkGeometry hints{};
    // A side without a minimum gets 0, which sets no lower bound for it.
    hints.min_width = int(spec_.min_width.value_or(0));
    hints.min_height = int(spec_.min_height.value_or(0));
    gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (spec_.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  if (spec_.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window_);
    // The visual must be chosen before the window is realized further down. Without an alpha
    // visual the default one stays.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window_, visual);
    // Stops GTK from painting its theme background, and the view's background is cleared as well;
    // either one alone would leave the window opaque.
    gtk_widget_set_app_paintable(window_, TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  // The container takes over the view's floating reference, so the view goes away together with
  // the window.
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkWebWindow::on_delete), this);
  g_signal_connect(window_, "show", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                     static_cast<GtkWebWindow*>(p)->visibility_changed(true);
                   }), this);
  g_signal_connect(window_, "hide", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                     static_cast<GtkWebWindow*>(p)->visibility_changed(false);
                   }), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&GtkWebWindow::on_destroy), this);
  attach_navigation_policy(view_, shell_.origin(), [this](const char* uri) { open_externally(uri); });
  g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkWebWindow::on_load_changed), this);
  file_drag_.attach(GTK_WIDGET(view_));

  const std::string uri = shell_.origin() + (spec_.url.empty() ? "/" : spec_.url);
  // The load starts after the navigation policy and the load handler are connected, so they see it
  // from its beginning.
  webkit_web_view_load_uri(view_, uri.c_str());
  reload_after_web_process_ends(view_, uri);
  gtk_widget_show(GTK_WIDGET(view_));
  // Creates the native window even if it stays hidden, so that it has a GDK window before it is
  // first shown.
  gtk_widget_realize(window_);
  // Comes after the signal connections, so the first appearance is reported like later ones.
  if (spec_.visible) show();
  return true;
}

// The page is told first, whatever the outcome. A handler that returns true keeps the window open;
// otherwise GTK goes on to destroy it.
int GtkWebWindow::on_delete(GtkWidget*, GdkEvent*, void* p) {
  auto* self = static_cast<GtkWebWindow*>(p);
  self->deliver_local("zelu://close-requested", "null");
  if (self->close_handler_ && self->close_handler_()) return TRUE;
  return FALSE;
}

void GtkWebWindow::on_destroy(GtkWidget*, void* p) {
  auto* self = static_cast<GtkWebWindow*>(p);
  const bool was_visible = self->window_ && gtk_widget_get_visible(self->window_);
  // Visibility is read before this and reported after it. Calls made from the hook then find no
  // window and return early, and a hide that was already reported is not repeated.
  self->window_ = nullptr;
  if (was_visible) self->visibility_changed(false);
  self->view_ = nullptr;
  self->close_handler_ = nullptr;
  // Keep this object alive until the handles that still point at it go.
  auto keep = self->shared_from_this();
  // The shell's map may hold the last other reference, so without the local one this call could
  // free the object while its handler is still running.
  self->shell_.forget(self->spec_.label, self);
}

void GtkWebWindow::visibility_changed(bool visible) {
  if (shell_.options().on_visibility) shell_.options().on_visibility(spec_.label, visible);
}

void GtkWebWindow::open_externally(const char* uri) {
  const auto& opts = shell_.options();
  const char* page = page_uri();
  // Nothing is opened unless both hooks are set. A view without an address is passed on as an
  // empty string.
  if (!opts.authorize || opts.authorize("opener.open-url", spec_.label, page ? page : "")) return;
  if (!opts.url_allowed || !opts.url_allowed(uri)) return;
  g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
}

void GtkWebWindow::on_load_changed(WebKitWebView*, int event, void* p) {
  auto* self = static_cast<GtkWebWindow*>(p);
  // A new page (a reload included) never asks for the old one's answers.
  if (event == WEBKIT_LOAD_STARTED) self->held_->page_went_away();
  // Each window counts once towards the shell's pending loads, so reloads are ignored. WebKit
  // reports a failed load as finished too, so a failing page does not hold up the count.
  if (event != WEBKIT_LOAD_FINISHED || self->first_load_done_) return;
  self->first_load_done_ = true;
  self->shell_.page_loaded();
}

int GtkWebWindow::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    void* p) {
  handle_page_message(*static_cast<GtkWebWindow*>(p), value, reply);
  // Marks the message as handled, which lets the reply be sent after this handler has returned.
  return TRUE;
}

}  // namespace zelu::platform::linux_shell
