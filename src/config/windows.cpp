/*
 * Describes the shell's windows as plain data, built on the first call and shared from then on.
 * The makers set only what differs from the struct's defaults or matters to the window, so a
 * changed default reaches the members they leave alone. Lookup by label goes through the same
 * array.
 */
#include "config/windows.h"

namespace zelu::config {
namespace {

constexpr Rgba kTransparent{0, 0, 0, 0};

WindowDefinition make_main() {
  WindowDefinition w;
  w.label = kMainLabel;
  w.url = "/";
  w.title = "Zelu";
  w.size = {560, 530};
  w.min_size = Size{560, 90};
  w.center = true;
  w.visible = false;
  w.decorations = false;
  w.transparent = true;
  w.background_color = kTransparent;
  w.shadow = false;
  w.resizable = false;
  w.always_on_top = true;
  w.skip_taskbar = true;
  return w;
}

WindowDefinition make_overlay() {
  WindowDefinition w;
  w.label = kOverlayLabel;
  w.url = "/#overlay";
  w.title = "";
  w.size = {800, 600};
  w.center = false;
  w.visible = false;
  w.decorations = false;
  w.transparent = true;
  w.background_color = kTransparent;
  w.shadow = false;
  w.resizable = false;
  w.always_on_top = true;
  w.skip_taskbar = true;
  return w;
}

WindowDefinition make_notebook() {
  WindowDefinition w;
  w.label = kNotebookLabel;
  w.url = "/#notebook";
  w.title = "Zelu Notes";
  w.size = {1000, 700};
  w.min_size = Size{800, 500};
  w.center = true;
  w.visible = false;
  return w;
}

}  // namespace

const std::array<WindowDefinition, 3>& window_definitions() {
  // Static, because callers keep references and pointers into this array.
  static const std::array<WindowDefinition, 3> defs{make_main(), make_overlay(), make_notebook()};
  return defs;
}

const WindowDefinition* find_window_definition(std::string_view label) {
  for (const auto& w : window_definitions()) {
    if (w.label == label) return &w;
  }
  // An unknown label is an ordinary result, so callers must test for null.
  return nullptr;
}

}  // namespace zelu::config
