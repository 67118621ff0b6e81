#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zelu::config {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba&) const = default;
};

struct Size {
  std::uint32_t width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

struct Point {
  std::int32_t x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

// One web-view window as the shell creates it at start. Plain data: the
// platform layer maps it onto its toolkit. An empty optional means "not set":
// the shell's own default for that option applies (see the comments).
struct WindowDefinition {
  std::string_view label;
  // Page path and route inside our origin, e.g. "/#overlay". The shell loads
  // it as kPageOrigin + url.
  std::string_view url;
  // Unset: the shell's placeholder title. Set but empty: no title at all.
  std::optional<std::string_view> title;
  Size size{800, 600};
  std::optional<Size> min_size;
  std::optional<Size> max_size;
  std::optional<Point> position;
  bool center = false;
  bool create = true;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool decorations = true;
  bool transparent = false;
  std::optional<Rgba> background_color;
  bool shadow = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  bool fullscreen = false;
  bool maximized = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool drag_drop_enabled = true;
  // Unset: follows the system theme.
  std::optional<std::string_view> theme;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool use_https_scheme = false;
  bool javascript_disabled = false;
  bool browser_extensions_enabled = false;
  // Unset: the shell decides (off in release builds).
  std::optional<bool> devtools;
  // Unset: the web view's default throttling of hidden pages.
  std::optional<std::string_view> background_throttling;
  // Unset: the shell's default.
  std::optional<bool> prevent_overflow;
  // None of our windows has window effects or a parent window.
  bool has_window_effects = false;
  std::optional<std::string_view> parent;
};

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kOverlayLabel = "overlay";
inline constexpr std::string_view kNotebookLabel = "notebook";

// The three windows in creation order: main, overlay, notebook.
const std::array<WindowDefinition, 3>& window_definitions();

// The definition with this label, or nullptr.
const WindowDefinition* find_window_definition(std::string_view label);

}  // namespace zelu::config
