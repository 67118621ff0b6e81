#pragma once

#include <string>

namespace zelu {

// A new random (version 4) UUID as 36 lower-case hexadecimal characters with
// hyphens (8-4-4-4-12), from the operating system's random source.
std::string new_uuid_v4();

}  // namespace zelu
