#include "commands/ask_ai/utf8_stream.h"

#include <cstdint>
#include <cstring>

namespace zelu {
namespace utf8_detail {

Scan scan(const unsigned char* p, std::size_t n, std::size_t& len) {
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

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Decodes as much of [p, p+n) as can be decoded now; returns how many bytes
// were used. Stops before an incomplete sequence at the end.
std::size_t decode_run(const unsigned char* p, std::size_t n, std::string& out) {
  std::size_t i = 0, run = 0;  // [run, i) is valid text not yet appended
  while (i < n) {
    // ASCII fast path, eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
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
