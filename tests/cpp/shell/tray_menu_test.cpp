/*
 * Checks the tray menu's entries and what menu and icon events do to a fake desktop. Each event
 * case takes a desktop from fresh_desktop() and a new AppState, adds the windows it needs, sends
 * one event and compares the desktop's log. Effects that are put off reach the log only after
 * run_tasks.
 */
#include <gtest/gtest.h>

#include "fake_desktop.h"
#include "lib/tray_menu.h"

namespace zelu {
namespace {

TEST(TrayMenu, EntriesInOrderWithTheirTexts) {
  // The pairs with empty id and label count too: leaving one out or moving it fails the
  // comparison.
  const std::vector<std::pair<std::string, std::string>> expected{
      {"capture", "Capture screen  Ctrl+Shift+Space"},
      {"quick_ask", "Quick ask  Ctrl+Shift+A"},
      {"", ""},
      {"history", "History"},
      {"prefs", "Preferences"},
      {"", ""},
      {"quit", "Quit Zelu"},
  };
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& e : tray_menu_entries()) got.emplace_back(e.id, e.label);
  EXPECT_EQ(got, expected);
}

TEST(TrayMenu, EntriesAndIconClicks) {
  struct Case {
    const char* id;
    // What the log holds right after the event, before any task runs; empty for quick_ask, whose
    // effect comes later.
    Log expected_now;
  };
  const Case cases[] = {
      {"capture", {"main.top-off", "main.hide", "overlay.pos-px 0,0", "overlay.size-px 1920x1080"}},
      {"quick_ask", {}},
      {"history", {"notebook.show", "notebook.unminimize", "notebook.focus"}},
      {"prefs", {"notebook.show", "notebook.unminimize", "notebook.focus"}},
      {"Quit", {}},  // ids compare exactly: nothing happens
      {"", {}},
  };
  for (const auto& c : cases) {
    FakeDesktop& d = fresh_desktop();
    AppState state;
    d.cursor = Point{10, 10};
    d.add("main");
    d.add("overlay");
    d.add("notebook");
    on_tray_menu_event({d, state}, c.id);
    EXPECT_EQ(d.log, c.expected_now) << c.id;
  }
  {
    FakeDesktop& d = fresh_desktop();
    AppState state;
    d.add("main");
    on_tray_menu_event({d, state}, "quick_ask");
    d.run_tasks(2);
    EXPECT_EQ(d.log.front(), "emit navigate \"quick-ask\"");
  }
  using E = platform::TrayIconEvent;
  // Each differs from the accepted left, up, single click in one field: the first in state, the
  // next two in button, the last two in kind.
  const E ignored[] = {
      {E::Kind::click, E::Button::left, E::State::down},
      {E::Kind::click, E::Button::right, E::State::up},
      {E::Kind::click, E::Button::middle, E::State::up},
      {E::Kind::double_click, E::Button::left, E::State::up},
      {E::Kind::enter, E::Button::left, E::State::up},
  };
  for (const auto& e : ignored) {
    FakeDesktop& d = fresh_desktop();
    AppState state;
    d.add("main");
    on_tray_icon_event({d, state}, e);
    // Without this, a reaction put off to a task would go unnoticed.
    d.run_tasks(1);
    EXPECT_TRUE(d.log.empty());
  }
  FakeDesktop& d = fresh_desktop();
  AppState state;
  d.add("main");
  on_tray_icon_event({d, state}, E{E::Kind::click, E::Button::left, E::State::up});
  d.run_tasks(2);
  // The whole log is compared, so the navigate event must come before the window is shown.
  EXPECT_EQ(d.log, (Log{"emit navigate \"idle\"", "main.show", "main.top-on", "main.focus",
                        "main.unminimize"}));
}

}  // namespace
}  // namespace zelu
