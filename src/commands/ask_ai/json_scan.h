#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zelu {

struct PlainJsonTable {
  bool plain[256];
  constexpr PlainJsonTable() : plain{} {
    for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  }
  constexpr bool operator[](unsigned char c) const { return plain[c]; }
};
inline constexpr PlainJsonTable kPlainJsonByte{};

// Length of the leading run of bytes that need no attention inside a JSON
// string: printable ASCII other than '"' and '\\'. Eight bytes at a time.
inline std::size_t plain_json_run(const char* p, std::size_t n) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    const std::uint64_t q = w ^ (ones * '"'), b = w ^ (ones * '\\');
    const std::uint64_t special = (((q - ones) & ~q) | ((b - ones) & ~b) | ((w - ones * 0x20) & ~w) | w) & highs;
    // No borrow runs below the first special byte, so the lowest flag is exact.
    if (special) return i + static_cast<std::size_t>(__builtin_ctzll(special) >> 3);
  }
  while (i < n && kPlainJsonByte[static_cast<unsigned char>(p[i])]) ++i;
  return i;
}

}  // namespace zelu
