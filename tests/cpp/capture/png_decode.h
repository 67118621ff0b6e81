/*
 * Turns PNG bytes in memory into a DecodedPng, whose ok flag is set only if decoding succeeds and
 * the file itself is stored as RGBA.
 */
#pragma once

// Test helper: decodes a PNG file with libpng (an independent decoder) into
// 8-bit RGBA.
#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zelu::testing {

struct DecodedPng {
  bool ok = false;
  std::string error;
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  std::uint32_t pixel(std::uint32_t x, std::uint32_t y) const {
    // Rows follow each other without gaps: with width 10, pixel (3, 2) starts at byte (2 * 10 + 3)
    // * 4 = 92. The coordinates must lie inside the image.
    const std::uint8_t* p = rgba.data() + (std::size_t(y) * width + x) * 4;
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
  }
};

inline DecodedPng decode_png(const std::string& file) {
  DecodedPng out;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) {
    out.error = image.message;
    return out;
  }
  // Read before the next line overwrites the format to request conversion.
  const bool rgba_file = image.format == PNG_FORMAT_RGBA;
  image.format = PNG_FORMAT_RGBA;
  out.width = image.width;
  out.height = image.height;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    out.error = image.message;
    png_image_free(&image);
    return out;
  }
  out.ok = rgba_file;
  if (!rgba_file) out.error = "not an RGBA file";
  return out;
}

}  // namespace zelu::testing
