// The current selection on X11: PRIMARY through the GTK clipboard (on the
// main thread), else Control+C through XTest and the CLIPBOARD.
#include <gtk/gtk.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "platform/selection.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace zelu {
namespace {

// Synthetic key input on a connection of its own; whatever it pressed is
// released when it ends.
class KeyInput {
public:
  KeyInput() : display_(XOpenDisplay(nullptr)) {
    int event_base, error_base, major, minor;
    if (display_ && !XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) {
      XCloseDisplay(display_);
      display_ = nullptr;
    }
  }
  ~KeyInput() {
    if (!display_) return;
    for (KeyCode code : pressed_) XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XSync(display_, False);
    XCloseDisplay(display_);
  }
  KeyInput(const KeyInput&) = delete;
  KeyInput& operator=(const KeyInput&) = delete;

  bool ready() const { return display_ != nullptr; }

  // Lets go of every key that is down now (the user's modifiers, the key of
  // the shortcut that started the quick ask), so that the copy chord arrives
  // as plain Control+C and no grab of the shortcut stands in its way.
  void release_held_keys() {
    char keys[32];
    XQueryKeymap(display_, keys);
    for (int code = 8; code < 256; ++code) {
      if (keys[code / 8] & (1 << (code % 8)))
        XTestFakeKeyEvent(display_, unsigned(code), False, CurrentTime);
    }
    XSync(display_, False);
  }

  void press(KeySym sym) { send(sym, true); }
  void release(KeySym sym) { send(sym, false); }
  void flush() { XSync(display_, False); }

private:
  void send(KeySym sym, bool down) {
    const KeyCode code = XKeysymToKeycode(display_, sym);
    if (!code) return;
    XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime);
    if (down) {
      pressed_.push_back(code);
    } else {
      std::erase(pressed_, code);
    }
  }

  Display* display_;
  std::vector<KeyCode> pressed_;
};

class GtkSelectionReader final : public SelectionReader {
public:
  GtkSelectionReader(std::function<void(std::function<void()>)> run_on_main, SelectionTimings timings)
      : run_on_main_(std::move(run_on_main)), timings_(timings) {}

  std::optional<std::string> read_selection() override {
    std::string text = read(GDK_SELECTION_PRIMARY);
    if (!text.empty()) return text;

    KeyInput keys;
    if (!keys.ready()) return std::nullopt;
    keys.release_held_keys();
    keys.press(XK_Control_L);
    keys.press(XK_c);
    keys.release(XK_c);
    keys.release(XK_Control_L);
    keys.flush();
    std::this_thread::sleep_for(timings_.copy_wait);
    return read(GDK_SELECTION_CLIPBOARD);
  }

private:
  // Asks the owner of `selection` for its text on the main thread and waits
  // for the answer here.
  std::string read(GdkAtom selection) {
    auto answer = std::make_shared<std::promise<std::string>>();
    std::future<std::string> text = answer->get_future();
    run_on_main_([answer, selection] {
      // The callback's data: a heap copy of the promise, freed in the callback.
      auto* slot = new std::shared_ptr<std::promise<std::string>>(answer);
      gtk_clipboard_request_text(
          gtk_clipboard_get(selection),
          [](GtkClipboard*, const gchar* received, gpointer data) {
            auto* p = static_cast<std::shared_ptr<std::promise<std::string>>*>(data);
            (*p)->set_value(received ? received : "");
            delete p;
          },
          slot);
    });
    if (text.wait_for(timings_.read_timeout) != std::future_status::ready) return {};
    return text.get();
  }

  std::function<void(std::function<void()>)> run_on_main_;
  SelectionTimings timings_;
};

}  // namespace

std::unique_ptr<SelectionReader> make_selection_reader(
    std::function<void(std::function<void()>)> run_on_main, SelectionTimings timings) {
  return std::make_unique<GtkSelectionReader>(std::move(run_on_main), timings);
}

}  // namespace zelu
