// System-wide shortcuts on X11: a passive grab of the key with its modifiers
// on the root window, once for every combination of the lock modifiers
// (Caps, Num and Scroll Lock) so that they work whatever the locks' state.
// Events are read on the main loop from a connection of our own.
#include <glib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/hotkeys.h"

// X headers after ours: their macros (None, Status) clash with C++ names.
#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "platform/linux/x11_error_trap.h"  // last: undoes Xlib's Status

namespace zelu {
namespace {

KeySym keysym_of(Key key) {
  const int k = int(key);
  if (key >= Key::KeyA && key <= Key::KeyZ) return XK_a + (k - int(Key::KeyA));
  if (key >= Key::Digit0 && key <= Key::Digit9) return XK_0 + (k - int(Key::Digit0));
  if (key >= Key::F1 && key <= Key::F24) return XK_F1 + (k - int(Key::F1));
  if (key >= Key::Numpad0 && key <= Key::Numpad9) return XK_KP_0 + (k - int(Key::Numpad0));
  switch (key) {
    case Key::Space: return XK_space;
    case Key::Enter: return XK_Return;
    case Key::Escape: return XK_Escape;
    case Key::Tab: return XK_Tab;
    case Key::Backspace: return XK_BackSpace;
    case Key::Delete: return XK_Delete;
    case Key::Insert: return XK_Insert;
    case Key::Home: return XK_Home;
    case Key::End: return XK_End;
    case Key::PageUp: return XK_Prior;
    case Key::PageDown: return XK_Next;
    case Key::ArrowUp: return XK_Up;
    case Key::ArrowDown: return XK_Down;
    case Key::ArrowLeft: return XK_Left;
    case Key::ArrowRight: return XK_Right;
    case Key::NumpadAdd: return XK_KP_Add;
    case Key::NumpadSubtract: return XK_KP_Subtract;
    case Key::NumpadMultiply: return XK_KP_Multiply;
    case Key::NumpadDivide: return XK_KP_Divide;
    case Key::NumpadDecimal: return XK_KP_Decimal;
    case Key::NumpadEnter: return XK_KP_Enter;
    case Key::NumpadEqual: return XK_KP_Equal;
    case Key::Minus: return XK_minus;
    case Key::Equal: return XK_equal;
    case Key::BracketLeft: return XK_bracketleft;
    case Key::BracketRight: return XK_bracketright;
    case Key::Backslash: return XK_backslash;
    case Key::Semicolon: return XK_semicolon;
    case Key::Quote: return XK_apostrophe;
    case Key::Backquote: return XK_grave;
    case Key::Comma: return XK_comma;
    case Key::Period: return XK_period;
    case Key::Slash: return XK_slash;
    case Key::CapsLock: return XK_Caps_Lock;
    case Key::NumLock: return XK_Num_Lock;
    case Key::ScrollLock: return XK_Scroll_Lock;
    case Key::PrintScreen: return XK_Print;
    case Key::Pause: return XK_Pause;
    case Key::ContextMenu: return XK_Menu;
    case Key::AudioVolumeUp: return XF86XK_AudioRaiseVolume;
    case Key::AudioVolumeDown: return XF86XK_AudioLowerVolume;
    case Key::AudioVolumeMute: return XF86XK_AudioMute;
    case Key::MediaPlayPause: return XF86XK_AudioPlay;
    case Key::MediaStop: return XF86XK_AudioStop;
    case Key::MediaTrackNext: return XF86XK_AudioNext;
    case Key::MediaTrackPrevious: return XF86XK_AudioPrev;
    default: return NoSymbol;
  }
}

class X11Hotkeys final : public HotkeyService {
public:
  explicit X11Hotkeys(Display* display) : display_(display), root_(DefaultRootWindow(display)) {
    // With detectable auto-repeat a held key sends repeated presses and a
    // single release; without it each repeat is a release/press pair with
    // one time stamp, which dispatch() folds away.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display_, True, &supported);
    read_modifier_masks();
    XSelectInput(display_, root_, 0);
    XFlush(display_);
    attach_source();
  }

  ~X11Hotkeys() override {
    if (source_) {
      g_source_destroy(&source_->base);
      g_source_unref(&source_->base);
    }
    for (const auto& r : registrations_) ungrab(r.keycode, r.mask);
    XCloseDisplay(display_);
  }

  Status register_hotkey(const Hotkey& hotkey, HotkeyHandler handler) override {
    if (find(hotkey) != registrations_.end())
      return Status::err(describe(hotkey) + " is already registered");
    const KeySym sym = keysym_of(hotkey.key);
    const KeyCode keycode = sym == NoSymbol ? 0 : XKeysymToKeycode(display_, sym);
    if (keycode == 0)
      return Status::err("the key " + std::string(key_name(hotkey.key)) +
                         " is not on this keyboard");
    const unsigned mask = mask_of(hotkey.modifiers);
    for (const auto& r : registrations_) {
      if (r.keycode == keycode && r.mask == mask)
        return Status::err(describe(hotkey) + " is already registered");
    }
    int error = 0;
    std::string error_text;
    {
      x11::ErrorTrap trap(display_);
      for (unsigned locks : lock_combinations())
        XGrabKey(display_, keycode, mask | locks, root_, False, GrabModeAsync, GrabModeAsync);
      error = trap.sync();
      if (error) {
        error_text = trap.text(error);
        // Some combinations may have been granted: give them all back.
        ungrab(keycode, mask);
        trap.sync();
      }
    }
    if (error) {
      return Status::err("the X server refused to grab " + describe(hotkey) + " (" + error_text +
                         "); another program holds it");
    }
    registrations_.push_back({hotkey, keycode, mask, std::move(handler), false});
    return ok_status();
  }

  Status unregister_hotkey(const Hotkey& hotkey) override {
    auto it = find(hotkey);
    if (it == registrations_.end()) return Status::err(describe(hotkey) + " is not registered");
    {
      x11::ErrorTrap trap(display_);
      ungrab(it->keycode, it->mask);
      trap.sync();
    }
    registrations_.erase(it);
    return ok_status();
  }

private:
  struct Registration {
    Hotkey hotkey;
    KeyCode keycode;
    unsigned mask;
    HotkeyHandler handler;
    bool down;
  };

  std::vector<Registration>::iterator find(const Hotkey& hotkey) {
    return std::find_if(registrations_.begin(), registrations_.end(),
                        [&](const Registration& r) { return r.hotkey == hotkey; });
  }

  // Which ModN bit carries a given keysym in the current modifier map.
  unsigned modifier_bit_of(XModifierKeymap* map, KeySym sym) const {
    const KeyCode code = XKeysymToKeycode(display_, sym);
    if (!code) return 0;
    for (int mod = 0; mod < 8; ++mod)
      for (int i = 0; i < map->max_keypermod; ++i)
        if (map->modifiermap[mod * map->max_keypermod + i] == code) return 1u << mod;
    return 0;
  }

  void read_modifier_masks() {
    XModifierKeymap* map = XGetModifierMapping(display_);
    if (map) {
      alt_mask_ = modifier_bit_of(map, XK_Alt_L);
      if (!alt_mask_) alt_mask_ = modifier_bit_of(map, XK_Meta_L);
      super_mask_ = modifier_bit_of(map, XK_Super_L);
      num_lock_mask_ = modifier_bit_of(map, XK_Num_Lock);
      scroll_lock_mask_ = modifier_bit_of(map, XK_Scroll_Lock);
      XFreeModifiermap(map);
    }
    if (!alt_mask_) alt_mask_ = Mod1Mask;
    if (!super_mask_) super_mask_ = Mod4Mask;
  }

  unsigned mask_of(Modifier m) const {
    unsigned mask = 0;
    if (has(m, Modifier::Control)) mask |= ControlMask;
    if (has(m, Modifier::Shift)) mask |= ShiftMask;
    if (has(m, Modifier::Alt)) mask |= alt_mask_;
    if (has(m, Modifier::Super)) mask |= super_mask_;
    return mask;
  }

  unsigned lock_masks() const { return LockMask | num_lock_mask_ | scroll_lock_mask_; }

  // Every subset of the lock modifiers.
  std::vector<unsigned> lock_combinations() const {
    std::vector<unsigned> bits;
    for (unsigned b : {unsigned(LockMask), num_lock_mask_, scroll_lock_mask_})
      if (b && std::find(bits.begin(), bits.end(), b) == bits.end()) bits.push_back(b);
    std::vector<unsigned> out;
    for (unsigned subset = 0; subset < (1u << bits.size()); ++subset) {
      unsigned m = 0;
      for (std::size_t i = 0; i < bits.size(); ++i)
        if (subset & (1u << i)) m |= bits[i];
      out.push_back(m);
    }
    return out;
  }

  void ungrab(KeyCode keycode, unsigned mask) {
    for (unsigned locks : lock_combinations()) XUngrabKey(display_, keycode, mask | locks, root_);
  }

  // The main loop's source for our connection. Xlib may already have read
  // events into its queue (every XSync of a registration does), and those
  // leave nothing on the socket to wake poll(): the source is ready whenever
  // the queue holds events, not only when the socket is readable.
  struct EventSource {
    GSource base;
    X11Hotkeys* self;
    gpointer fd_tag;
  };

  bool events_queued() const { return XEventsQueued(display_, QueuedAlready) > 0; }

  static gboolean source_prepare(GSource* source, gint* timeout) {
    *timeout = -1;
    return reinterpret_cast<EventSource*>(source)->self->events_queued();
  }
  static gboolean source_check(GSource* source) {
    auto* s = reinterpret_cast<EventSource*>(source);
    return (g_source_query_unix_fd(source, s->fd_tag) & G_IO_IN) || s->self->events_queued();
  }
  static gboolean source_dispatch(GSource* source, GSourceFunc, gpointer) {
    reinterpret_cast<EventSource*>(source)->self->dispatch();
    return G_SOURCE_CONTINUE;
  }

  void attach_source() {
    static GSourceFuncs funcs = {source_prepare, source_check, source_dispatch, nullptr, nullptr,
                                 nullptr};
    source_ = reinterpret_cast<EventSource*>(g_source_new(&funcs, sizeof(EventSource)));
    source_->self = this;
    source_->fd_tag = g_source_add_unix_fd(&source_->base, ConnectionNumber(display_), G_IO_IN);
    g_source_attach(&source_->base, nullptr);
  }

  void dispatch() {
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        continue;
      }
      if (event.type != KeyPress && event.type != KeyRelease) continue;
      const XKeyEvent& key = event.xkey;
      if (event.type == KeyRelease && is_repeat(key)) continue;
      const unsigned state = key.state & ~lock_masks() &
                             (ControlMask | ShiftMask | alt_mask_ | super_mask_);
      for (auto& r : registrations_) {
        if (r.keycode != key.keycode) continue;
        HotkeyHandler handler;
        if (event.type == KeyPress && r.mask == state && !r.down) {
          r.down = true;
          handler = r.handler;  // a copy: the handler may unregister itself
          handler(HotkeyState::Pressed);
          break;
        }
        if (event.type == KeyRelease && r.down) {
          // Released whatever modifiers are still held.
          r.down = false;
          handler = r.handler;
          handler(HotkeyState::Released);
          break;
        }
      }
    }
  }

  // Without detectable auto-repeat: a release directly followed by a press
  // of the same key at the same time is a repeat; both are dropped.
  bool is_repeat(const XKeyEvent& release) {
    if (!XEventsQueued(display_, QueuedAfterReading)) return false;
    XEvent next;
    XPeekEvent(display_, &next);
    if (next.type == KeyPress && next.xkey.keycode == release.keycode &&
        next.xkey.time == release.time) {
      XNextEvent(display_, &next);
      return true;
    }
    return false;
  }

  Display* display_;
  Window root_;
  EventSource* source_ = nullptr;
  unsigned alt_mask_ = 0, super_mask_ = 0, num_lock_mask_ = 0, scroll_lock_mask_ = 0;
  std::vector<Registration> registrations_;
};

}  // namespace

Result<std::unique_ptr<HotkeyService>> make_hotkey_service() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    const char* name = XDisplayName(nullptr);
    return Result<std::unique_ptr<HotkeyService>>::err(std::string("Cannot open X display ") +
                                                       (name ? name : ""));
  }
  return std::unique_ptr<HotkeyService>(std::make_unique<X11Hotkeys>(display));
}

}  // namespace zelu
