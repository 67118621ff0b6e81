#pragma once

namespace zelu {

// The full Unicode upper-case mapping of `c` as UTF-8 (possibly several
// characters, "SS" for U+00DF), or nullptr when `c` maps to itself.
const char* unicode_upper_mapping(char32_t c);

}  // namespace zelu
