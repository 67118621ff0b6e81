#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"

namespace zelu::platform {

// One line of the tray menu; an empty id makes a separator.
struct TrayEntry {
  std::string id;
  std::string label;
};

struct TrayIconEvent {
  enum class Kind { click, double_click, enter, move, leave } kind = Kind::click;
  enum class Button { left, right, middle } button = Button::left;
  enum class State { down, up } state = State::up;
};

struct TraySpec {
  std::string id;
  std::string tooltip;
  // The icon as RGBA pixels, rows top to bottom.
  std::vector<uint8_t> rgba;
  int width = 0;
  int height = 0;
  std::vector<TrayEntry> entries;
  std::function<void(const std::string& id)> on_menu;
  std::function<void(const TrayIconEvent&)> on_icon;
};

class Tray {
public:
  virtual ~Tray() = default;
};

// Main thread, after the toolkit is up.
Result<std::unique_ptr<Tray>> create_tray(TraySpec spec);

}  // namespace zelu::platform
