#pragma once

#include <functional>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkDragContext GdkDragContext;
typedef struct _GtkSelectionData GtkSelectionData;

namespace zelu::platform::linux_shell {

// Files dragged between a web view and other applications. Files dragged in
// reach the page as "zelu://drag-drop" payloads (through `deliver`) instead
// of the page's own drop handling; files the page drags out are offered as a
// URI list. Text and the page's own drags stay WebKit's.
class FileDrag {
public:
  using Deliver = std::function<void(const std::string& payload_json)>;
  // `scale` gives the window's scale factor (positions go out in physical
  // pixels).
  FileDrag(std::function<double()> scale, Deliver deliver)
      : scale_(std::move(scale)), deliver_(std::move(deliver)) {}

  // Connects to the view's drag signals; the view must not outlive this.
  void attach(GtkWidget* view);
  // Starts dragging `paths` out of `view`, with the image at `icon` (may be
  // empty) under the pointer.
  void start_drag_out(GtkWidget* view, std::vector<std::string> paths, const std::string& icon);

private:
  static int on_drag_motion(GtkWidget*, GdkDragContext* ctx, int x, int y, unsigned time, void* self);
  static void on_drag_leave(GtkWidget*, GdkDragContext* ctx, unsigned time, void* self);
  static int on_drag_drop(GtkWidget*, GdkDragContext* ctx, int x, int y, unsigned time, void* self);
  static void on_drag_data(GtkWidget*, GdkDragContext* ctx, int x, int y, GtkSelectionData* data,
                           unsigned info, unsigned time, void* self);
  static void on_drag_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, unsigned, unsigned, void* self);
  static void on_drag_end(GtkWidget*, GdkDragContext*, void* self);
  void emit_drag(const char* type, int x, int y, bool with_paths);

  std::function<double()> scale_;
  Deliver deliver_;
  std::vector<std::string> out_uris_;
  bool dragging_out_ = false;
  enum class DragWait { none, enter, drop };
  DragWait drag_wait_ = DragWait::none;
  bool drag_inside_ = false;
  bool drag_dropping_ = false;
  std::vector<std::string> drag_paths_;
  int drag_x_ = 0, drag_y_ = 0;
};

}  // namespace zelu::platform::linux_shell
