// PNG encoding and capture_region's choice of screen, clipping hand-over and
// error texts (with a scripted screen service; the X11 service has its own
// suite under Xvfb).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "commands/screenshot/capture_region.h"
#include "commands/screenshot/png_encode.h"
#include "core/base64.h"
#include "png_decode.h"

namespace zelu {
namespace {

using testing::decode_png;

// Tests the path from raw screen pixels to base64 PNG text, stage by stage. Generated images are
// encoded, decoded again and compared with their source, and the parallel base64 encoder is held
// against the serial one. The capture_region tests replace the screen service with a scripted one
// that records each request and paints pixels from their desktop position, so a decoded pixel
// tells where it was taken. Random data comes from fixed seeds, which makes a failure repeatable.
std::vector<std::uint8_t> noisy_image(std::uint32_t w, std::uint32_t h, std::size_t stride,
                                      unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> px(stride * h, 0xEE);  // row padding must never be read
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = px.data() + y * stride + x * 4;
      // Smooth areas, edges and noise, like screen content.
      const bool noise = (x / 37 + y / 23) % 3 == 0;
      p[0] = noise ? std::uint8_t(rng()) : std::uint8_t(x * 3 + y);
      p[1] = noise ? std::uint8_t(rng()) : std::uint8_t(y * 2);
      p[2] = std::uint8_t((x ^ y) & 0xF0);
      // Every fifth column is half transparent, so an encoder that dropped or forced the alpha
      // byte would be noticed.
      p[3] = std::uint8_t(x % 5 == 0 ? 128 : 255);
    }
  }
  return px;
}

TEST(PngEncode, DecodesToTheSamePixels) {
  struct Case {
    std::uint32_t w, h;
    std::size_t pad;
    unsigned threads;
  } cases[] = {
      {1, 1, 0, 0},      {3, 2, 4, 1},       {17, 63, 0, 8},    {17, 64, 12, 8},
      {640, 129, 0, 3},  {1000, 1000, 8, 0}, {257, 1030, 0, 16}, {2, 4000, 0, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " threads " +
                 std::to_string(c.threads));
    // The stride counts bytes and includes the padding: the 3 pixel wide case with 4 bytes of
    // padding has 3 * 4 + 4 = 16 bytes per row.
    const std::size_t stride = c.w * 4 + c.pad;
    const auto px = noisy_image(c.w, c.h, stride, c.w * 31 + c.h);
    auto png = encode_png_rgba(c.w, c.h, px.data(), stride, c.threads);
    ASSERT_TRUE(png.ok()) << png.error();
    // The length is given explicitly so that exactly the eight signature bytes at the start are
    // compared.
    ASSERT_EQ(png.value().compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
    const auto decoded = decode_png(png.value());
    ASSERT_TRUE(decoded.ok) << decoded.error;
    ASSERT_EQ(decoded.width, c.w);
    ASSERT_EQ(decoded.height, c.h);
    for (std::uint32_t y = 0; y < c.h; ++y) {
      // Decoded rows are packed without padding while source rows lie a stride apart, so the
      // buffers can be compared only row by row.
      ASSERT_EQ(0, std::memcmp(decoded.rgba.data() + y * c.w * 4, px.data() + y * stride, c.w * 4))
          << "row " << y;
    }
  }
}

TEST(PngEncode, BgrxPixelsComeOutAsOpaqueRgba) {
  // Narrow, odd, and wider than the 16384 pixels the row converter takes at once.
  struct Case {
    std::uint32_t w, h;
  } cases[] = {{1, 3}, {129, 70}, {16385, 2}, {20000, 3}};
  for (const Case& c : cases) {
    const std::size_t stride = c.w * 4 + 12;
    const auto bgrx = noisy_image(c.w, c.h, stride, 3);  // the fourth byte is junk
    // The image has no owner here; the vector above holds the pixels and outlives the encoding.
    ScreenImage image{c.w, c.h, stride, PixelLayout::Bgrx, bgrx.data(), nullptr};
    auto png = encode_png(image, 2);
    ASSERT_TRUE(png.ok()) << png.error();
    const auto decoded = decode_png(png.value());
    ASSERT_TRUE(decoded.ok) << decoded.error;
    for (std::uint32_t y = 0; y < c.h; ++y) {
      for (std::uint32_t x = 0; x < c.w; ++x) {
        const std::uint8_t* p = bgrx.data() + y * stride + x * 4;
        // Red sits in the top byte and alpha in the lowest. Source bytes 1, 2, 3 and any fourth
        // byte must give 0x030201FF: blue and red change places and the junk byte becomes 255.
        ASSERT_EQ(decoded.pixel(x, y), std::uint32_t(p[2]) << 24 | std::uint32_t(p[1]) << 16 |
                                           std::uint32_t(p[0]) << 8 | 255u)
            << c.w << "x" << c.h << " at " << x << "," << y;
      }
    }
  }
}

// Random bytes give deflate nothing to shrink, so the encoded stream can be larger than the
// 360,000 bytes of pixels. Rows have no padding here, which allows the whole buffers to be
// compared at once.
TEST(PngEncode, IncompressibleInputStillFits) {
  const std::uint32_t w = 300, h = 300;
  std::mt19937 rng(5);
  std::vector<std::uint8_t> px(w * h * 4);
  for (auto& b : px) b = std::uint8_t(rng());
  auto png = encode_png_rgba(w, h, px.data(), w * 4, 4);
  ASSERT_TRUE(png.ok()) << png.error();
  const auto decoded = decode_png(png.value());
  ASSERT_TRUE(decoded.ok) << decoded.error;
  EXPECT_EQ(decoded.rgba, px);
}

TEST(PngEncode, RefusesBadShapes) {
  std::vector<std::uint8_t> px(64);
  EXPECT_FALSE(encode_png_rgba(0, 4, px.data(), 0).ok());
  EXPECT_FALSE(encode_png_rgba(4, 0, px.data(), 16).ok());
  // Four pixels need 16 bytes per row, so a stride of 15 is one byte short and the rows would
  // overlap.
  EXPECT_FALSE(encode_png_rgba(4, 4, px.data(), 15).ok());
}

TEST(Base64Parallel, SameTextAsTheSerialEncoder) {
  std::mt19937 rng(9);
  // Base64 turns three bytes into four characters, so pieces join without inner padding only if
  // they are cut at multiples of three. 786432 is such a multiple, and its neighbours leave
  // remainders of 2 and 1; the sizes 0 to 3 cover empty input and each kind of ending.
  for (std::size_t n : {0u, 1u, 2u, 3u, 1000u, 786431u, 786432u, 786433u, 3000001u}) {
    std::string bytes(n, '\0');
    for (auto& b : bytes) b = char(rng());
    for (unsigned threads : {1u, 3u, 8u}) {
      ASSERT_EQ(base64_encode_parallel(bytes, threads), base64_encode(bytes)) << n << " " << threads;
    }
  }
}

// A screen service that paints every pixel with its desktop position and
// records what it was asked for.
class ScriptedScreens final : public ScreenCapture {
public:
  Result<std::vector<ScreenRect>> list = std::vector<ScreenRect>{};
  // A non-empty text makes capture() fail with it, after the call has been recorded.
  std::string capture_error;
  struct Call {
    ScreenRect screen;
    std::int32_t x, y;
    std::uint32_t w, h;
  };
  std::vector<Call> calls;

  Result<std::vector<ScreenRect>> screens() override { return list; }
  Result<ScreenImage> capture(const ScreenRect& s, std::int32_t x, std::int32_t y,
                              std::uint32_t w, std::uint32_t h) override {
    calls.push_back({s, x, y, w, h});
    if (!capture_error.empty()) return Result<ScreenImage>::err(capture_error);
    // The sums are taken in 64 bits because a 32-bit x plus an unsigned width can exceed either
    // 32-bit type. With x 1919, width 5 and a 1920 pixel screen, the right edge is cut from 1924
    // to 1920 and one column remains.
    const std::int64_t right = std::min<std::int64_t>(std::int64_t(x) + w, s.width);
    const std::int64_t bottom = std::min<std::int64_t>(std::int64_t(y) + h, s.height);
    // An area of zero size, or one starting at or past the edge, must stop here, since the
    // subtractions below would otherwise yield zero or wrap to huge unsigned values.
    if (right <= x || bottom <= y) return Result<ScreenImage>::err("Area size is invalid");
    ScreenImage img;
    img.width = std::uint32_t(right - x);
    img.height = std::uint32_t(bottom - y);
    img.stride = img.width * 4;
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(img.stride * img.height);
    img.data = pixels->data();
    // The image shares ownership of the vector, which keeps the data pointer valid after this
    // function returns.
    img.owner = pixels;
    for (std::uint32_t r = 0; r < img.height; ++r) {
      for (std::uint32_t c = 0; c < img.width; ++c) {
        std::uint8_t* p = pixels->data() + r * img.stride + c * 4;
        // The unsigned column makes the sum unsigned, so a negative desktop x is held modulo 2^32.
        // The bytes stored below use just the low 16 bits, which are unaffected: -1270 gives 0x0A
        // and 0xFB.
        const std::int64_t dx = s.x + x + c, dy = s.y + y + r;
        p[0] = std::uint8_t(dx);
        p[1] = std::uint8_t(dx >> 8);
        p[2] = std::uint8_t(dy);
        p[3] = 255;
      }
    }
    return img;
  }
};

TEST(CaptureRegion, ChoosesTheScreenOfTheCornerAndAnswersPlainBase64Png) {
  ScriptedScreens screens;
  // Left of the primary monitor sits a second one at negative desktop x.
  screens.list = std::vector<ScreenRect>{{0, 0, 1920, 1080}, {-1280, 100, 1280, 1024}};
  auto text = capture_region(10, 20, 30, 40, OverlayOrigin{-1280, 100}, screens);
  ASSERT_TRUE(text.ok()) << text.error();
  // Searching backwards from position 0 can match only at the very start, so this says that the
  // text has no data URL prefix.
  EXPECT_NE(text.value().rfind("data:", 0), 0u);
  ASSERT_EQ(screens.calls.size(), 1u);
  // The corner is at -1280 + 10 = -1270, which only the second screen covers. The service gets x
  // and y relative to that screen, hence 10 and 20 again.
  EXPECT_EQ(screens.calls[0].screen.x, -1280);
  EXPECT_EQ(screens.calls[0].x, 10);
  EXPECT_EQ(screens.calls[0].y, 20);
  EXPECT_EQ(screens.calls[0].w, 30u);
  EXPECT_EQ(screens.calls[0].h, 40u);

  auto bytes = base64_decode(text.value());
  ASSERT_TRUE(bytes.has_value()) << "strict padded base64";
  const auto png = decode_png(*bytes);
  ASSERT_TRUE(png.ok) << png.error;
  EXPECT_EQ(png.width, 30u);
  EXPECT_EQ(png.height, 40u);
  // First pixel: desktop (-1270, 120).
  const std::int32_t dx = -1270;
  // The expected value is 0x0AFB78FF: two bytes of x, then the low byte of y (120), then opaque
  // alpha.
  EXPECT_EQ(png.pixel(0, 0), std::uint32_t(std::uint8_t(dx)) << 24 |
                                 std::uint32_t(std::uint8_t(dx >> 8)) << 16 | 120u << 8 | 255u);
}

TEST(CaptureRegion, ScreenEdgesAndClipping) {
  ScriptedScreens screens;
  screens.list = std::vector<ScreenRect>{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  struct Case {
    std::int32_t x, y;
    std::uint32_t w, h;
    OverlayOrigin origin;
    std::int32_t screen_x;  // which screen was chosen
    std::uint32_t png_w, png_h;
  } cases[] = {
      {0, 0, 10, 10, {0, 0}, 0, 10, 10},
      {1919, 0, 5, 5, {0, 0}, 0, 1, 5},           // right edge of the first screen clips
      {1920, 0, 5, 5, {0, 0}, 1920, 5, 5},        // one past its last column: the next screen
      {0, 1000, 10, 500, {1920, 0}, 1920, 10, 24},  // bottom of the second screen clips
      {1200, 0, 400, 1, {1920, 0}, 1920, 80, 1},    // right edge of the second screen clips
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    // Cleared for each case so that the check for exactly one call counts this case alone.
    screens.calls.clear();
    auto text = capture_region(c.x, c.y, c.w, c.h, c.origin, screens);
    ASSERT_TRUE(text.ok()) << text.error();
    ASSERT_EQ(screens.calls.size(), 1u);
    EXPECT_EQ(screens.calls[0].screen.x, c.screen_x);
    const auto png = decode_png(*base64_decode(text.value()));
    EXPECT_EQ(png.width, c.png_w);
    EXPECT_EQ(png.height, c.png_h);
  }
}

TEST(CaptureRegion, ErrorTexts) {
  ScriptedScreens screens;
  screens.list = std::vector<ScreenRect>{{0, 0, 800, 600}};
  // The corner is the origin plus x and y, so x -10 with origin 5 lies at -5, left of the screen.
  // Columns run from 0 to 799 and rows from 0 to 599, which puts 800 and 600 just outside.
  struct Case {
    std::int32_t x, y;
    std::uint32_t w, h;
    OverlayOrigin origin;
    const char* error;
  } cases[] = {
      {0, 0, 0, 10, {0, 0}, "Capture failed: Area size is invalid"},
      {5, 5, 10, 0, {0, 0}, "Capture failed: Area size is invalid"},
      {-1, 0, 10, 10, {0, 0}, "No matching screen found"},
      {800, 0, 10, 10, {0, 0}, "No matching screen found"},
      {0, 600, 10, 10, {0, 0}, "No matching screen found"},
      {-10, 0, 10, 10, {5, 0}, "No matching screen found"},
      // The corner leaves the 32-bit range: on no screen, and no wrap-around.
      {2147483647, 0, 1, 1, {1, 0}, "No matching screen found"},
      {-2147483647 - 1, 0, 1, 1, {-1, 0}, "No matching screen found"},
  };
  for (const auto& c : cases) {
    auto text = capture_region(c.x, c.y, c.w, c.h, c.origin, screens);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error(), c.error) << c.x << "," << c.y;
  }

  screens.list = Result<std::vector<ScreenRect>>::err("no display");
  EXPECT_EQ(capture_region(0, 0, 1, 1, {}, screens).error(),
            "Failed to enumerate screens: no display");

  // The list has to work again, or the enumeration error would hide the capture error tested here.
  screens.list = std::vector<ScreenRect>{{0, 0, 800, 600}};
  screens.capture_error = "BadMatch";
  EXPECT_EQ(capture_region(0, 0, 1, 1, {}, screens).error(), "Capture failed: BadMatch");
}

}  // namespace
}  // namespace zelu
