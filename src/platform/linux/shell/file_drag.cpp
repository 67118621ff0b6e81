/*
 * Takes over the view's GTK drag signals for file drags in both directions and leaves other drags
 * to WebKit. For an incoming drag, the first motion asks for the URI list, its arrival emits
 * "enter", further motions emit "over", and the drag ends in "leave" or "drop". GTK delivers the
 * list asynchronously, so drag_wait_ remembers which event the next answer belongs to. For an
 * outgoing drag, start_drag_out() stores the URIs, which are handed over on request and dropped
 * when the drag ends.
 */
#include "platform/linux/shell/file_drag.h"

#include <gtk/gtk.h>

#include <cmath>

#include <nlohmann/json.hpp>

namespace zelu::platform::linux_shell {
namespace {

bool carries_files(GdkDragContext* ctx) {
  const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* t = gdk_drag_context_list_targets(ctx); t; t = t->next) {
    // Atoms are interned, so comparing them is enough and no names need to be read.
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  }
  return false;
}

}  // namespace

// These handlers run before the widget class's own, which is what lets them stop a signal before
// WebKit's handling sees it.
void FileDrag::attach(GtkWidget* view) {
  g_signal_connect(view, "drag-motion", G_CALLBACK(&FileDrag::on_drag_motion), this);
  g_signal_connect(view, "drag-leave", G_CALLBACK(&FileDrag::on_drag_leave), this);
  g_signal_connect(view, "drag-drop", G_CALLBACK(&FileDrag::on_drag_drop), this);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(&FileDrag::on_drag_data), this);
  g_signal_connect(view, "drag-data-get", G_CALLBACK(&FileDrag::on_drag_get), this);
  g_signal_connect(view, "drag-end", G_CALLBACK(&FileDrag::on_drag_end), this);
}

// Scales the view's logical coordinates: (10, 20) at scale 2 is sent as (20, 40).
void FileDrag::emit_drag(const char* type, int x, int y, bool with_paths) {
  using json = nlohmann::json;
  const double s = scale_();
  json payload{{"type", type},
               {"paths", with_paths ? json(drag_paths_) : json::array()},
               {"position", {{"x", int(std::lround(x * s))}, {"y", int(std::lround(y * s))}}}};
  deliver_(payload.dump());
}

int FileDrag::on_drag_motion(GtkWidget* w, GdkDragContext* ctx, int x, int y, unsigned time, void* p) {
  auto* self = static_cast<FileDrag*>(p);
  if (!carries_files(ctx)) return FALSE;  // text and the page's own drags stay WebKit's
  self->drag_x_ = x;
  self->drag_y_ = y;
  // Only the first motion of a drag requests the list. Until it arrives the paths are unknown, so
  // no "over" is sent in between.
  if (!self->drag_inside_) {
    self->drag_inside_ = true;
    self->drag_wait_ = DragWait::enter;
    gtk_drag_get_data(w, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
  } else if (self->drag_wait_ == DragWait::none) {
    self->emit_drag("over", x, y, true);
  }
  // The source waits for a status after each motion; without it the drop would not be offered.
  gdk_drag_status(ctx, GDK_ACTION_COPY, time);
  return TRUE;
}

void FileDrag::on_drag_leave(GtkWidget* w, GdkDragContext* ctx, unsigned, void* p) {
  auto* self = static_cast<FileDrag*>(p);
  if (!carries_files(ctx)) return;
  g_signal_stop_emission_by_name(w, "drag-leave");
  // GTK reports a leave right before a drop as well; only a leave that no
  // drop follows is one.
  g_idle_add(+[](gpointer q) -> gboolean {
    auto* drag = static_cast<FileDrag*>(q);
    // on_drag_drop() sets drag_dropping_ before this idle callback runs, so the leave that
    // precedes a drop is ignored here.
    if (drag->drag_inside_ && !drag->drag_dropping_) {
      drag->drag_inside_ = false;
      // An answer still on its way now counts as late, and on_drag_data() discards it.
      drag->drag_wait_ = DragWait::none;
      drag->emit_drag("leave", drag->drag_x_, drag->drag_y_, false);
      drag->drag_paths_.clear();
    }
    return G_SOURCE_REMOVE;
  }, self);
}

int FileDrag::on_drag_drop(GtkWidget* w, GdkDragContext* ctx, int x, int y, unsigned time, void* p) {
  auto* self = static_cast<FileDrag*>(p);
  if (!carries_files(ctx)) return FALSE;
  // The list is requested again and "drop" is emitted when it arrives; on_drag_data() then also
  // finishes the drag.
  self->drag_dropping_ = true;
  self->drag_x_ = x;
  self->drag_y_ = y;
  self->drag_wait_ = DragWait::drop;
  gtk_drag_get_data(w, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void FileDrag::on_drag_data(GtkWidget* w, GdkDragContext* ctx, int, int, GtkSelectionData* data, unsigned,
                            unsigned time, void* p) {
  auto* self = static_cast<FileDrag*>(p);
  if (self->drag_wait_ == DragWait::none) {
    // A late answer of a file drag is still ours; everything else is WebKit's.
    if (carries_files(ctx)) g_signal_stop_emission_by_name(w, "drag-data-received");
    return;
  }
  g_signal_stop_emission_by_name(w, "drag-data-received");
  std::vector<std::string> paths;
  // Data that holds no URIs gives null and so an empty path list. URIs that name no local file are
  // skipped.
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
    // The paths stay stored after "enter" because each later "over" sends them again.
    return;
  }
  self->emit_drag("drop", self->drag_x_, self->drag_y_, true);
  // Reports success without asking the source to delete its files, since the drag is a copy.
  gtk_drag_finish(ctx, TRUE, FALSE, time);
  self->drag_inside_ = false;
  self->drag_dropping_ = false;
  self->drag_paths_.clear();
}

void FileDrag::start_drag_out(GtkWidget* view, std::vector<std::string> paths, const std::string& icon) {
  if (!view || paths.empty()) return;
  out_uris_.clear();
  for (const auto& path : paths) {
    // The conversion needs an absolute path; one that cannot be converted is left out, and if none
    // remains no drag starts.
    if (gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr)) {
      out_uris_.emplace_back(uri);
      g_free(uri);
    }
  }
  if (out_uris_.empty()) return;
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(targets, 0);
  GdkDisplay* d = gtk_widget_get_display(view);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(d));
  // With -1 GTK finds the start position itself, which covers a view that has no GDK window yet.
  int x = -1, y = -1;
  if (GdkWindow* gw = gtk_widget_get_window(view)) {
    gdk_window_get_device_position(gw, pointer, &x, &y, nullptr);
  }
  // Set before the drag begins so that signals raised from then on are taken as belonging to this
  // drag.
  dragging_out_ = true;
  GdkDragContext* ctx = gtk_drag_begin_with_coordinates(view, targets, GDK_ACTION_COPY, 1, nullptr, x, y);
  gtk_target_list_unref(targets);
  if (!ctx) {
    dragging_out_ = false;
    return;
  }
  if (!icon.empty()) {
    // The image is fitted into 64 by 64 with its proportions kept, so 128 by 64 becomes 64 by 32.
    // If it cannot be loaded, GTK's default icon stays.
    if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_scale(icon.c_str(), 64, 64, TRUE, nullptr)) {
      gtk_drag_set_icon_pixbuf(ctx, pixbuf, 0, 0);
      g_object_unref(pixbuf);
    }
  }
}

void FileDrag::on_drag_get(GtkWidget* w, GdkDragContext*, GtkSelectionData* data, unsigned, unsigned, void* p) {
  auto* self = static_cast<FileDrag*>(p);
  if (!self->dragging_out_) return;  // the page's own drag: WebKit's
  g_signal_stop_emission_by_name(w, "drag-data-get");
  // GTK expects a null-terminated array. The pointers borrow from out_uris_, and GTK encodes the
  // data into the selection before the call returns.
  std::vector<gchar*> uris;
  for (auto& u : self->out_uris_) uris.push_back(u.data());
  uris.push_back(nullptr);
  gtk_selection_data_set_uris(data, uris.data());
}

void FileDrag::on_drag_end(GtkWidget* w, GdkDragContext*, void* p) {
  auto* self = static_cast<FileDrag*>(p);
  if (!self->dragging_out_) return;
  g_signal_stop_emission_by_name(w, "drag-end");
  self->dragging_out_ = false;
  self->out_uris_.clear();
}

}  // namespace zelu::platform::linux_shell
