// Strict base64: decoding accepts only the canonical text of some bytes, so
// a decoded text encodes back to itself, and any bytes survive the round trip.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base64.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (auto decoded = zelu::base64_decode(input)) {
    zelu::fuzz::check(zelu::base64_encode(*decoded) == input, "a decoded text is not the encoding of its bytes");
  }

  const std::string encoded = zelu::base64_encode(input);
  zelu::fuzz::check(encoded.size() == (size + 2) / 3 * 4, "encoded length");
  auto back = zelu::base64_decode(encoded);
  zelu::fuzz::check(back.has_value(), "an encoding does not decode");
  zelu::fuzz::check(*back == input, "bytes change in the round trip");
  return 0;
}
