#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/result.h"
#include "platform/screen_capture.h"

namespace zelu {

// Encodes pixels as an 8-bit RGBA PNG file (pixels of the Bgrx layout come
// out opaque). Built for speed: the cheap Sub row filter and the fastest level of
// ISA-L's deflate, with the rows split into strips that are compressed on
// several threads and joined into one zlib stream. `threads` 0 picks one per
// core.
Result<std::string> encode_png(const ScreenImage& image, unsigned threads = 0);

inline Result<std::string> encode_png_rgba(std::uint32_t width, std::uint32_t height,
                                           const std::uint8_t* pixels, std::size_t stride,
                                           unsigned threads = 0) {
  return encode_png(ScreenImage{width, height, stride, PixelLayout::Rgba, pixels, nullptr},
                    threads);
}

// Standard base64 with padding, the input cut into pieces encoded in
// parallel (the same text as base64_encode, only sooner for large inputs).
std::string base64_encode_parallel(std::string_view bytes, unsigned threads = 0);

}  // namespace zelu
