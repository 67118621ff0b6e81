/*
 * Keeps the hotkey service's registrations in step with a record of the combination each role
 * holds and a flag for Control+N. Stored texts, new texts and restored combinations meet in
 * register_hotkey, which takes the combination from its present holder before asking the service
 * for it. Replacing both shortcuts works like a transaction: the old pair is given up, capture and
 * then quick ask are registered, and an error brings the earlier pair back.
 */
#include "lib/global_shortcuts.h"

#include "lib/accelerator.h"

namespace zelu {

GlobalShortcuts::GlobalShortcuts(HotkeyService& service, ShortcutSettings* settings,
                                 Actions actions)
    : service_(service), settings_(settings), actions_(std::move(actions)) {}

// The handler refers to the member of actions_ instead of copying it, so this object must outlive
// the registration.
HotkeyHandler GlobalShortcuts::handler_for(ShortcutRole role) {
  // Only the press acts: a held key or its release starts nothing.
  auto& action = role == ShortcutRole::Capture ? actions_.capture : actions_.quick_ask;
  return [&action](HotkeyState state) {
    if (state == HotkeyState::Pressed && action) action();
  };
}

// Unregisters a combination from every holder (this one, the other role,
// Control+N), ignoring that it may not be registered.
void GlobalShortcuts::release(const Hotkey& hotkey) {
  (void)service_.unregister_hotkey(hotkey);
  if (capture_ == hotkey) capture_.reset();
  if (quick_ == hotkey) quick_.reset();
  if (hotkey == kNewChatHotkey) new_chat_held_ = false;
}

// On failure the combination has no holder: release has already run, and the role's record is set
// only after the service accepts. An earlier, different combination of the same role is not given
// up here; update does that beforehand.
Status GlobalShortcuts::register_hotkey(const Hotkey& hotkey, ShortcutRole role) {
  release(hotkey);
  if (auto st = service_.register_hotkey(hotkey, handler_for(role)); !st) {
    return Status::err(std::string(role == ShortcutRole::Capture
                                       ? "Failed to register capture shortcut: "
                                       : "Failed to register quick shortcut: ") +
                       st.error());
  }
  (role == ShortcutRole::Capture ? capture_ : quick_) = hotkey;
  return ok_status();
}

Status GlobalShortcuts::register_shortcut(std::string_view text, ShortcutRole role) {
  auto hotkey = parse_accelerator(text);
  if (!hotkey) {
    return Status::err("Invalid shortcut '" + std::string(text) + "': " + hotkey.error());
  }
  return register_hotkey(hotkey.value(), role);
}

// Capture is registered first, so if both texts name the same combination, quick ask takes it over
// and capture holds nothing. Without readable settings the defaults are registered and nothing is
// written.
void GlobalShortcuts::register_from_settings() {
  std::string capture(kDefaultCaptureShortcut), quick(kDefaultQuickAskShortcut);
  if (auto stored = settings_ ? settings_->read() : std::nullopt) {
    capture = stored->capture;
    quick = stored->quick;
    if (!stored->capture_present) {
      settings_->write(std::string(kDefaultCaptureShortcut), std::string(kDefaultQuickAskShortcut));
    }
  }
  (void)register_shortcut(capture, ShortcutRole::Capture);
  (void)register_shortcut(quick, ShortcutRole::QuickAsk);
}

Status GlobalShortcuts::update(const std::string& new_capture, const std::string& new_quick) {
  // Copied before anything is released, because release clears capture_ and quick_.
  const std::optional<Hotkey> previous_capture = capture_, previous_quick = quick_;
  // Give up the stored shortcuts and whatever is held now (the same ones,
  // unless the settings could not be read).
  if (auto stored = settings_ ? settings_->read() : std::nullopt) {
    // A stored text that does not parse names no combination, so there is nothing to release for
    // it.
    for (const std::string& text : {stored->capture, stored->quick}) {
      if (auto hk = parse_accelerator(text)) release(hk.value());
    }
  }
  if (capture_) release(*capture_);
  if (quick_) release(*quick_);

  // Example: A and B are held, C and D are wanted, and D is refused. C is already registered by
  // then, so it is released before A and B are registered again, and D's error is returned.
  auto restore = [&] {
    if (capture_) release(*capture_);
    if (quick_) release(*quick_);
    if (previous_capture) (void)register_hotkey(*previous_capture, ShortcutRole::Capture);
    if (previous_quick) (void)register_hotkey(*previous_quick, ShortcutRole::QuickAsk);
  };
  if (auto st = register_shortcut(new_capture, ShortcutRole::Capture); !st) {
    restore();
    return st;
  }
  if (auto st = register_shortcut(new_quick, ShortcutRole::QuickAsk); !st) {
    restore();
    return st;
  }
  // Reached only with both registered, so a failed update leaves the stored texts as they were.
  if (settings_) settings_->write(new_capture, new_quick);
  return ok_status();
}

void GlobalShortcuts::popup_visibility_changed(bool visible) {
  if (visible) {
    // A capture or quick-ask shortcut set to Control+N keeps it.
    if (new_chat_held_ || capture_ == kNewChatHotkey || quick_ == kNewChatHotkey) return;
    (void)service_.unregister_hotkey(kNewChatHotkey);
    // A refusal leaves the flag false, so the next time the popup is shown the registration is
    // tried again.
    new_chat_held_ = service_
                         .register_hotkey(kNewChatHotkey,
                                          [this](HotkeyState state) {
                                            if (state == HotkeyState::Pressed && actions_.new_chat)
                                              actions_.new_chat();
                                          })
                         .ok();
  } else if (new_chat_held_) {
    (void)service_.unregister_hotkey(kNewChatHotkey);
    new_chat_held_ = false;
  }
}

std::optional<Hotkey> GlobalShortcuts::held(ShortcutRole role) const {
  return role == ShortcutRole::Capture ? capture_ : quick_;
}

Status update_global_shortcuts(GlobalShortcuts* shortcuts, const std::string& new_capture,
                               const std::string& new_quick) {
  if (!shortcuts) return Status::err("Failed to register capture shortcut: no hotkey service");
  return shortcuts->update(new_capture, new_quick);
}

}  // namespace zelu
