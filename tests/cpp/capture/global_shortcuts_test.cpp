// Registration of the capture, quick-ask and new-chat shortcuts against a
// scripted hotkey service and settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "lib/global_shortcuts.h"

namespace zelu {
namespace {

constexpr Modifier CS = Modifier::Control | Modifier::Shift;
// These two equal the default texts "ctrl+shift+space" and "ctrl+shift+a", so tests that store
// nothing expect them.
const Hotkey kCtrlShiftSpace{CS, Key::Space};
const Hotkey kCtrlShiftA{CS, Key::KeyA};
const Hotkey kF8{Modifier::NoModifiers, Key::F8};
const Hotkey kF9{Modifier::NoModifiers, Key::F9};

// Keeps registrations in memory and refuses a hotkey it already holds. The class under test
// therefore has to unregister an old owner before it gives the same keys to a new one.
class FakeHotkeys final : public HotkeyService {
public:
  std::vector<std::pair<Hotkey, HotkeyHandler>> registered;
  std::vector<Hotkey> held_elsewhere;  // refused: another program holds them

  Status register_hotkey(const Hotkey& hk, HotkeyHandler handler) override {
    // A hotkey held elsewhere is refused here but never enters the list, so is_registered stays
    // false for it.
    if (std::find(held_elsewhere.begin(), held_elsewhere.end(), hk) != held_elsewhere.end())
      return Status::err("held by another program");
    if (is_registered(hk)) return Status::err("already registered");
    registered.emplace_back(hk, std::move(handler));
    return ok_status();
  }
  Status unregister_hotkey(const Hotkey& hk) override {
    auto it = std::find_if(registered.begin(), registered.end(),
                           [&](const auto& r) { return r.first == hk; });
    if (it == registered.end()) return Status::err("not registered");
    registered.erase(it);
    return ok_status();
  }
  bool is_registered(const Hotkey& hk) const {
    return std::any_of(registered.begin(), registered.end(),
                       [&](const auto& r) { return r.first == hk; });
  }
  // Presses and releases the key; false when nothing is registered for it.
  bool press(const Hotkey& hk) {
    for (auto& [k, handler] : registered) {
      if (k == hk) {
        // The handler is copied because it may unregister its own hotkey, which would destroy the
        // stored function while it runs. Returning right after the calls also keeps the loop from
        // using an iterator made invalid by such a change.
        auto h = handler;
        h(HotkeyState::Pressed);
        h(HotkeyState::Released);
        return true;
      }
    }
    return false;
  }
};

// Stands in for stored settings in each state the start has to handle: unopenable, empty, partly
// filled, or holding a capture value of the wrong type.
class FakeSettings final : public ShortcutSettings {
public:
  bool opens = true;
  // No value means never stored, which differs from a stored text that is empty or invalid.
  std::optional<std::string> capture, quick;  // stored strings
  bool capture_not_a_string = false;
  int writes = 0;

  std::optional<Texts> read() override {
    if (!opens) return std::nullopt;
    Texts t;
    t.capture = capture && !capture_not_a_string ? *capture : std::string(kDefaultCaptureShortcut);
    t.quick = quick ? *quick : std::string(kDefaultQuickAskShortcut);
    // Presence is reported for capture alone, and stays true when the value is not a string. The
    // default text is then used without the run counting as a first one.
    t.capture_present = capture.has_value();
    return t;
  }
  // Both texts are stored together, and a capture value of the wrong type is replaced by a string.
  void write(const std::string& c, const std::string& q) override {
    if (!opens) return;
    capture = c;
    quick = q;
    capture_not_a_string = false;
    ++writes;
  }
};

// The shortcuts come last because they are built from the members above, and so they are also
// destroyed first. The callbacks keep a pointer to this object, so a Fixture must stay where it
// was created.
struct Fixture {
  FakeHotkeys hotkeys;
  FakeSettings settings;
  // Callbacks append their name here, so the order and number of calls can be compared.
  std::vector<std::string> actions;
  GlobalShortcuts shortcuts{hotkeys, &settings,
                            {[this] { actions.push_back("capture"); },
                             [this] { actions.push_back("quick"); },
                             [this] { actions.push_back("new-chat"); }}};
};

TEST(GlobalShortcuts, StartRegistersTheStoredTextsAndStoresDefaultsOnTheFirstRun) {
  {  // First run: nothing stored.
    Fixture f;
    f.shortcuts.register_from_settings();
    EXPECT_EQ(f.settings.capture, "ctrl+shift+space");
    EXPECT_EQ(f.settings.quick, "ctrl+shift+a");
    EXPECT_TRUE(f.hotkeys.press(kCtrlShiftSpace));
    EXPECT_TRUE(f.hotkeys.press(kCtrlShiftA));
    EXPECT_EQ(f.actions, (std::vector<std::string>{"capture", "quick"}));
    EXPECT_FALSE(f.hotkeys.is_registered(kNewChatHotkey)) << "the popup is hidden at start";
  }
  {  // A stored quick-ask text but no capture text: this run uses the stored
     // text, and both defaults are written.
    Fixture f;
    // Only the quick-ask text is set, so capture is missing and the run is treated as a first one.
    f.settings.quick = "f9";
    f.shortcuts.register_from_settings();
    EXPECT_TRUE(f.hotkeys.is_registered(kF9));
    EXPECT_FALSE(f.hotkeys.is_registered(kCtrlShiftA));
    EXPECT_EQ(f.settings.capture, "ctrl+shift+space");
    EXPECT_EQ(f.settings.quick, "ctrl+shift+a");
  }
  {  // A capture text that cannot be parsed: started without it, nothing written.
    Fixture f;
    f.settings.capture = "ctrl+";
    f.settings.quick = "f8";
    f.shortcuts.register_from_settings();
    // Only quick ask is registered: an unusable capture text does not fall back to the default.
    EXPECT_EQ(f.hotkeys.registered.size(), 1u);
    EXPECT_TRUE(f.hotkeys.is_registered(kF8));
    EXPECT_EQ(f.settings.writes, 0);
  }
  {  // A capture value of another type counts as present: default used, nothing written.
    Fixture f;
    f.settings.capture = "f9";
    f.settings.capture_not_a_string = true;
    f.shortcuts.register_from_settings();
    EXPECT_TRUE(f.hotkeys.is_registered(kCtrlShiftSpace));
    EXPECT_EQ(f.settings.writes, 0);
  }
  {  // Settings that cannot be opened: the defaults, nothing stored.
    Fixture f;
    f.settings.opens = false;
    f.shortcuts.register_from_settings();
    EXPECT_TRUE(f.hotkeys.is_registered(kCtrlShiftSpace));
    EXPECT_TRUE(f.hotkeys.is_registered(kCtrlShiftA));
  }
}

// Old hotkeys must be released as well as new ones registered, so the former defaults are checked
// for absence.
TEST(GlobalShortcuts, UpdateReplacesAndStores) {
  Fixture f;
  f.shortcuts.register_from_settings();
  ASSERT_TRUE(f.shortcuts.update("F8", "alt+f9").ok());
  EXPECT_FALSE(f.hotkeys.is_registered(kCtrlShiftSpace));
  EXPECT_FALSE(f.hotkeys.is_registered(kCtrlShiftA));
  EXPECT_TRUE(f.hotkeys.press(kF8));
  EXPECT_TRUE(f.hotkeys.press(Hotkey{Modifier::Alt, Key::F9}));
  EXPECT_EQ(f.actions, (std::vector<std::string>{"capture", "quick"}));
  // The text is stored as it was typed, with its capital letter, although parsing ignores case.
  EXPECT_EQ(f.settings.capture, "F8");
  EXPECT_EQ(f.settings.quick, "alt+f9");

  // The same text for both: quick ask takes it over; both are stored.
  f.actions.clear();
  ASSERT_TRUE(f.shortcuts.update("f9", "f9").ok());
  EXPECT_EQ(f.hotkeys.registered.size(), 1u);
  EXPECT_TRUE(f.hotkeys.press(kF9));
  EXPECT_EQ(f.actions, (std::vector<std::string>{"quick"}));
  EXPECT_EQ(f.settings.capture, "f9");
  EXPECT_EQ(f.settings.quick, "f9");
}

// The rows fail at different points: either text may be invalid, or either hotkey may be refused.
// In the last row F8 is free and only quick ask is refused, so a capture hotkey already taken must
// be given back; a leftover would make the count of registrations 3.
TEST(GlobalShortcuts, AFailedUpdateRegistersThePreviousShortcutsAgain) {
  struct Case {
    const char* capture;
    const char* quick;
    const char* error;
  } cases[] = {
      {"ctrl+shift+", "f9",
       "Invalid shortcut 'ctrl+shift+': empty key name in \"ctrl+shift+\""},
      {"f8", "a+ctrl",
       "Invalid shortcut 'a+ctrl': \"a+ctrl\" must name its modifiers first and end with "
       "exactly one key"},
      {"ctrl+f1", "f8", "Failed to register capture shortcut: held by another program"},
      {"f8", "ctrl+f1", "Failed to register quick shortcut: held by another program"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.capture) + " / " + c.quick);
    Fixture f;
    // Makes ctrl+f1 parse correctly but fail on registration, which the last two rows need.
    f.hotkeys.held_elsewhere.push_back(Hotkey{Modifier::Control, Key::F1});
    f.shortcuts.register_from_settings();
    // Starting with empty settings already writes the defaults, so the count is taken after that.
    const int writes = f.settings.writes;
    auto st = f.shortcuts.update(c.capture, c.quick);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), c.error);
    // Exactly the old shortcuts, working as before; nothing stored.
    EXPECT_EQ(f.hotkeys.registered.size(), 2u);
    EXPECT_TRUE(f.hotkeys.press(kCtrlShiftSpace));
    EXPECT_TRUE(f.hotkeys.press(kCtrlShiftA));
    EXPECT_EQ(f.actions, (std::vector<std::string>{"capture", "quick"}));
    EXPECT_EQ(f.settings.writes, writes);
    EXPECT_EQ(f.settings.capture, "ctrl+shift+space");
  }
}

// Control+N is borrowed from other programs while the popup shows. The later parts check that
// hiding it releases only a registration the new chat itself holds.
TEST(GlobalShortcuts, ControlNIsHeldOnlyWhileThePopupIsVisible) {
  Fixture f;
  f.shortcuts.register_from_settings();
  EXPECT_FALSE(f.hotkeys.press(kNewChatHotkey));

  f.shortcuts.popup_visibility_changed(true);
  EXPECT_TRUE(f.hotkeys.press(kNewChatHotkey));
  EXPECT_EQ(f.actions, (std::vector<std::string>{"new-chat"}));
  f.shortcuts.popup_visibility_changed(true);  // shown again: still one registration
  EXPECT_EQ(std::count_if(f.hotkeys.registered.begin(), f.hotkeys.registered.end(),
                          [](const auto& r) { return r.first == kNewChatHotkey; }),
            1);

  f.shortcuts.popup_visibility_changed(false);
  EXPECT_FALSE(f.hotkeys.press(kNewChatHotkey)) << "other programs get Control+N back";

  // A capture shortcut set to Control+N keeps it while the popup shows and hides.
  ASSERT_TRUE(f.shortcuts.update("ctrl+n", "ctrl+shift+a").ok());
  f.actions.clear();
  f.shortcuts.popup_visibility_changed(true);
  f.shortcuts.popup_visibility_changed(false);
  // Still registered after hiding, and the action is "capture": neither showing nor hiding
  // replaced the owner.
  EXPECT_TRUE(f.hotkeys.press(kNewChatHotkey));
  EXPECT_EQ(f.actions, (std::vector<std::string>{"capture"}));

  // Held by another program: the popup works without it.
  Fixture g;
  g.hotkeys.held_elsewhere.push_back(kNewChatHotkey);
  g.shortcuts.popup_visibility_changed(true);
  // Showing the popup reports no failure itself; new_chat_held tells whether the hotkey was
  // obtained.
  EXPECT_FALSE(g.shortcuts.new_chat_held());
  // Hiding must also work when there is nothing to release.
  g.shortcuts.popup_visibility_changed(false);

  // A shortcut registered over a held Control+N takes it from the new chat.
  Fixture h;
  h.shortcuts.popup_visibility_changed(true);
  // The fake refuses a second registration of the same keys, so this succeeds only if the new
  // chat's hold is released first.
  ASSERT_TRUE(h.shortcuts.register_shortcut("ctrl+n", ShortcutRole::QuickAsk).ok());
  EXPECT_FALSE(h.shortcuts.new_chat_held());
  // The new chat no longer owns the keys, so hiding must leave the quick-ask registration alone.
  h.shortcuts.popup_visibility_changed(false);
  EXPECT_TRUE(h.hotkeys.press(kNewChatHotkey));
  EXPECT_EQ(h.actions, (std::vector<std::string>{"quick"}));
}

}  // namespace
}  // namespace zelu
