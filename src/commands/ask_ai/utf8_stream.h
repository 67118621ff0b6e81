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

private:
  unsigned char pending_[4] = {};
  std::size_t pending_size_ = 0;
};

// Appends `bytes` to `out` with every maximal ill-formed subsequence replaced
// by U+FFFD (an unfinished character at the end included).
void append_utf8_lossy(std::string& out, std::string_view bytes);

namespace utf8_detail {
enum class Scan { valid, invalid, incomplete };
// Looks at the sequence starting at p[0] (n > 0 bytes available). `valid`:
// `len` bytes form one character; `invalid`: the first `len` bytes are one
// maximal ill-formed subpart; `incomplete`: all n bytes are a proper prefix.
Scan scan(const unsigned char* p, std::size_t n, std::size_t& len);
}  // namespace utf8_detail

}  // namespace zelu
