#include "core/text.h"

#include <cstdint>

namespace zelu {
namespace {

// The White_Space property of the Unicode Character Database (PropList.txt);
// it has been stable since Unicode 6.3.
bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Decodes the well-formed sequence starting at text[i]; returns its length
// or 0 when the bytes there are not well-formed UTF-8.
std::size_t decode_at(std::string_view text, std::size_t i, char32_t& out) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char c = b(i);
  if (c < 0x80) { out = c; return 1; }
  std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (len == 0 || c > 0xF4 || i + len > text.size()) return 0;
  char32_t v = c & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    v = (v << 6) | (b(i + k) & 0x3F);
  }
  if ((len == 3 && v < 0x800) || (len == 4 && (v < 0x10000 || v > 0x10FFFF)) ||
      (v >= 0xD800 && v <= 0xDFFF))
    return 0;
  out = v;
  return len;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    char32_t c;
    std::size_t len = decode_at(text, start, c);
    if (len == 0 || !is_white_space(c)) break;
    start += len;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Step back to the start of the last sequence (at most 4 bytes).
    std::size_t k = end - 1;
    while (k > start && end - k < 4 && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80) --k;
    char32_t c;
    std::size_t len = decode_at(text, k, c);
    if (len == 0 || k + len != end || !is_white_space(c)) break;
    end = k;
  }
  return text.substr(start, end - start);
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

std::string_view utf8_prefix(std::string_view text, std::size_t max_chars) {
  std::size_t i = 0, n = 0;
  while (i < text.size() && n < max_chars) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++n;
  }
  return text.substr(0, i);
}

std::vector<std::string_view> utf8_pieces(std::string_view text, std::size_t max_bytes) {
  if (max_bytes < 4) max_bytes = 4;
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = at + max_bytes;
    if (end >= text.size()) {
      end = text.size();
    } else {
      // Back over continuation bytes to the start of the cut character; a
      // run of them longer than a character is malformed and cut anyway.
      std::size_t back = end;
      while (back > at && end - back < 4 && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80) --back;
      if (back > at && (static_cast<unsigned char>(text[back]) & 0xC0) != 0x80) end = back;
    }
    out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

std::size_t utf8_length(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace zelu
