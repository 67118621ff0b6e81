#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/result.h"

namespace zelu {

// Encodes 8-bit RGBA pixels (rows top to bottom, `stride` bytes apart) as a
// PNG file. Built for speed: the cheap Sub row filter and the fastest level of
// ISA-L's deflate, with the rows split into strips that are compressed on
// several threads and joined into one zlib stream. `threads` 0 picks one per
// core.
Result<std::string> encode_png_rgba(std::uint32_t width, std::uint32_t height,
                                    const std::uint8_t* pixels, std::size_t stride,
                                    unsigned threads = 0);

// Standard base64 with padding, the input cut into pieces encoded in
// parallel (the same text as base64_encode, only sooner for large inputs).
std::string base64_encode_parallel(std::string_view bytes, unsigned threads = 0);

}  // namespace zelu
