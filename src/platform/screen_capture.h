#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/result.h"

namespace zelu {

// A monitor's whole rectangle in physical desktop pixels (the space of the
// cursor and of the window positions).
struct ScreenRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// How the four bytes of one pixel are laid out in memory.
enum class PixelLayout {
  Rgba,  // R, G, B, A
  Bgrx,  // B, G, R, unused (the X server's 24-bit TrueColor); read as opaque
};

// Captured pixels, rows top to bottom, `stride` bytes apart. `data` stays
// valid while `owner` (which may hold a shared-memory segment) lives.
struct ScreenImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;
  PixelLayout layout = PixelLayout::Rgba;
  const std::uint8_t* data = nullptr;
  std::shared_ptr<const void> owner;
};

// Reads pixels from the screens.
class ScreenCapture {
public:
  virtual ~ScreenCapture() = default;

  // The screens in the order the system enumerates them.
  virtual Result<std::vector<ScreenRect>> screens() = 0;

  // Captures the area whose top-left corner is (x, y) relative to the
  // screen's own top-left corner, clipped to the screen, as opaque pixels. An area that is empty
  // after clipping fails with "Area size is invalid"; other failures carry
  // the system's own text.
  virtual Result<ScreenImage> capture(const ScreenRect& screen, std::int32_t x, std::int32_t y,
                                    std::uint32_t width, std::uint32_t height) = 0;
};

// The desktop's screen capture (on Linux: the X server of $DISPLAY).
std::unique_ptr<ScreenCapture> make_screen_capture();

}  // namespace zelu
