/*
 * Turns an overlay-relative rectangle into base64 PNG text: the corner is shifted to desktop
 * coordinates, the screen under it is found, and the captured pixels are encoded. A step that
 * fails returns at once with its own message. The overload without a ScreenCapture parameter
 * supplies one shared by the whole process.
 */
#include "commands/screenshot/capture_region.h"

#include <memory>

#include "commands/screenshot/png_encode.h"

namespace zelu {

Result<std::string> capture_region(std::int32_t x, std::int32_t y, std::uint32_t width,
                                   std::uint32_t height, OverlayOrigin origin,
                                   ScreenCapture& screens) {
  using R = Result<std::string>;
  auto list = screens.screens();
  if (!list) return R::err("Failed to enumerate screens: " + list.error());

  // 64-bit sums: a corner pushed past the 32-bit range lies on no screen.
  const std::int64_t px = std::int64_t(x) + origin.x;
  const std::int64_t py = std::int64_t(y) + origin.y;
  const ScreenRect* found = nullptr;
  for (const auto& s : list.value()) {
    // Right and bottom edges are exclusive: with 1920-wide screens at x = 0 and x = 1920, a corner
    // at 1920 matches only the second.
    if (s.x <= px && px < std::int64_t(s.x) + s.width && s.y <= py &&
        py < std::int64_t(s.y) + s.height) {
      found = &s;
      break;
    }
  }
  if (!found) return R::err("No matching screen found");

  // The match above makes both screen-relative offsets non-negative and smaller than the screen's
  // size.
  auto image = screens.capture(*found, std::int32_t(px - found->x), std::int32_t(py - found->y),
                               width, height);
  if (!image) return R::err("Capture failed: " + image.error());
  auto png = encode_png(image.value());
  if (!png) return R::err("PNG encode failed: " + png.error());
  return base64_encode_parallel(png.value());
}

Result<std::string> capture_region(std::int32_t x, std::int32_t y, std::uint32_t width,
                                   std::uint32_t height, OverlayOrigin origin) {
  // Runs on the capture lane only; the X connection is kept for the process.
  static const std::unique_ptr<ScreenCapture> desktop = make_screen_capture();
  return capture_region(x, y, width, height, origin, *desktop);
}

}  // namespace zelu
