#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zelu {

// The text the user has selected in the program in front.
class SelectionReader {
public:
  virtual ~SelectionReader() = default;
  // Blocks; call it on a helper thread, never on the main thread. Answers the
  // selected text (empty when there is none or it cannot be read), or
  // nothing when synthetic keyboard input cannot be set up at all.
  //
  // On X11 the selection is the PRIMARY selection. Only when that is empty
  // does it fall back to the copy chord: the keys still held are released,
  // Control+C is typed into the focused window, and after `copy_wait` the
  // clipboard is read (and left holding the copy).
  virtual std::optional<std::string> read_selection() = 0;
};

struct SelectionTimings {
  // How long the focused window has to copy before the clipboard is read.
  std::chrono::milliseconds copy_wait{50};
  // How long an owner has to answer for its selection: one that never
  // answers must not hold the quick ask forever.
  std::chrono::milliseconds read_timeout{2000};
};

// `run_on_main` runs a task on the main thread (the toolkit's clipboard
// lives there).
std::unique_ptr<SelectionReader> make_selection_reader(
    std::function<void(std::function<void()>)> run_on_main, SelectionTimings timings = {});

}  // namespace zelu
