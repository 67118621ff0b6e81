// The X11 hotkey service against a real X server (run under Xvfb): key
// presses come from XTest on a second connection, like a real keyboard.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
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
  // Runs the main loop for a while so that the service reads its events.
  static void pump(int ms = 150) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  Display* keyboard = nullptr;
  std::unique_ptr<HotkeyService> service;
  std::vector<HotkeyState> seen;
};

TEST_F(X11HotkeysTest, OnePressAndOneReleaseEvenWhileTheKeyIsHeld) {
  ASSERT_TRUE(service->register_hotkey(kCapture, [&](HotkeyState s) { seen.push_back(s); }).ok());
  key(XK_Control_L, true);
  key(XK_Shift_L, true);
  key(XK_space, true);
  for (int i = 0; i < 5; ++i) key(XK_space, true);  // repeats of a held key
  pump(900);  // the server's own auto-repeat sets in after its delay
  key(XK_space, false);
  key(XK_Shift_L, false);
  key(XK_Control_L, false);
  pump();
  EXPECT_EQ(seen, (std::vector<HotkeyState>{HotkeyState::Pressed, HotkeyState::Released}));

  // The next press counts again.
  chord({XK_Control_L, XK_Shift_L, XK_space});
  pump();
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
  pump();
  chord({XK_Caps_Lock});
  chord({XK_Num_Lock});
  EXPECT_EQ(presses, 1);
  chord({XK_Control_L, XK_space});                // Shift missing
  chord({XK_Control_L, XK_Shift_L, XK_Alt_L, XK_space});  // Alt extra
  pump();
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
  pump();
  EXPECT_EQ(presses, 1);
}

TEST_F(X11HotkeysTest, RegisterUnregisterAndHandOver) {
  const Hotkey ctrl_n{Modifier::Control, Key::KeyN};
  int a = 0, b = 0;
  ASSERT_TRUE(service->register_hotkey(ctrl_n, [&](HotkeyState s) { a += s == HotkeyState::Pressed; }).ok());
  EXPECT_EQ(service->register_hotkey(ctrl_n, [](HotkeyState) {}).error(),
            "Control+KeyN is already registered");
  chord({XK_Control_L, XK_n});
  pump();
  EXPECT_EQ(a, 1);

  ASSERT_TRUE(service->unregister_hotkey(ctrl_n).ok());
  EXPECT_EQ(service->unregister_hotkey(ctrl_n).error(), "Control+KeyN is not registered");
  chord({XK_Control_L, XK_n});
  pump();
  EXPECT_EQ(a, 1);

  ASSERT_TRUE(service->register_hotkey(ctrl_n, [&](HotkeyState s) { b += s == HotkeyState::Pressed; }).ok());
  chord({XK_Control_L, XK_n});
  pump();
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
  pump();
  EXPECT_EQ(f9_presses, 1);
}

}  // namespace
}  // namespace zelu
