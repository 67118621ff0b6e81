#include "core/utf8_stream.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zelu {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Index of the first byte >= 0x80 at or after i, or n.
inline std::size_t skip_ascii(const unsigned char* p, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const unsigned mask =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))));
    if (mask) return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
#endif
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (const std::uint64_t high = w & 0x8080808080808080ULL) return i + static_cast<std::size_t>(__builtin_ctzll(high) >> 3);
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

// Decodes as much of [p, p+n) as can be decoded now; returns how many bytes
// were used. Stops before an incomplete sequence at the end.
std::size_t decode_run(const unsigned char* p, std::size_t n, std::string& out) {
  std::size_t i = 0, run = 0;  // [run, i) is valid text not yet appended
  while (i < n) {
    i = skip_ascii(p, i, n);
    if (i >= n) break;
    std::size_t len;
    auto s = utf8_detail::scan(p + i, n - i, len);
    if (s == utf8_detail::Scan::valid) {
      i += len;
      continue;
    }
    out.append(reinterpret_cast<const char*>(p + run), i - run);
    if (s == utf8_detail::Scan::incomplete) return i;
    out.append(kReplacement);
    i += len;
    run = i;
  }
  out.append(reinterpret_cast<const char*>(p + run), i - run);
  return i;
}

}  // namespace

std::size_t utf8_valid_prefix(std::string_view bytes) {
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    i = skip_ascii(p, i, n);
    if (i >= n) break;
    std::size_t len;
    if (utf8_detail::scan(p + i, n - i, len) != utf8_detail::Scan::valid) break;
    i += len;
  }
  return i;
}

void Utf8StreamDecoder::decode(std::string_view bytes, std::string& out) {
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  // Finish the character left over from the previous piece first.
  while (pending_size_ > 0 && n > 0) {
    pending_[pending_size_++] = *p++;
    --n;
    std::size_t len;
    auto s = utf8_detail::scan(pending_, pending_size_, len);
    if (s == utf8_detail::Scan::incomplete) continue;
    if (s == utf8_detail::Scan::valid) {
      out.append(reinterpret_cast<const char*>(pending_), len);
      pending_size_ = 0;
      break;
    }
    // An ill-formed subpart; the bytes after it are decoded again.
    out.append(kReplacement);
    std::size_t rest = pending_size_ - len;
    unsigned char again[4];
    std::memcpy(again, pending_ + len, rest);
    pending_size_ = 0;
    std::size_t used = decode_run(again, rest, out);
    std::memcpy(pending_, again + used, rest - used);
    pending_size_ = rest - used;
  }
  if (n == 0) return;
  std::size_t used = decode_run(p, n, out);
  pending_size_ = n - used;
  std::memcpy(pending_, p + used, pending_size_);
}

void Utf8StreamDecoder::finish(std::string& out) {
  if (pending_size_ > 0) out.append(kReplacement);
  pending_size_ = 0;
}

void append_utf8_lossy(std::string& out, std::string_view bytes) {
  Utf8StreamDecoder d;
  d.decode(bytes, out);
  d.finish(out);
}

}  // namespace zelu
