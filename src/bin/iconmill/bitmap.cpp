/*
 * Draws RGBA icons onto an opaque RGB canvas and turns the canvas into an uncompressed 24-bit BMP
 * held in memory. draw_over changes the canvas in place, so icons drawn later lie over earlier
 * ones. encode_bmp only reads the canvas and is called once the drawing is done. The small writers
 * put header numbers in little-endian order whatever the machine's own order is.
 */
#include "bin/iconmill/bitmap.h"

#include <cstddef>

namespace iconmill {
namespace {

void put_u16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Lowest byte first: 54 becomes 36 00 00 00 in hex. The vector must already be long enough, since
// indexing does not grow it.
void put_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// One colour channel of a partly transparent icon pixel over the canvas, in
// single precision; the canvas is opaque, so its alpha is 1.
std::uint8_t blend(std::uint8_t source, std::uint8_t dest, float a_s) {
  const float a_d = 1.0f;
  const float a = a_s + a_d - a_s * a_d;
  const float c_s = source / 255.0f;
  const float c_d = dest / 255.0f;
  const float c = (c_s * a_s + c_d * a_d * (1.0f - a_s)) / a;
  // Source 255 over 100 with alpha 100 of 255 gives 100 + 60.78 = 160.78, stored as 160; rounding
  // would give 161.
  return static_cast<std::uint8_t>(c * 255.0f);  // truncated toward zero
}

}  // namespace

void draw_over(Canvas& canvas, const RgbaImage& icon, int x0, int y0) {
  for (int y = 0; y < icon.height; ++y) {
    const int cy = y0 + y;
    // The icon may lie partly or wholly outside the canvas. With y0 = -3 the first row drawn is
    // icon row 3.
    if (cy < 0 || cy >= canvas.height) continue;
    for (int x = 0; x < icon.width; ++x) {
      const int cx = x0 + x;
      if (cx < 0 || cx >= canvas.width) continue;
      const std::uint8_t* s = icon.at(x, y);
      std::uint8_t* d = canvas.at(cx, cy);
      if (s[3] == 0) continue;
      // Opaque pixels are copied as they are, which keeps them exact and clear of the truncation
      // in blend.
      if (s[3] == 255) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        continue;
      }
      const float a_s = s[3] / 255.0f;
      for (int c = 0; c < 3; ++c) d[c] = blend(s[c], d[c], a_s);
    }
  }
}

std::vector<std::uint8_t> encode_bmp(const Canvas& canvas) {
  constexpr std::size_t kHeaderSize = 54;
  // BMP rows are padded to a multiple of 4 bytes: width 5 needs 15 bytes and gets (15 + 3) / 4 * 4
  // = 16.
  const std::size_t stride = (static_cast<std::size_t>(canvas.width) * 3 + 3) / 4 * 4;
  const std::size_t image_size = stride * static_cast<std::size_t>(canvas.height);
  // Filling with zeros also settles the row padding and the header fields not written below.
  std::vector<std::uint8_t> out(kHeaderSize + image_size, 0);

  out[0] = 'B';
  out[1] = 'M';
  put_u32(out, 2, static_cast<std::uint32_t>(kHeaderSize + image_size));
  put_u32(out, 10, kHeaderSize);
  put_u32(out, 14, 40);
  put_u32(out, 18, static_cast<std::uint32_t>(canvas.width));
  put_u32(out, 22, static_cast<std::uint32_t>(canvas.height));  // positive: bottom-up
  put_u16(out, 26, 1);
  put_u16(out, 28, 24);
  put_u32(out, 34, static_cast<std::uint32_t>(image_size));
  // compression, resolutions and palette counts stay 0

  std::uint8_t* row = out.data() + kHeaderSize;
  // Goes from the last canvas row to the first, as a bottom-up file needs. Stepping by stride
  // jumps over the padding.
  for (int y = canvas.height - 1; y >= 0; --y, row += stride) {
    const std::uint8_t* src = canvas.at(0, y);
    for (int x = 0; x < canvas.width; ++x, src += 3) {
      // BMP stores blue, green, red, so the first and third channels change places.
      row[x * 3] = src[2];
      row[x * 3 + 1] = src[1];
      row[x * 3 + 2] = src[0];
    }
  }
  return out;
}

}  // namespace iconmill
