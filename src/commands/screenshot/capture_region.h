#pragma once

#include <cstdint>
#include <string>

#include "core/result.h"
#include "platform/screen_capture.h"

namespace zelu {

// The desktop position of the top-left corner of the monitor the overlay was
// last placed over; the overlay reports rectangles relative to it.
struct OverlayOrigin {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// Grabs the `width` × `height` rectangle at (x, y) relative to `origin` from
// the first screen that holds that corner, clipped to that screen, and
// answers it as a PNG (8-bit RGBA) in padded standard base64 without prefix.
Result<std::string> capture_region(std::int32_t x, std::int32_t y, std::uint32_t width,
                                   std::uint32_t height, OverlayOrigin origin,
                                   ScreenCapture& screens);

// The same on the desktop's own screens.
Result<std::string> capture_region(std::int32_t x, std::int32_t y, std::uint32_t width,
                                   std::uint32_t height, OverlayOrigin origin);

}  // namespace zelu
