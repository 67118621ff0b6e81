// The X11 hotkey service against a real X server (run under Xvfb): key
// presses come from XTest on a second connection, like a real keyboard.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "platform/hotkeys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace zelu {
namespace {

constexpr Hotkey kCapture{Modifier::Control | Modifier::Shift, Key::Space};

class X11HotkeysTest : public ::testing::Test {
protected:
  void SetUp() override {
    keyboard = XOpenDisplay(nullptr);
    ASSERT_NE(keyboard, nullptr) << "needs an X server ($DISPLAY)";
    auto made = make_hotkey_service();
    ASSERT_TRUE(made.ok()) << made.error();
    service = std::move(made).value();
  }
  void TearDown() override {
    service.reset();
    if (keyboard) XCloseDisplay(keyboard);
  }

  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(keyboard, XKeysymToKeycode(keyboard, sym), down, CurrentTime);
    XSync(keyboard, False);
  }
  void chord(std::initializer_list<KeySym> syms) {
    for (KeySym s : syms) key(s, true);
    for (auto it = std::rbegin(syms); it != std::rend(syms); ++it) key(*it, false);
  }
  // Runs the main loop for a while (a key held down for that long).
  static void hold_for(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Runs the main loop until `done` holds; false after a generous time.
  static bool pump_until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // Presses F12 (registered here as a marker) and runs the main loop until
  // its press arrives: every key sent before it has been seen by then.
  void sync_keys() {
    if (!marker_registered) {
      ASSERT_TRUE(service
                      ->register_hotkey(kMarker,
                                        [this](HotkeyState s) { markers += s == HotkeyState::Pressed; })
                      .ok());
      marker_registered = true;
    }
    const int before = markers;
    chord({XK_F12});
    ASSERT_TRUE(pump_until([&] { return markers > before; })) << "the marker key never arrived";
  }

  static constexpr Hotkey kMarker{Modifier::NoModifiers, Key::F12};
  Display* keyboard = nullptr;
  std::unique_ptr<HotkeyService> service;
  bool marker_registered = false;
  int markers = 0;
  std::vector<HotkeyState> seen;
};

TEST_F(X11HotkeysTest, OnePressAndOneReleaseEvenWhileTheKeyIsHeld) {
  ASSERT_TRUE(service->register_hotkey(kCapture, [&](HotkeyState s) { seen.push_back(s); }).ok());
  key(XK_Control_L, true);
  key(XK_Shift_L, true);
  key(XK_space, true);
  for (int i = 0; i < 5; ++i) key(XK_space, true);  // repeats of a held key
  hold_for(900);  // the server's own auto-repeat sets in after its delay
  key(XK_space, false);
  key(XK_Shift_L, false);
  key(XK_Control_L, false);
  sync_keys();
  EXPECT_EQ(seen, (std::vector<HotkeyState>{HotkeyState::Pressed, HotkeyState::Released}));

  // The next press counts again.
  chord({XK_Control_L, XK_Shift_L, XK_space});
  EXPECT_TRUE(pump_until([&] { return seen.size() == 4; }));
  sync_keys();
  EXPECT_EQ(seen.size(), 4u);
}

TEST_F(X11HotkeysTest, WorksWithTheLocksOnAndNotWithOtherModifiers) {
  int presses = 0;
  ASSERT_TRUE(service
                  ->register_hotkey(kCapture,
                                    [&](HotkeyState s) { presses += s == HotkeyState::Pressed; })
                  .ok());
  chord({XK_Caps_Lock});  // Caps Lock on
  chord({XK_Num_Lock});   // Num Lock on
  chord({XK_Control_L, XK_Shift_L, XK_space});
  EXPECT_TRUE(pump_until([&] { return presses == 1; }));
  chord({XK_Caps_Lock});
  chord({XK_Num_Lock});
  chord({XK_Control_L, XK_space});                // Shift missing
  chord({XK_Control_L, XK_Shift_L, XK_Alt_L, XK_space});  // Alt extra
  sync_keys();
  EXPECT_EQ(presses, 1);
}

TEST_F(X11HotkeysTest, AGrabHeldByAnotherClientIsRefusedAndLeavesNothingBehind) {
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  const KeyCode space = XKeysymToKeycode(other, XK_space);
  // The other program holds only the plain combination, with no lock on.
  XGrabKey(other, space, ControlMask | ShiftMask, DefaultRootWindow(other), False, GrabModeAsync,
           GrabModeAsync);
  XSync(other, False);

  auto st = service->register_hotkey(kCapture, [](HotkeyState) {});
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().find("BadAccess"), std::string::npos) << st.error();
  EXPECT_EQ(st.error().rfind("the X server refused to grab Control+Shift+Space", 0), 0u)
      << st.error();
  EXPECT_FALSE(service->unregister_hotkey(kCapture).ok()) << "nothing was registered";

  // Once the other program lets go, the combination can be had; the grabs of
  // the failed attempt were all given back, so nothing is in the way.
  XCloseDisplay(other);
  int presses = 0;
  ASSERT_TRUE(service
                  ->register_hotkey(kCapture,
                                    [&](HotkeyState s) { presses += s == HotkeyState::Pressed; })
                  .ok());
  chord({XK_Caps_Lock});
  chord({XK_Control_L, XK_Shift_L, XK_space});
  chord({XK_Caps_Lock});
  EXPECT_TRUE(pump_until([&] { return presses == 1; }));
  sync_keys();
  EXPECT_EQ(presses, 1);
}

TEST_F(X11HotkeysTest, RegisterUnregisterAndHandOver) {
  const Hotkey ctrl_n{Modifier::Control, Key::KeyN};
  int a = 0, b = 0;
  ASSERT_TRUE(service->register_hotkey(ctrl_n, [&](HotkeyState s) { a += s == HotkeyState::Pressed; }).ok());
  EXPECT_EQ(service->register_hotkey(ctrl_n, [](HotkeyState) {}).error(),
            "Control+KeyN is already registered");
  chord({XK_Control_L, XK_n});
  EXPECT_TRUE(pump_until([&] { return a == 1; }));

  ASSERT_TRUE(service->unregister_hotkey(ctrl_n).ok());
  EXPECT_EQ(service->unregister_hotkey(ctrl_n).error(), "Control+KeyN is not registered");
  chord({XK_Control_L, XK_n});
  sync_keys();
  EXPECT_EQ(a, 1);

  ASSERT_TRUE(service->register_hotkey(ctrl_n, [&](HotkeyState s) { b += s == HotkeyState::Pressed; }).ok());
  chord({XK_Control_L, XK_n});
  EXPECT_TRUE(pump_until([&] { return b == 1; }));
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 1);

  // A handler may unregister its own shortcut.
  const Hotkey f9{Modifier::NoModifiers, Key::F9};
  int f9_presses = 0;
  ASSERT_TRUE(service
                  ->register_hotkey(f9,
                                    [&](HotkeyState s) {
                                      if (s != HotkeyState::Pressed) return;
                                      ++f9_presses;
                                      (void)service->unregister_hotkey(f9);
                                    })
                  .ok());
  chord({XK_F9});
  chord({XK_F9});
  sync_keys();
  EXPECT_EQ(f9_presses, 1);
}

TEST_F(X11HotkeysTest, APressReadWhileRegisteringIsNotLeftWaiting) {
  int presses = 0;
  ASSERT_TRUE(service
                  ->register_hotkey(kCapture,
                                    [&](HotkeyState s) { presses += s == HotkeyState::Pressed; })
                  .ok());
  // No auto-repeat: nothing but the press itself may wake the main loop.
  XAutoRepeatOff(keyboard);
  // The press reaches the server first; the next registration's round trip
  // then reads it off the connection before the main loop has looked.
  key(XK_Control_L, true);
  key(XK_Shift_L, true);
  key(XK_space, true);
  ASSERT_TRUE(service->register_hotkey(Hotkey{Modifier::Alt, Key::F7}, [](HotkeyState) {}).ok());
  EXPECT_TRUE(pump_until([&] { return presses == 1; })) << "the press waited for the next event";
  key(XK_space, false);
  key(XK_Shift_L, false);
  key(XK_Control_L, false);
  XAutoRepeatOn(keyboard);
  XSync(keyboard, False);
}

}  // namespace
}  // namespace zelu
