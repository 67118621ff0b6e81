#pragma once

namespace zelu::config {

// Fixed from build to build: the data folder and the single-instance socket
// are found by this identifier.
inline constexpr const char kIdentifier[] = "com.zelu.ai";
inline constexpr const char kProductName[] = "Zelu";
inline constexpr const char kVersion[] = "0.1.0";

}  // namespace zelu::config
