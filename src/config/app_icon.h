#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zelu::config {

inline constexpr int kIconSize = 32;
inline constexpr std::size_t kIconBytes = kIconSize * kIconSize * 4;

// The default window icon (also the tray icon): 32 x 32 pixels, rows top to
// bottom, 4 bytes a pixel in the order red, green, blue, alpha (straight
// alpha), transparent background.
struct IconImage {
  const std::uint8_t* rgba;
  int width;
  int height;
};

IconImage default_window_icon();

namespace icon_art {

// The application mark: a violet rounded square with a white "Z". Shared by
// the built-in pixels and the web page's icon files (web/scripts/make-icons.mjs
// draws the same shapes).
constexpr double clampd(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

constexpr bool in_rounded_square(double x, double y) {
  constexpr double lo = 1.0, hi = 31.0, r = 7.0;
  if (x < lo || x > hi || y < lo || y > hi) return false;
  const double cx = clampd(x, lo + r, hi - r), cy = clampd(y, lo + r, hi - r);
  const double dx = x - cx, dy = y - cy;
  return dx * dx + dy * dy <= r * r;
}

constexpr bool in_letter(double x, double y) {
  if (x >= 9.0 && x <= 23.0 && ((y >= 8.0 && y <= 11.0) || (y >= 21.0 && y <= 24.0))) return true;
  // Diagonal from the top bar's right end down to the bottom bar's left end.
  if (y < 10.0 || y > 22.0) return false;
  // Line through (23, 11) and (9, 21): 10x + 14y - 384 = 0; |n| = sqrt(296).
  const double d = 10.0 * x + 14.0 * y - 384.0;
  constexpr double half_width_times_norm = 1.7 * 17.204650534085253;
  return d * d <= half_width_times_norm * half_width_times_norm;
}

constexpr std::array<std::uint8_t, kIconBytes> render_icon() {
  std::array<std::uint8_t, kIconBytes> px{};
  constexpr int kSub = 4;
  for (int py = 0; py < kIconSize; ++py) {
    for (int pxl = 0; pxl < kIconSize; ++pxl) {
      int fill = 0, white = 0;
      for (int sy = 0; sy < kSub; ++sy) {
        for (int sx = 0; sx < kSub; ++sx) {
          const double x = pxl + (sx + 0.5) / kSub, y = py + (sy + 0.5) / kSub;
          if (in_rounded_square(x, y)) {
            ++fill;
            if (in_letter(x, y)) ++white;
          }
        }
      }
      const std::size_t at = (static_cast<std::size_t>(py) * kIconSize + pxl) * 4;
      if (fill == 0) continue;
      // Vertical gradient of the background, from #8b7ff9 at the top to #6a5cf0.
      const double t = (py + 0.5) / kIconSize;
      const double br = 139 + (106 - 139) * t, bg = 127 + (92 - 127) * t, bb = 249 + (240 - 249) * t;
      const double w = static_cast<double>(white) / fill;
      px[at + 0] = static_cast<std::uint8_t>(br + (255 - br) * w + 0.5);
      px[at + 1] = static_cast<std::uint8_t>(bg + (255 - bg) * w + 0.5);
      px[at + 2] = static_cast<std::uint8_t>(bb + (255 - bb) * w + 0.5);
      px[at + 3] = static_cast<std::uint8_t>(255.0 * fill / (kSub * kSub) + 0.5);
    }
  }
  return px;
}

}  // namespace icon_art
}  // namespace zelu::config
