// The tray icon as a StatusNotifierItem through libayatana-appindicator3.
// Such an indicator opens its menu on a click of either button and reports
// no button release of its own; the release of a left click is delivered as
// the indicator's secondary activation (a middle click on most panels).
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstring>

#include "platform/tray.h"

namespace zelu::platform {
namespace {

// Built in two steps: the constructor only stores the spec, and build() does what can fail. The
// signal handlers get a raw pointer to this object and read their callbacks from `spec_`, so it
// has to stay at one address with its spec intact while the menu can fire.
class IndicatorTray final : public Tray {
public:
  explicit IndicatorTray(TraySpec spec) : spec_(std::move(spec)) {}
  ~IndicatorTray() override {
    // build() has no failing step after `indicator_` is set, so a tray that failed to build has
    // nothing to release here.
    if (indicator_) g_object_unref(indicator_);
  }

  Status build() {
    menu_ = gtk_menu_new();
    for (const auto& entry : spec_.entries) {
      GtkWidget* item;
      // An empty id marks a separator, and its label is then ignored.
      if (entry.id.empty()) {
        item = gtk_separator_menu_item_new();
      } else {
        item = gtk_menu_item_new_with_label(entry.label.c_str());
        // The item owns this copy of the id and frees it with itself; on_item reads it back under
        // the same key.
        g_object_set_data_full(G_OBJECT(item), "zelu-id", g_strdup(entry.id.c_str()), g_free);
        g_signal_connect(item, "activate", G_CALLBACK(&IndicatorTray::on_item), this);
      }
      if (!item) return Status::err("tray menu entry " + entry.id);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
      gtk_widget_show(item);
    }
    // Target of the secondary activation, never shown in the menu.
    GtkWidget* primary = gtk_menu_item_new_with_label(spec_.tooltip.c_str());
    g_signal_connect(primary, "activate", G_CALLBACK(&IndicatorTray::on_icon_click), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), primary);
    gtk_widget_set_no_show_all(primary, TRUE);
    gtk_widget_hide(primary);

    std::string icon_dir, icon_name = spec_.id + "-tray";
    // The file has to exist before the indicator is created, which is told only a folder and a
    // name without ".png". With the id "demo" that is the folder "demo-tray" and the name
    // "demo-tray". write_icon fills in `icon_dir`.
    if (auto s = write_icon(icon_dir, icon_name); !s) return s;
    indicator_ = app_indicator_new_with_path(spec_.id.c_str(), icon_name.c_str(),
                                             APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                             icon_dir.c_str());
    if (!indicator_) return Status::err("tray icon");
    app_indicator_set_title(indicator_, spec_.tooltip.c_str());
    app_indicator_set_icon_full(indicator_, icon_name.c_str(), spec_.tooltip.c_str());
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    app_indicator_set_secondary_activate_target(indicator_, primary);
    // Comes last: a new indicator is passive, and by now it has its icon and menu.
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return ok_status();
  }

private:
  Status write_icon(std::string& dir, const std::string& name) {
    // GdkPixbuf gets a bare pointer and trusts the dimensions, so the buffer must match them
    // exactly: 32 by 32 pixels at four bytes each need 4096 bytes. The casts make the product
    // size_t rather than int.
    if (spec_.width <= 0 || spec_.height <= 0 ||
        spec_.rgba.size() != size_t(spec_.width) * size_t(spec_.height) * 4) {
      return Status::err("tray icon");
    }
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    // An empty XDG_RUNTIME_DIR counts as unset and falls back to the user's cache folder. A new
    // folder is open to its owner alone.
    dir = std::string(runtime && *runtime ? runtime : g_get_user_cache_dir()) + "/" + spec_.id + "-tray";
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return Status::err("tray icon");
    // The pixbuf borrows the pixels and has no destroy function, so `spec_.rgba` must stay
    // unchanged until the unref below.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(spec_.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                 spec_.width, spec_.height, spec_.width * 4,
                                                 nullptr, nullptr);
    if (!pixbuf) return Status::err("tray icon");
    const std::string file = dir + "/" + name + ".png";
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
      std::string msg = std::string("tray icon: ") + (error ? error->message : "");
      if (error) g_error_free(error);
      return Status::err(msg);
    }
    return ok_status();
  }

  static void on_item(GtkMenuItem* item, gpointer p) {
    auto* self = static_cast<IndicatorTray*>(p);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "zelu-id"));
    // One handler serves all labelled entries, told apart by the id on the item. Without an
    // `on_menu` callback a click does nothing.
    if (id && self->spec_.on_menu) self->spec_.on_menu(id);
  }
  static void on_icon_click(GtkMenuItem*, gpointer p) {
    auto* self = static_cast<IndicatorTray*>(p);
    if (self->spec_.on_icon) {
      self->spec_.on_icon(TrayIconEvent{TrayIconEvent::Kind::click, TrayIconEvent::Button::left,
                                        TrayIconEvent::State::up});
    }
  }

  TraySpec spec_;
  GtkWidget* menu_ = nullptr;
  AppIndicator* indicator_ = nullptr;
};

}  // namespace

// The tray is on the heap before build() connects its signals, so handing over the unique_ptr
// leaves their pointer valid. When build() fails, the half-built tray is destroyed here and only
// its error text goes back.
Result<std::unique_ptr<Tray>> create_tray(TraySpec spec) {
  auto tray = std::make_unique<IndicatorTray>(std::move(spec));
  if (auto s = tray->build(); !s) return Result<std::unique_ptr<Tray>>::err(s.error());
  return Result<std::unique_ptr<Tray>>(std::unique_ptr<Tray>(std::move(tray)));
}

}  // namespace zelu::platform
