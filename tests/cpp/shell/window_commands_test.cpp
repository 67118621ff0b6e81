/*
 * Checks the monitor choice, the popup's position arithmetic and the window commands built on
 * them. The command tests run against a fake desktop that appends window calls and emitted events
 * to one log, so comparing the whole log checks the order of calls as well as their presence. Work
 * that a command puts off stays queued until the test calls run_tasks, which separates what
 * happens at once from what happens later. Each scenario takes a fresh desktop and its own
 * AppState, the state that one command leaves for the next.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "lib/window_commands.h"
#include "fake_desktop.h"

namespace zelu {
namespace {

using platform::Monitor;
using platform::Point;
using platform::Size;

// --- monitor choice ---------------------------------------------------------

TEST(OverlayMonitor, EdgesOfTheCursorRectangle) {
  // The three rectangles touch without overlapping: this one holds x 0 to 1919 and y 0 to 1079, so
  // x 1920 already belongs to the right one and y 1080 to the one below.
  const Monitor left{0, 0, 1920, 1080, 1};
  const Monitor right{1920, 0, 2560, 1440, 1};
  const Monitor below{0, 1080, 1920, 1080, 1};
  const std::vector<Monitor> all{left, right, below};
  struct Case {
    const char* what;
    std::optional<Point> cursor;
    std::optional<std::vector<Monitor>> monitors;
    std::optional<Monitor> primary;
    std::optional<Monitor> expected;
  };
  // Where a monitor should be hit, the primary is a different one or absent, so falling back by
  // mistake cannot pass.
  const Case cases[] = {
      {"left edge is inside", Point{0, 0}, all, right, left},
      {"last column of the first monitor", Point{1919, 500}, all, right, left},
      {"one past the last column: next monitor", Point{1920, 500}, all, left, right},
      {"one past the bottom: monitor below", Point{100, 1080}, all, right, below},
      {"one past the right edge of everything: primary", Point{1920 + 2560, 10}, all, below, below},
      {"negative cursor: primary", Point{-1, -1}, all, right, right},
      {"empty list: primary", Point{5, 5}, std::vector<Monitor>{}, right, right},
      {"list unreadable: primary", Point{5, 5}, std::nullopt, right, right},
      {"no cursor: primary", std::nullopt, all, right, right},
      {"nothing at all", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"first in list order wins on overlap", Point{10, 10},
       std::vector<Monitor>{Monitor{0, 0, 100, 100, 1}, Monitor{0, 0, 50, 50, 2}}, std::nullopt,
       Monitor{0, 0, 100, 100, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_overlay_monitor(c.cursor, c.monitors, c.primary), c.expected) << c.what;
  }
}

TEST(OverlayMonitor, HugeMonitorDoesNotOverflow) {
  // The right edge would be 2147483000 + 4000000000 = 6147483000, more than 32 bits hold. In
  // 32-bit arithmetic the sum would wrap and the cursor, only 647 pixels in from the left edge,
  // would count as outside.
  const Monitor far{2147483000, 0, 4000000000u, 100, 1};
  EXPECT_EQ(choose_overlay_monitor(Point{2147483647, 5}, std::vector<Monitor>{far}, std::nullopt),
            far);
}

// --- resize arithmetic ------------------------------------------------------

TEST(PopupResize, MovesUpToKeepTheBottomClear) {
  const Monitor hd{0, 0, 1920, 1080, 1};
  struct Case {
    const char* what;
    uint32_t height;
    double scale;
    Point outer;
    Monitor monitor;
    // No value means that the popup stays where it is.
    std::optional<LogicalPoint> expected;
  };
  // The bottom may reach 60 logical pixels above the monitor's lower edge, here 1080 - 60 = 1020.
  // At y 700 a height of 320 just fits, while 530 would end at 1230 and so moves up to 1020 - 530
  // = 490. A height of 1100 would give -80, which is raised to 10 below the monitor's top.
  const Case cases[] = {
      {"bottom below the limit moves up", 530, 1, {300, 700}, hd, LogicalPoint{300, 490}},
      {"taller than the monitor stops 10 below the top", 1100, 1, {300, 700}, hd,
       LogicalPoint{300, 10}},
      {"bottom exactly at the limit stays", 320, 1, {300, 700}, hd, std::nullopt},
      {"one pixel over the limit moves by one", 321, 1, {300, 700}, hd, LogicalPoint{300, 699}},
      {"well inside stays", 90, 1, {300, 100}, hd, std::nullopt},
      // Physical values are divided by the window's scale: a 2x monitor of
      // 3840x2160 physical is 1080 logical high.
      {"scale 2", 530, 2, {600, 1400}, Monitor{0, 0, 3840, 2160, 2}, LogicalPoint{300, 490}},
      {"monitor below another", 530, 1, {0, 1080 + 700}, Monitor{0, 1080, 1920, 1080, 1},
       LogicalPoint{0, 1080 + 490}},
      {"monitor above the origin", 530, 1, {-50, -300}, Monitor{0, -1080, 1920, 1080, 1},
       LogicalPoint{-50, -1080 + 490}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(popup_position_after_resize(c.height, c.scale, c.outer, c.monitor), c.expected)
        << c.what;
  }
}

TEST(WindowCommands, OverlayMovedToTheCursorMonitorIsPresentedLater) {
  FakeDesktop& d = fresh_desktop();
  AppState flow;
  auto& main = d.add("main");
  main.visible = true;
  d.add("overlay");
  show_overlay_cmd({d, flow});
  // Remembered before the popup is hidden, because cancel_overlay_cmd relies on it to decide
  // whether to bring the popup back.
  EXPECT_TRUE(flow.main_was_visible);
  EXPECT_EQ(flow.overlay_origin.load().x, 1920);
  // The overlay is placed before it is shown: up to here the log has no overlay.show, which comes
  // only with the queued tasks.
  EXPECT_EQ(d.log, (Log{"main.top-off", "main.hide", "overlay.pos-px 1920,0",
                        "overlay.size-px 2560x1440"}));
  d.log.clear();
  d.run_tasks(3);
  EXPECT_EQ(d.log, (Log{"emit show-overlay null", "overlay.show", "overlay.top-on",
                        "overlay.focus", "overlay.focus"}));
}

TEST(WindowCommands, OverlayInPlaceIsShownAtOnce) {
  FakeDesktop& d = fresh_desktop();
  AppState flow;
  auto& overlay = d.add("overlay");
  // Position and size already match the cursor's monitor, so no move or resize is logged and the
  // overlay is shown without waiting for a task.
  overlay.pos = Point{1920, 0};
  overlay.size = Size{2560, 1440};
  show_overlay_cmd({d, flow});
  EXPECT_FALSE(flow.main_was_visible);  // no popup: unchanged
  d.run_tasks(1);                        // the emitted event
  EXPECT_EQ(d.log, (Log{"overlay.show", "overlay.top-on", "overlay.focus",
                        "emit show-overlay null"}));
  d.log.clear();
  d.run_tasks(1);
  EXPECT_EQ(d.log, (Log{"overlay.focus"}));
}

TEST(WindowCommands, MissingOverlayIsCreatedAndPlaced) {
  FakeDesktop& d = fresh_desktop();
  AppState flow;
  d.cursor = std::nullopt;  // falls back to the primary monitor
  show_overlay_cmd({d, flow});
  // Only the part done at once is compared. The queued tasks are not run here, so no overlay.show
  // is expected.
  EXPECT_EQ(d.log, (Log{"create overlay", "overlay.pos-px 0,0", "overlay.size-px 1920x1080"}));
  EXPECT_EQ(flow.overlay_origin.load().x, 0);
}

TEST(WindowCommands, CancelBringsThePopupBackOnlyIfItWasVisible) {
  for (bool was_visible : {false, true}) {
    FakeDesktop& d = fresh_desktop();
    AppState flow;
    d.add("main").visible = was_visible;
    d.add("overlay");
    show_overlay_cmd({d, flow});
    // Drops what showing the overlay logged, so that only the cancel is compared.
    d.log.clear();
    cancel_overlay_cmd({d, flow});
    // The overlay goes away first, and only then is the popup shown and focused.
    Log expected{"overlay.top-off", "overlay.hide"};
    if (was_visible) {
      for (const char* s : {"main.show", "main.top-on", "main.unminimize", "main.focus"}) {
        expected.push_back(s);
      }
    }
    EXPECT_EQ(d.log, expected) << was_visible;
  }
}

TEST(WindowCommands, HideOverlayAlsoHidesThePopup) {
  FakeDesktop& d = fresh_desktop();
  AppState flow;
  d.add("main");
  d.add("overlay");
  hide_overlay_cmd({d, flow});
  // Unlike a cancel, this never brings the popup back.
  EXPECT_EQ(d.log, (Log{"main.top-off", "main.hide", "overlay.top-off", "overlay.hide"}));
}

TEST(WindowCommands, ResizeSetsLogicalSizeThenMoves) {
  FakeDesktop& d = fresh_desktop();
  AppState flow;
  auto& main = d.add("main");
  main.pos = Point{300, 700};
  // The height comes first and the width is optional: without one, 560 is used. The new bottom
  // would be 700 + 530 = 1230, past the limit of 1020, so the popup moves up to 490.
  resize_main_window({d, flow}, 530, std::nullopt);
  EXPECT_EQ(d.log, (Log{"main.size 560x530", "main.pos 300,490"}));
  d.log.clear();
  main.monitor = std::nullopt;  // size still set, no move
  resize_main_window({d, flow}, 200, 400);
  EXPECT_EQ(d.log, (Log{"main.size 400x200"}));
}

TEST(WindowCommands, ShowMainAtAnnouncesThenRaisesLater) {
  FakeDesktop& d = fresh_desktop();
  AppState flow;
  d.add("main");
  show_main_at({d, flow}, "idle");
  d.run_tasks(2);
  // The text is sent as a JSON string, hence the quotes inside the log entry.
  EXPECT_EQ(d.log, (Log{"emit navigate \"idle\"", "main.show", "main.top-on", "main.focus",
                        "main.unminimize"}));
}

TEST(WindowCommands, WithoutPopupNothingHappens) {
  FakeDesktop& d = fresh_desktop();
  AppState flow;
  show_main_at({d, flow}, "idle");
  show_main_window_cmd({d, flow}, "");
  hide_main_window({d, flow});
  resize_main_window({d, flow}, 530, std::nullopt);
  cancel_overlay_cmd({d, flow});
  // Gives queued work a chance to run, so an event or a raise put off until later would show up in
  // the log too.
  d.run_tasks(1);
  EXPECT_TRUE(d.log.empty());
}

TEST(WindowCommands, NotebookShownOrRecreated) {
  {
    FakeDesktop& d = fresh_desktop();
    AppState flow;
    d.add("notebook");
    show_notebook_cmd({d, flow}, "preferences");
    d.run_tasks(1);
    EXPECT_EQ(d.log, (Log{"notebook.show", "notebook.unminimize", "notebook.focus",
                          "emit navigate \"preferences\""}));
  }
  {
    FakeDesktop& d = fresh_desktop();
    AppState flow;
    show_notebook_cmd({d, flow}, "select-note:\"x\"");
    // Only the creation happens at once; the navigate event waits for a task. Its text holds
    // quotes, which must arrive escaped in the JSON string.
    EXPECT_EQ(d.log, (Log{"create notebook"}));
    d.run_tasks(1);
    EXPECT_EQ(d.log.back(), "emit navigate \"select-note:\\\"x\\\"\"");
    // The re-created notebook hides on close instead of closing.
    auto& nb = *d.windows["notebook"];
    // Must stop the test on failure, since the next line calls the handler.
    ASSERT_TRUE(nb.close);
    EXPECT_TRUE(nb.close());
    EXPECT_FALSE(nb.visible);
  }
}

}  // namespace
}  // namespace zelu
