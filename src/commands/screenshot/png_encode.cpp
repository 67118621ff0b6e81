#include "commands/screenshot/png_encode.h"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <vector>


namespace zelu {
namespace {

constexpr std::size_t kRowsPerFeed = 32;    // rows filtered before each deflate call
constexpr std::uint32_t kMinRowsPerStrip = 64;
constexpr unsigned kMaxStrips = 16;

unsigned pick_threads(unsigned threads) {
  if (threads != 0) return threads;
  return std::max(1u, std::thread::hardware_concurrency());
}

// Runs job(i) for i in [0, count): on new threads where they can be had, the
// rest on the calling thread.
void run_parallel(unsigned count, const std::function<void(unsigned)>& job) {
  std::vector<std::thread> workers;
  workers.reserve(count);
  unsigned next = 1;
  try {
    for (; next < count; ++next) workers.emplace_back(job, next);
  } catch (const std::exception&) {
  }
  for (unsigned i = next; i < count; ++i) job(i);
  if (count > 0) job(0);
  for (auto& w : workers) w.join();
}

// One horizontal band of the image, compressed on its own. Every band but the
// last ends with a sync flush (byte aligned, not final), so the raw deflate
// pieces laid end to end form one valid stream.
struct Strip {
  std::uint32_t first_row = 0;
  std::uint32_t rows = 0;
  bool last = false;
  std::unique_ptr<std::uint8_t[]> out;  // left uninitialised: deflate writes it
  std::size_t out_size = 0;
  std::uint32_t adler = 1;
  std::size_t filtered_size = 0;
  uLong crc = 0;
  std::string error;
};

// Filter type 1 (Sub): each byte minus the same byte of the pixel to its
// left. Branch free and, at a fast deflate level, about as good on screen
// content as the costlier filters.
void filter_row_sub(const std::uint8_t* row, std::uint32_t width, std::uint8_t* out) {
  out[0] = 1;
  std::uint8_t* o = out + 1;
  std::memcpy(o, row, 4);
  const std::size_t n = std::size_t(width) * 4;
  for (std::size_t i = 4; i < n; ++i) o[i] = std::uint8_t(row[i] - row[i - 4]);
}

// The same from B, G, R, X pixels: each pixel first turned into R, G, B and
// an opaque alpha (its difference to the left is then 0), then filtered. Two
// plain passes over one row, which the compiler turns into vector code.
void filter_row_sub_bgrx(const std::uint8_t* row, std::uint32_t width, std::uint8_t* out) {
  static_assert(std::endian::native == std::endian::little, "pixels are read as little-endian words");
  constexpr std::size_t kMaxWidth = 16384;
  alignas(64) std::uint32_t rgba[kMaxWidth];
  out[0] = 1;
  std::uint8_t* o = out + 1;
  for (std::uint32_t start = 0; start < width; start += kMaxWidth) {
    const std::uint32_t n = std::min<std::uint32_t>(kMaxWidth, width - start);
    const std::uint8_t* in = row + std::size_t(start) * 4;
    for (std::uint32_t x = 0; x < n; ++x) {
      std::uint32_t p;
      std::memcpy(&p, in + std::size_t(x) * 4, 4);
      rgba[x] = (p >> 16 & 0xffu) | (p & 0xff00u) | (p & 0xffu) << 16 | 0xff000000u;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(rgba);
    std::uint8_t* q = o + std::size_t(start) * 4;
    if (start == 0) {
      std::memcpy(q, bytes, 4);
    } else {
      // The left neighbour of this piece's first pixel, made the same way.
      std::uint32_t p;
      std::memcpy(&p, in - 4, 4);
      const std::uint32_t left = (p >> 16 & 0xffu) | (p & 0xff00u) | (p & 0xffu) << 16 | 0xff000000u;
      const auto* l = reinterpret_cast<const std::uint8_t*>(&left);
      for (int k = 0; k < 4; ++k) q[k] = std::uint8_t(bytes[k] - l[k]);
    }
    const std::size_t len = std::size_t(n) * 4;
    for (std::size_t i = 4; i < len; ++i) q[i] = std::uint8_t(bytes[i] - bytes[i - 4]);
  }
}

void compress_strip(Strip& s, const ScreenImage& image) {
  const std::uint32_t width = image.width;
  const std::size_t stride = image.stride;
  const std::uint8_t* pixels = image.data;
  const auto filter = image.layout == PixelLayout::Bgrx ? filter_row_sub_bgrx : filter_row_sub;
  isal_zstream z;
  isal_deflate_init(&z);
  // Scratch buffers left uninitialised: deflate and the filters write them
  // before they read them.
  std::unique_ptr<std::uint8_t[]> level_buf(new std::uint8_t[ISAL_DEF_LVL1_DEFAULT]);
  z.level = 1;
  z.level_buf = level_buf.get();
  z.level_buf_size = std::uint32_t(ISAL_DEF_LVL1_DEFAULT);
  z.gzip_flag = IGZIP_DEFLATE;

  const std::size_t row_bytes = std::size_t(width) * 4 + 1;
  const std::size_t in_size = row_bytes * s.rows;
  std::unique_ptr<std::uint8_t[]> filtered(new std::uint8_t[row_bytes * kRowsPerFeed]);
  // Incompressible input grows by a few bytes per stored block at most.
  const std::size_t capacity = in_size + in_size / 16 + 1024;
  s.out.reset(new std::uint8_t[capacity]);
  z.next_out = s.out.get();
  z.avail_out = std::uint32_t(capacity);
  std::uint32_t adler = 1;
  for (std::uint32_t done = 0; done < s.rows;) {
    const std::uint32_t n = std::min<std::uint32_t>(kRowsPerFeed, s.rows - done);
    for (std::uint32_t r = 0; r < n; ++r) {
      filter(pixels + std::size_t(s.first_row + done + r) * stride, width,
             filtered.get() + r * row_bytes);
    }
    done += n;
    const std::uint32_t len = std::uint32_t(row_bytes * n);
    adler = isal_adler32(adler, filtered.get(), len);
    z.next_in = filtered.get();
    z.avail_in = len;
    const bool end = done == s.rows;
    z.end_of_stream = end && s.last ? 1 : 0;
    z.flush = end && !s.last ? SYNC_FLUSH : NO_FLUSH;
    const int rc = isal_deflate(&z);
    if (rc != COMP_OK || z.avail_in != 0) {
      s.error = rc == COMP_OK ? "output buffer too small" : "deflate error " + std::to_string(rc);
      return;
    }
  }
  // The last strip ends the stream; every other one must have flushed all of
  // its input (room left over, or a new block due), or the pieces would not join.
  const bool finished = s.last ? z.internal_state.state == ZSTATE_END
                               : z.avail_out > 0 || z.internal_state.state == ZSTATE_NEW_HDR;
  if (!finished) {
    s.error = "deflate stream not finished";
    return;
  }
  s.out_size = capacity - z.avail_out;
  s.adler = adler;
  s.filtered_size = in_size;
  s.crc = crc32(0, s.out.get(), uInt(s.out_size));
}

void put_u32(std::string& out, std::uint32_t v) {
  const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  out.append(b, 4);
}

void put_chunk(std::string& out, const char* type, const std::string& data) {
  put_u32(out, std::uint32_t(data.size()));
  const std::size_t start = out.size();
  out.append(type, 4);
  out.append(data);
  put_u32(out, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(out.data() + start),
                                   uInt(out.size() - start))));
}


// Appends the strips' bytes, each copied into place by a thread of its own,
// so that the fresh pages of a large text are not all touched by one thread.
void append_parallel(std::string& out, const std::vector<Strip>& strips) {
  std::vector<std::size_t> at(strips.size());
  std::size_t total = 0;
  for (std::size_t i = 0; i < strips.size(); ++i) {
    at[i] = total;
    total += strips[i].out_size;
  }
  const std::size_t start = out.size();
  auto copy = [&](char* base) {
    run_parallel(unsigned(strips.size()), [&](unsigned i) {
      std::memcpy(base + at[i], strips[i].out.get(), strips[i].out_size);
    });
  };
#if defined(__cpp_lib_string_resize_and_overwrite)
  out.resize_and_overwrite(start + total, [&](char* p, std::size_t n) {
    copy(p + start);
    return n;
  });
#else
  out.resize(start + total);
  copy(out.data() + start);
#endif
}

}  // namespace

Result<std::string> encode_png(const ScreenImage& image, unsigned threads) {
  const std::uint32_t width = image.width, height = image.height;
  const std::size_t stride = image.stride;
  if (width == 0 || height == 0) return Result<std::string>::err("Invalid image dimensions");
  // Each strip goes through 32-bit counters and the file through one IDAT.
  if (std::uint64_t(width) * 4 + 1 > 0x7fffffffu / kMinRowsPerStrip || height > 0x7fffffffu)
    return Result<std::string>::err("Image too large");
  if (stride < std::size_t(width) * 4) return Result<std::string>::err("Invalid row stride");

  const unsigned count = std::min({pick_threads(threads), kMaxStrips,
                                   std::max(1u, height / kMinRowsPerStrip)});
  std::vector<Strip> strips(count);
  for (unsigned i = 0; i < count; ++i) {
    strips[i].first_row = std::uint32_t(std::uint64_t(height) * i / count);
    strips[i].rows =
        std::uint32_t(std::uint64_t(height) * (i + 1) / count) - strips[i].first_row;
    strips[i].last = i + 1 == count;
  }
  if (std::uint64_t(std::size_t(width) * 4 + 1) * (strips[0].rows + 1) > 0x7fffffffu)
    return Result<std::string>::err("Image too large");
  run_parallel(count, [&](unsigned i) { compress_strip(strips[i], image); });

  std::size_t body = 0;
  for (const auto& s : strips) {
    if (!s.error.empty()) return Result<std::string>::err(s.error);
    body += s.out_size;
  }
  // IDAT payload: zlib header (deflate, 32 KiB window, fastest level), the
  // strips, then the Adler-32 of all filtered bytes.
  const std::uint64_t idat_len = 2 + std::uint64_t(body) + 4;
  if (idat_len > 0x7fffffffu) return Result<std::string>::err("Image too large");
  uLong adler = strips[0].adler;
  for (std::size_t i = 1; i < strips.size(); ++i)
    adler = adler32_combine(adler, strips[i].adler, z_off_t(strips[i].filtered_size));

  std::string png;
  png.reserve(8 + 25 + 12 + idat_len + 12);
  png.append("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  put_u32(ihdr, width);
  put_u32(ihdr, height);
  ihdr.append("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, deflate, adaptive filters, no interlace
  put_chunk(png, "IHDR", ihdr);

  put_u32(png, std::uint32_t(idat_len));
  const char head[6] = {'I', 'D', 'A', 'T', 0x78, 0x01};
  png.append(head, 6);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(head), 6);
  for (const auto& s : strips) crc = crc32_combine(crc, s.crc, z_off_t(s.out_size));
  append_parallel(png, strips);
  std::string tail;
  put_u32(tail, std::uint32_t(adler));
  crc = crc32(crc, reinterpret_cast<const Bytef*>(tail.data()), 4);
  png.append(tail);
  put_u32(png, std::uint32_t(crc));
  put_chunk(png, "IEND", std::string());
  return png;
}

namespace {

// Standard base64 with padding; the same text as base64_encode, written for
// throughput (the pixels of a screen are no secret, so no constant-time
// encoding is needed here).
void base64_into(std::string_view in, char* out) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* p = reinterpret_cast<const std::uint8_t*>(in.data());
  const std::size_t whole = in.size() / 3 * 3;
  std::size_t i = 0;
  for (; i < whole; i += 3) {
    const std::uint32_t v = std::uint32_t(p[i]) << 16 | std::uint32_t(p[i + 1]) << 8 | p[i + 2];
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = kAlphabet[(v >> 6) & 63];
    out[3] = kAlphabet[v & 63];
    out += 4;
  }
  const std::size_t rest = in.size() - whole;
  if (rest) {
    const std::uint32_t v =
        std::uint32_t(p[i]) << 16 | (rest == 2 ? std::uint32_t(p[i + 1]) << 8 : 0u);
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out[3] = '=';
  }
}

}  // namespace

std::string base64_encode_parallel(std::string_view bytes, unsigned threads) {
  constexpr std::size_t kMinPiece = 256 * 1024;
  const std::size_t groups = bytes.size() / 3;  // whole 3-byte groups
  const unsigned count = unsigned(std::clamp<std::size_t>(groups * 3 / kMinPiece, 1,
                                                          pick_threads(threads)));
  // Every piece but the last holds a whole number of 3-byte groups, so its
  // text has no padding and lands at 4/3 of its offset.
  const std::size_t per = groups / count * 3;
  auto fill = [&](char* text) {
    run_parallel(count, [&](unsigned i) {
      const std::size_t start = per * i;
      const std::size_t len = i + 1 == count ? bytes.size() - start : per;
      base64_into(bytes.substr(start, len), text + start / 3 * 4);
    });
  };
  std::string out;
  const std::size_t size = (bytes.size() + 2) / 3 * 4;
#if defined(__cpp_lib_string_resize_and_overwrite)
  // Each thread is the first to touch its part of the text.
  out.resize_and_overwrite(size, [&](char* p, std::size_t n) {
    fill(p);
    return n;
  });
#else
  out.resize(size);
  fill(out.data());
#endif
  return out;
}

}  // namespace zelu
