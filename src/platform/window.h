#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/event_sink.h"

namespace zelu::platform {

// Desktop coordinates in physical (device) pixels.
struct Point {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

// One monitor: its whole area in physical desktop pixels and its scale.
struct Monitor {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  double scale_factor = 1.0;
  bool operator==(const Monitor&) const = default;
};

// How a window with a web view is created. Sizes are logical pixels.
struct WindowSpec {
  std::string label;
  std::string url;  // path and route inside the embedded page, e.g. "/#overlay"
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool center = false;
  bool visible = true;
  bool focus = true;
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  bool resizable = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
};

// A window holding one web view. Every method runs on the main thread; once
// the window is gone the operations do nothing and the queries answer
// nothing, so a handle can outlive its window safely.
class Window {
public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual bool exists() const = 0;

  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void unminimize() = 0;
  virtual void set_always_on_top(bool on) = 0;
  virtual void set_focus() = 0;
  virtual void set_size_physical(Size size) = 0;
  virtual void set_size_logical(double width, double height) = 0;
  virtual void set_position_physical(Point position) = 0;
  virtual void set_position_logical(double x, double y) = 0;

  virtual std::optional<bool> is_visible() const = 0;
  virtual std::optional<Point> outer_position() const = 0;
  virtual std::optional<Size> outer_size() const = 0;
  virtual std::optional<double> scale_factor() const = 0;
  virtual std::optional<Monitor> current_monitor() const = 0;

  // The close request (window manager close, Alt+F4). The handler returns
  // true to keep the window; without a handler the window is destroyed.
  virtual void set_close_handler(std::function<bool()> handler) = 0;
};

// The windowing side of the desktop shell as the program sees it.
class Desktop : public EventSink {
public:
  virtual ~Desktop() = default;

  // Main thread only.
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  virtual std::shared_ptr<Window> create_window(const WindowSpec& spec) = 0;
  virtual std::optional<std::vector<Monitor>> available_monitors() = 0;
  virtual std::optional<Monitor> primary_monitor() = 0;
  virtual std::optional<Point> cursor_position() = 0;

  // Any thread. Runs `task` on the main thread; tasks posted from any
  // threads run in the order they were posted.
  virtual void post(std::function<void()> task) = 0;

  // Any thread. Queues the event for every window's page (the sender's
  // too), in order, behind everything posted before it.
  void emit(std::string_view event, std::string payload_json) override = 0;
};

}  // namespace zelu::platform
