/*
 * Owns the web context, the main loop and the map of windows by label. init() has to run before a
 * window is created, because it makes the context and registers the asset scheme that the pages
 * load from. Events become scripts on the emitting thread and pass through the queue to the
 * windows that exist at delivery. Once the pages started by create_windows() have loaded,
 * page_loaded() gives memory back to the system and calls the program's hook. A destroyed window
 * removes itself through forget().
 */
#include "platform/linux/shell/gtk_web_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <malloc.h>

#include <cstdio>

#include "platform/linux/shell/gdk_monitor.h"
#include "platform/linux/shell/gtk_web_window.h"
#include "platform/linux/shell/main_loop_trace.h"

namespace zelu::platform {
namespace linux_shell {

// The initializers rely on the declaration order options_, origin_, assets_, since each reads the
// ones before it.
GtkWebShell::GtkWebShell(WebShellOptions options)
    : options_(std::move(options)), origin_(options_.scheme + "://" + options_.host),
      assets_{options_.scheme, origin_, options_.assets, options_.content_security_policy, nullptr,
              options_.assets_storage, options_.assets_storage_size} {
  // Finds the window by comparing view pointers, so a request from a view that belongs to no
  // living window gets null. The lambda captures this, so the shell must stay at its address.
  assets_.held_replies = [this](WebKitWebView* view) -> HeldReplies* {
    for (auto& [_, w] : windows_) {
      if (view && w->exists() && w->view() == view) return w->held_replies().get();
    }
    return nullptr;
  };
}

Status GtkWebShell::create_windows(const std::vector<WindowSpec>& specs) {
  // Set before the first window is built, since each build starts a load that page_loaded() will
  // count down.
  pending_loads_ = int(specs.size());
  for (const auto& spec : specs) {
    if (!create_window(spec)) return Status::err("cannot create the window " + spec.label);
  }
  return ok_status();
}

std::shared_ptr<Window> GtkWebShell::window(std::string_view label) {
  auto it = windows_.find(std::string(label));
  // A window can be gone while its object is still held somewhere, so the lookup checks for that
  // too.
  if (it == windows_.end() || !it->second->exists()) return nullptr;
  return it->second;
}

// The first living view becomes the new one's relative, which makes both share a web process. The
// first window of all gets null and brings its own settings.
std::shared_ptr<Window> GtkWebShell::create_window(const WindowSpec& spec) {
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

// No display gives nullopt, whereas a display without monitors gives an empty list.
std::optional<std::vector<Monitor>> GtkWebShell::available_monitors() {
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return std::nullopt;
  std::vector<Monitor> out;
  for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i) {
    if (GdkMonitor* m = gdk_display_get_monitor(d, i)) out.push_back(to_monitor(m));
  }
  return out;
}

std::optional<Monitor> GtkWebShell::primary_monitor() {
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return std::nullopt;
  GdkMonitor* m = gdk_display_get_primary_monitor(d);
  // GDK may know no primary monitor; the one at the desktop's origin then stands in.
  if (!m) m = gdk_display_get_monitor_at_point(d, 0, 0);
  if (!m) return std::nullopt;
  return to_monitor(m);
}

std::optional<Point> GtkWebShell::cursor_position() {
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return std::nullopt;
  GdkSeat* seat = gdk_display_get_default_seat(d);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::nullopt;
  int x = 0, y = 0;
  GdkScreen* screen = nullptr;
  gdk_device_get_position(pointer, &screen, &x, &y);
  GdkMonitor* m = gdk_display_get_monitor_at_point(d, x, y);
  // The pointer position is logical and is scaled by the monitor it lies on: (100, 50) at scale 2
  // gives (200, 100). Without a monitor the factor is 1.
  const int s = m ? gdk_monitor_get_scale_factor(m) : 1;
  return Point{x * s, y * s};
}

void GtkWebShell::emit(std::string_view event, std::string payload_json) {
  // The scripts are made here, on the emitting thread; the main loop only
  // hands them to the pages, a piece of a large payload at a time.
  if (!options_.event_scripts) return;
  for (std::string& script : options_.event_scripts(event, payload_json)) {
    // Taken before the script is moved into the task, because the size is passed in the same call
    // and argument order is unspecified.
    const std::size_t bytes = script.size();
    queue_.post([this, script = std::move(script)] {
      // The windows are looked up when the task runs, so one closed since the emit is skipped and
      // one opened since then is included.
      for (auto& [_, w] : windows_) {
        if (w->exists()) w->evaluate(script);
      }
    }, "event delivery", std::string(event), bytes);
  }
}

int GtkWebShell::run() {
  gtk_main();
  return exit_code_;
}

void GtkWebShell::quit(int code) {
  // Stored before the loop is told to stop, because run() returns this value once gtk_main() ends.
  exit_code_ = code;
  gtk_main_quit();
}

// Erases the entry only while it still holds this very window, so a newer one under the same label
// is kept.
void GtkWebShell::forget(const std::string& label, const GtkWebWindow* w) {
  auto it = windows_.find(label);
  if (it != windows_.end() && it->second.get() == w) windows_.erase(it);
}

void GtkWebShell::page_loaded() {
  // The check for a positive count makes the block run once: with three windows the third call
  // enters it, and later calls find zero.
  if (pending_loads_ > 0 && --pending_loads_ == 0) {
    // The pages' files were decompressed into the heap while loading; hand
    // what is free of it back to the system, the program idles from here.
    // So do the pages of the stored files that were read.
    malloc_trim(0);
    release_asset_storage(assets_);
    assets_.release_after_serving = true;
    if (options_.on_pages_loaded) options_.on_pages_loaded();
  }
}

// Prefers the window labelled "main", then takes the first living one in label order.
WebKitWebView* GtkWebShell::main_view() {
  auto it = windows_.find("main");
  if (it != windows_.end() && it->second->exists()) return it->second->view();
  for (auto& [_, w] : windows_) {
    if (w->exists()) return w->view();
  }
  return nullptr;
}

void GtkWebShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, void* p) {
  auto* self = static_cast<GtkWebShell*>(p);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, self->options_.application_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  // Parts that are absent or unreadable keep their zero, so "2.5" is reported as 2.5.0.
  std::sscanf(self->options_.application_version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, guint64(major), guint64(minor), guint64(micro));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // Automation gets an existing view of the program instead of a newly created one.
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
    // The context holds its own reference to the data manager.
    g_object_unref(data);
  } else {
    context_ = webkit_web_context_new();
  }
  // The three views load the same page: the memory cache lets the second and
  // third take the script and stylesheet the first one loaded.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_WEB_BROWSER);
  // The buffer must hold exactly four bytes per pixel, 4096 for a 32 by 32 icon; otherwise no icon
  // is set, since GdkPixbuf would read beyond a shorter one.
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
  // The context keeps the address of assets_, so later changes such as release_after_serving take
  // effect without registering again. It happens before any view can load a page.
  register_asset_scheme(context_, &assets_);
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(&GtkWebShell::on_automation_started), this);
  }
  return ok_status();
}

}  // namespace linux_shell

Result<std::unique_ptr<WebShell>> create_web_shell(WebShellOptions options) {
  // The pages draw without the GPU (see the view settings); without the
  // DMA-BUF renderer the web process does not load the GL stack either,
  // which saves it some 30 MB. A value the user set is kept.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  // The checking variant returns false without a display, where gtk_init() would end the process,
  // so the caller gets an error it can report. The environment variable above is set earlier so
  // that it is in place before any WebKit process starts.
  if (!gtk_init_check(nullptr, nullptr)) {
    return Result<std::unique_ptr<WebShell>>::err("cannot open the display");
  }
  linux_shell::main_loop_trace::start_if_asked();
  auto shell = std::make_unique<linux_shell::GtkWebShell>(std::move(options));
  if (auto s = shell->init(); !s) return Result<std::unique_ptr<WebShell>>::err(s.error());
  return Result<std::unique_ptr<WebShell>>(std::unique_ptr<WebShell>(std::move(shell)));
}

}  // namespace zelu::platform
