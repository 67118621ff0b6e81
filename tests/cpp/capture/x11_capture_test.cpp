// capture_region against a real X server (run under Xvfb by with-xvfb): a
// known pattern is painted on the root window, captured, decoded and
// compared pixel by pixel. Two monitors are made with RandR so that the
// choice of screen and the clipping at a monitor's edge are real.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "commands/screenshot/capture_region.h"
#include "core/base64.h"
#include "lib/app_state.h"
#include "lib/dispatch.h"
#include "lib/invoke.h"
#include "png_decode.h"

// X headers last: their macros (None, Bool, Status) clash with C++ names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

namespace zelu {
namespace {

// The colour painted at root position (x, y), as 0xRRGGBBAA.
std::uint32_t pattern(int x, int y) {
  const std::uint32_t r = std::uint32_t(x * 7 + y) & 0xFF;
  const std::uint32_t g = std::uint32_t(y * 3) & 0xFF;
  const std::uint32_t b = std::uint32_t((x >> 8) * 40 + (y >> 8) * 90 + (x ^ y)) & 0xFF;
  return r << 24 | g << 16 | b << 8 | 0xFF;
}

class X11Capture : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "needs an X server ($DISPLAY)";
    const int screen = DefaultScreen(display);
    width = DisplayWidth(display, screen);
    height = DisplayHeight(display, screen);
    Window root = DefaultRootWindow(display);
    Visual* visual = DefaultVisual(display, screen);
    ASSERT_EQ(DefaultDepth(display, screen), 24);
    std::vector<std::uint32_t> pixels(std::size_t(width) * height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) pixels[std::size_t(y) * width + x] = pattern(x, y) >> 8;
    XImage* image = XCreateImage(display, visual, 24, ZPixmap, 0,
                                 reinterpret_cast<char*>(pixels.data()), unsigned(width),
                                 unsigned(height), 32, 0);
    ASSERT_NE(image, nullptr);
    Pixmap pixmap = XCreatePixmap(display, root, unsigned(width), unsigned(height), 24);
    GC gc = XCreateGC(display, pixmap, 0, nullptr);
    XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, unsigned(width), unsigned(height));
    image->data = nullptr;  // owned by the vector
    XDestroyImage(image);
    XFreeGC(display, gc);
    XSetWindowBackgroundPixmap(display, root, pixmap);
    XClearWindow(display, root);
    XFreePixmap(display, pixmap);

    // Two side-by-side monitors: left half "A", right half "B".
    XRRMonitorInfo* a = XRRAllocateMonitor(display, 0);
    XRRMonitorInfo* b = XRRAllocateMonitor(display, 0);
    a->name = XInternAtom(display, "ZELU-A", False);
    a->x = 0, a->y = 0, a->width = width / 2, a->height = height, a->mwidth = 300, a->mheight = 200;
    b->name = XInternAtom(display, "ZELU-B", False);
    b->x = width / 2, b->y = 0, b->width = width / 2, b->height = height, b->mwidth = 300,
    b->mheight = 200;
    XRRSetMonitor(display, root, a);
    XRRSetMonitor(display, root, b);
    XFree(a);
    XFree(b);
    XSync(display, False);
  }

  static void expect_region(const std::string& text, int left, int top, std::uint32_t w,
                            std::uint32_t h) {
    auto bytes = base64_decode(text);
    ASSERT_TRUE(bytes.has_value());
    const auto png = testing::decode_png(*bytes);
    ASSERT_TRUE(png.ok) << png.error;
    ASSERT_EQ(png.width, w);
    ASSERT_EQ(png.height, h);
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x)
        ASSERT_EQ(png.pixel(x, y), pattern(left + int(x), top + int(y))) << x << "," << y;
  }

  static inline Display* display = nullptr;
  static inline int width = 0, height = 0;
};

TEST_F(X11Capture, ListsTheMonitors) {
  auto capture = make_screen_capture();
  auto screens = capture->screens();
  ASSERT_TRUE(screens.ok()) << screens.error();
  ASSERT_GE(screens.value().size(), 2u);
  bool left = false, right = false;
  for (const auto& s : screens.value()) {
    left |= s.x == 0 && s.width == std::uint32_t(width / 2);
    right |= s.x == width / 2 && s.width == std::uint32_t(width / 2);
  }
  EXPECT_TRUE(left && right);
}

TEST_F(X11Capture, CapturesThePaintedPixels) {
  auto text = capture_region(37, 11, 300, 200, OverlayOrigin{0, 0});
  ASSERT_TRUE(text.ok()) << text.error();
  expect_region(text.value(), 37, 11, 300, 200);
}

TEST_F(X11Capture, OriginPicksTheSecondMonitorAndItsEdgeClips) {
  const int half = width / 2;
  // Relative to monitor B, running past its right and bottom edges.
  auto text = capture_region(10, 20, std::uint32_t(half), std::uint32_t(height),
                             OverlayOrigin{half, 0});
  ASSERT_TRUE(text.ok()) << text.error();
  expect_region(text.value(), half + 10, 20, std::uint32_t(half - 10),
                std::uint32_t(height - 20));
  // On monitor A the cut is at A's right edge, not at the root window's.
  text = capture_region(half - 5, 0, 100, 3, OverlayOrigin{0, 0});
  ASSERT_TRUE(text.ok()) << text.error();
  expect_region(text.value(), half - 5, 0, 5, 3);
}

TEST_F(X11Capture, WholeScreenAndErrors) {
  const int half = width / 2;
  auto text = capture_region(0, 0, std::uint32_t(half), std::uint32_t(height), OverlayOrigin{});
  ASSERT_TRUE(text.ok()) << text.error();
  expect_region(text.value(), 0, 0, std::uint32_t(half), std::uint32_t(height));

  EXPECT_EQ(capture_region(5, 5, 0, 10, OverlayOrigin{}).error(),
            "Capture failed: Area size is invalid");
  EXPECT_EQ(capture_region(5, 5, 10, 0, OverlayOrigin{half, 0}).error(),
            "Capture failed: Area size is invalid");
  EXPECT_EQ(capture_region(-1, 5, 10, 10, OverlayOrigin{}).error(), "No matching screen found");
  EXPECT_EQ(capture_region(0, height, 10, 10, OverlayOrigin{}).error(),
            "No matching screen found");
}

// System V shared-memory segments that this process made and that still exist.
int own_shm_segments() {
  std::ifstream table("/proc/sysvipc/shm");
  std::string line;
  std::getline(table, line);  // the header
  int count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    long key, shmid, perms, size, cpid;
    if (fields >> key >> shmid >> perms >> size >> cpid && cpid == long(getpid())) ++count;
  }
  return count;
}

TEST_F(X11Capture, KeepsOneSegmentForTheNextCaptureAndLeavesNoneBehind) {
  // Without MIT-SHM the pixels come through XGetImage: no segment at all.
  int opcode = 0, event = 0, error = 0;
  const int one = XQueryExtension(display, "MIT-SHM", &opcode, &event, &error) ? 1 : 0;
  const int before = own_shm_segments();
  {
    auto capture = make_screen_capture();
    auto screens = capture->screens();
    ASSERT_TRUE(screens.ok()) << screens.error();
    const ScreenRect screen = screens.value()[0];
    for (int i = 0; i < 20; ++i) {
      auto image = capture->capture(screen, i, i, 64, 48);
      ASSERT_TRUE(image.ok()) << image.error();
    }
    // One segment, made once and kept for the next capture.
    EXPECT_EQ(own_shm_segments(), before + one);
    {
      // A larger area takes a larger segment in its place; while its image
      // is held, the next capture cannot write into it and gets its own.
      auto kept = capture->capture(screen, 0, 0, 640, 480);
      ASSERT_TRUE(kept.ok()) << kept.error();
      EXPECT_EQ(kept.value().width, std::min(640u, screen.width));
      const std::vector<std::uint8_t> first_row(kept.value().data, kept.value().data + kept.value().width * 4);
      auto next = capture->capture(screen, 100, 100, 64, 48);
      ASSERT_TRUE(next.ok()) << next.error();
      EXPECT_NE(next.value().data, kept.value().data);
      EXPECT_EQ(own_shm_segments(), before + 2 * one);
      EXPECT_TRUE(std::equal(first_row.begin(), first_row.end(), kept.value().data));
    }
    EXPECT_EQ(own_shm_segments(), before + one);
  }
  EXPECT_EQ(own_shm_segments(), before);
}

TEST_F(X11Capture, ThroughTheCommandTableWithTheRecordedOverlayOrigin) {
  AppState state;
  state.overlay_origin = MonitorOrigin{width / 2, 0};
  std::vector<Answer> answers;
  auto call = [&](const char* args) {
    InvokeMessage m = make_invoke_message("capture_region", args,
                                          Responder([&](Answer a) { answers.push_back(a); }));
    ASSERT_TRUE(dispatch_command(state, m));
  };
  call(R"({"x": 3, "y": 4, "width": 40, "height": 30})");
  call(R"({"x": 3, "y": 4, "width": 0, "height": 30})");
  call(R"({"x": 3, "y": 4, "width": -1, "height": 30})");
  ASSERT_EQ(answers.size(), 3u);
  ASSERT_TRUE(answers[0].ok) << answers[0].error_text;
  const std::string text = nlohmann::json::parse(answers[0].json).get<std::string>();
  expect_region(text, width / 2 + 3, 4, 40, 30);
  EXPECT_FALSE(answers[1].ok);
  EXPECT_EQ(answers[1].error_text, "Capture failed: Area size is invalid");
  EXPECT_FALSE(answers[2].ok);
  EXPECT_NE(answers[2].error_text.find("width"), std::string::npos) << answers[2].error_text;
}

}  // namespace
}  // namespace zelu
