#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bin/iconmill/image.h"

namespace iconmill {

// Decodes a whole PNG file held in memory into 8-bit RGBA.
//
// Every colour type and bit depth is accepted: grey becomes equal red, green
// and blue; palette entries are looked up; a tRNS chunk becomes alpha; images
// without alpha get alpha 255; 1, 2 and 4-bit samples are scaled up to 8 bits
// (so grey 1 is 255); 16-bit samples are reduced to the nearest 8-bit value,
// v8 = round(v16 * 255 / 65535), which is not the same as dropping the low
// byte (0x12FF gives 19, not 18). Gamma and colour-profile chunks are ignored:
// samples are taken as stored. Interlaced files are de-interlaced.
//
// Images wider or taller than kMaxSide pixels are refused. On failure returns
// false and sets `error` to a short cause.
constexpr int kMaxSide = 16384;

bool decode_png(const std::vector<std::uint8_t>& file, RgbaImage& out, std::string& error);

}  // namespace iconmill
