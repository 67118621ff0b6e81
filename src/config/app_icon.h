#pragma once

#include <cstddef>
#include <cstdint>

namespace zelu::config {

inline constexpr int kIconSize = 32;
inline constexpr std::size_t kIconBytes = kIconSize * kIconSize * 4;

// The default window icon (also the tray icon): the application icon at
// 32 x 32 pixels, rows top to bottom, 4 bytes a pixel in the order red,
// green, blue, alpha (straight alpha), transparent background. Built from
// icons/32x32.png when the program is built.
struct IconImage {
  const std::uint8_t* rgba;
  int width;
  int height;
};

IconImage default_window_icon();

}  // namespace zelu::config
