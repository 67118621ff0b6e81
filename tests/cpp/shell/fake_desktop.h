#pragma once
// A desktop that records what the window routines do to it, for tests.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/window.h"

namespace zelu {

using platform::Monitor;
using platform::Point;
using platform::Size;

struct FakeWindow : platform::Window {
  FakeWindow(std::string l, std::vector<std::string>& log) : label_(std::move(l)), log_(log) {}
  const std::string& label() const override { return label_; }
  bool exists() const override { return true; }
  void note(const std::string& what) { log_.push_back(label_ + "." + what); }
  void show() override { visible = true; note("show"); }
  void hide() override { visible = false; note("hide"); }
  void unminimize() override { note("unminimize"); }
  void set_always_on_top(bool on) override { note(on ? "top-on" : "top-off"); }
  void set_focus() override { note("focus"); }
  void set_size_physical(Size s) override {
    size = s;
    note("size-px " + std::to_string(s.width) + "x" + std::to_string(s.height));
  }
  void set_size_logical(double w, double h) override {
    note("size " + std::to_string(int(w)) + "x" + std::to_string(int(h)));
  }
  void set_position_physical(Point p) override {
    pos = p;
    note("pos-px " + std::to_string(p.x) + "," + std::to_string(p.y));
  }
  void set_position_logical(double x, double y) override {
    note("pos " + std::to_string(int(x)) + "," + std::to_string(int(y)));
  }
  std::optional<bool> is_visible() const override { return visible; }
  std::optional<Point> outer_position() const override { return pos; }
  std::optional<Size> outer_size() const override { return size; }
  std::optional<double> scale_factor() const override { return 1.0; }
  std::optional<Monitor> current_monitor() const override { return monitor; }
  void set_close_handler(std::function<bool()> h) override { close = std::move(h); }

  std::string label_;
  std::vector<std::string>& log_;
  bool visible = false;
  Point pos;
  Size size;
  std::optional<Monitor> monitor = Monitor{0, 0, 1920, 1080, 1};
  std::function<bool()> close;
};

// Runs posted tasks when the test drains them, like the main loop would.
struct FakeDesktop : platform::Desktop {
  std::shared_ptr<platform::Window> window(std::string_view label) override {
    auto it = windows.find(std::string(label));
    return it == windows.end() ? nullptr : it->second;
  }
  std::shared_ptr<platform::Window> create_window(const platform::WindowSpec& spec) override {
    log.push_back("create " + spec.label);
    auto w = std::make_shared<FakeWindow>(spec.label, log);
    w->visible = spec.visible;
    windows[spec.label] = w;
    return w;
  }
  std::optional<std::vector<Monitor>> available_monitors() override { return monitors; }
  std::optional<Monitor> primary_monitor() override { return monitors.front(); }
  std::optional<Point> cursor_position() override { return cursor; }
  void post(std::function<void()> task) override {
    std::lock_guard lock(mu);
    tasks.push_back(std::move(task));
    cv.notify_all();
  }
  void emit(std::string_view event, std::string payload) override {
    std::string line = "emit " + std::string(event) + " " + payload;
    post([this, line] { log.push_back(line); });
  }
  // Runs posted tasks until `count` have run (or a second passes).
  void run_tasks(size_t count) {
    for (size_t done = 0; done < count;) {
      std::function<void()> t;
      {
        std::unique_lock lock(mu);
        if (!cv.wait_for(lock, std::chrono::seconds(1), [&] { return !tasks.empty(); })) return;
        t = std::move(tasks.front());
        tasks.pop_front();
      }
      t();
      ++done;
    }
  }
  FakeWindow& add(const std::string& label) {
    auto w = std::make_shared<FakeWindow>(label, log);
    windows[label] = w;
    return *w;
  }

  std::map<std::string, std::shared_ptr<FakeWindow>> windows;
  std::vector<Monitor> monitors{Monitor{0, 0, 1920, 1080, 1}, Monitor{1920, 0, 2560, 1440, 1}};
  std::optional<Point> cursor = Point{2000, 100};
  std::vector<std::string> log;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> tasks;
};

using Log = std::vector<std::string>;

// Helper threads of the routines keep a reference to their desktop, which in
// the program lives as long as the process; here each test gets one that is
// never freed, so a late thread of an earlier test cannot reach a new one.
inline FakeDesktop& fresh_desktop() { return *new FakeDesktop; }

}  // namespace zelu
