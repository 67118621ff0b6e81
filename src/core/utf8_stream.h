#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelu {

// Decodes UTF-8 that arrives in pieces split anywhere. A character whose
// bytes straddle two pieces comes out whole; every maximal ill-formed
// subsequence becomes one U+FFFD, so the output never depends on where the
// pieces were cut.
class Utf8StreamDecoder {
public:
  // Appends the decoded text of `bytes` to `out`.
  void decode(std::string_view bytes, std::string& out);
  // The stream ended: an unfinished character becomes U+FFFD.
  void finish(std::string& out);
  // No unfinished character is held back.
  bool idle() const { return pending_size_ == 0; }

private:
  unsigned char pending_[4] = {};
  std::size_t pending_size_ = 0;
};

// Appends `bytes` to `out` with every maximal ill-formed subsequence replaced
// by U+FFFD (an unfinished character at the end included).
void append_utf8_lossy(std::string& out, std::string_view bytes);

// Length of the longest prefix of `bytes` that is well-formed, complete UTF-8.
std::size_t utf8_valid_prefix(std::string_view bytes);

namespace utf8_detail {
enum class Scan { valid, invalid, incomplete };
// Looks at the sequence starting at p[0] (n > 0 bytes available). `valid`:
// `len` bytes form one character; `invalid`: the first `len` bytes are one
// maximal ill-formed subpart; `incomplete`: all n bytes are a proper prefix.
inline Scan scan(const unsigned char* p, std::size_t n, std::size_t& len) {
  const unsigned char b0 = p[0];
  if (b0 < 0x80) {
    len = 1;
    return Scan::valid;
  }
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    len = 1;
    return Scan::invalid;
  }
  for (std::size_t k = 1; k < need; ++k) {
    if (k >= n) {
      len = n;
      return Scan::incomplete;
    }
    const unsigned char b = p[k];
    const bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!ok) {
      len = k;
      return Scan::invalid;
    }
  }
  len = need;
  return Scan::valid;
}
}  // namespace utf8_detail

}  // namespace zelu
