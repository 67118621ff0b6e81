#pragma once

#include <cstdint>
#include <vector>

#include "bin/iconmill/image.h"

namespace iconmill {

// Source-over compositing of `icon` onto the opaque canvas with the icon's
// top-left pixel at (x0, y0). Pixels falling outside the canvas are left out.
void draw_over(Canvas& canvas, const RgbaImage& icon, int x0, int y0);

// The canvas as an uncompressed 24-bit BMP file (BITMAPINFOHEADER, rows
// bottom-up, BGR, each row padded with zeros to a multiple of 4 bytes).
std::vector<std::uint8_t> encode_bmp(const Canvas& canvas);

}  // namespace iconmill
