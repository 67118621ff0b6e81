#pragma once

#include <cstdint>

namespace zelu {

// "Now": the UTC system clock in whole milliseconds since the Unix epoch.
std::int64_t now_millis();

}  // namespace zelu
