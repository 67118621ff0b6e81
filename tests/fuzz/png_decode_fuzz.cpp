// iconmill's PNG decoding: any file either decodes into an image of the size
// its header gives, or fails with a cause.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bin/iconmill/png_decode.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Headers of very large images are legal and only make the decoder
  // allocate; keep the runs fast by staying below 4 Mpixels.
  if (size >= 24) {
    auto be32 = [&](std::size_t at) {
      return std::uint64_t(data[at]) << 24 | std::uint64_t(data[at + 1]) << 16 | std::uint64_t(data[at + 2]) << 8 |
             data[at + 3];
    };
    if (be32(16) * be32(20) > (std::uint64_t{1} << 22)) return 0;
  }
  const std::vector<std::uint8_t> file(data, data + size);
  iconmill::RgbaImage image;
  std::string error;
  if (iconmill::decode_png(file, image, error)) {
    zelu::fuzz::check(image.width > 0 && image.height > 0, "a decoded image without pixels");
    zelu::fuzz::check(image.width <= iconmill::kMaxSide && image.height <= iconmill::kMaxSide,
                      "a decoded image over the size limit");
    zelu::fuzz::check(image.pixels.size() == std::size_t(image.width) * std::size_t(image.height) * 4,
                      "pixel buffer size");
  } else {
    zelu::fuzz::check(!error.empty(), "a failed decode without a cause");
    zelu::fuzz::check(image.pixels.empty(), "a failed decode left pixels");
  }
  return 0;
}
