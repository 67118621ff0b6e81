#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelu {

// Standard base64 (RFC 4648 alphabet) with padding.
std::string base64_encode(std::string_view bytes);

// Strict decoding: the standard alphabet, padding required, no white space,
// no bits set after the last encoded byte. Returns nothing on any fault.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace zelu
