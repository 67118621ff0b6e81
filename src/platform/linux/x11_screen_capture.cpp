// Screen capture from the X server: the monitors from RandR, the pixels of
// the root window over shared memory (MIT-SHM) when the server offers it,
// else through XGetImage.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#undef Status  // Xlib's macro; the name is ours below

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "platform/linux/x11_error_trap.h"
#include "platform/screen_capture.h"

namespace zelu {
namespace {

int mask_shift(unsigned long mask) {
  int shift = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

int mask_bits(unsigned long mask) {
  int bits = 0;
  for (; mask; mask >>= 1) bits += int(mask & 1);
  return bits;
}

std::uint8_t scale_to_8(unsigned long value, int bits) {
  if (bits >= 8) return std::uint8_t(value >> (bits - 8));
  if (bits <= 0) return 0;
  return std::uint8_t(value * 255 / ((1ul << bits) - 1));
}

bool is_bgrx(const XImage* image, const Visual* visual) {
  return image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
         visual->red_mask == 0xff0000 && visual->green_mask == 0xff00 &&
         visual->blue_mask == 0xff;
}

// Any other visual: every pixel through XGetPixel into opaque RGBA.
ScreenImage to_rgba(XImage* image, const Visual* visual) {
  const auto w = std::uint32_t(image->width);
  const auto h = std::uint32_t(image->height);
  auto pixels = std::make_shared<std::vector<std::uint8_t>>(std::size_t(w) * 4 * h);
  const unsigned long rm = visual->red_mask, gm = visual->green_mask, bm = visual->blue_mask;
  const int rs = mask_shift(rm), gs = mask_shift(gm), bs = mask_shift(bm);
  const int rb = mask_bits(rm), gb = mask_bits(gm), bb = mask_bits(bm);
  std::uint8_t* dst = pixels->data();
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const unsigned long p = XGetPixel(image, int(x), int(y));
      dst[0] = scale_to_8((p & rm) >> rs, rb);
      dst[1] = scale_to_8((p & gm) >> gs, gb);
      dst[2] = scale_to_8((p & bm) >> bs, bb);
      dst[3] = 255;
      dst += 4;
    }
  }
  return ScreenImage{w, h, std::size_t(w) * 4, PixelLayout::Rgba, pixels->data(), pixels};
}

// Hands out the pixels of an XImage without copying them where the layout
// allows; the image is destroyed with the last owner.
ScreenImage adopt(XImage* image, const Visual* visual, std::function<void()> release) {
  if (!is_bgrx(image, visual)) {
    ScreenImage out = to_rgba(image, visual);
    release();
    return out;
  }
  auto owner = std::shared_ptr<const void>(image, [release = std::move(release)](const void*) {
    release();
  });
  return ScreenImage{std::uint32_t(image->width), std::uint32_t(image->height),
                     std::size_t(image->bytes_per_line), PixelLayout::Bgrx,
                     reinterpret_cast<const std::uint8_t*>(image->data), std::move(owner)};
}

class X11ScreenCapture final : public ScreenCapture {
public:
  ~X11ScreenCapture() override {
    if (display_) XCloseDisplay(display_);
  }

  Result<std::vector<ScreenRect>> screens() override {
    if (auto st = connect(); !st) return Result<std::vector<ScreenRect>>::err(st.error());
    const Window root = DefaultRootWindow(display_);
    std::vector<ScreenRect> list;
    int event_base = 0, error_base = 0;
    if (XRRQueryExtension(display_, &event_base, &error_base)) {
      int count = 0;
      XRRMonitorInfo* monitors = nullptr;
      {
        x11::ErrorTrap trap(display_);
        monitors = XRRGetMonitors(display_, root, True, &count);
        trap.sync();
      }
      for (int i = 0; monitors && i < count; ++i) {
        if (monitors[i].width <= 0 || monitors[i].height <= 0) continue;
        list.push_back({monitors[i].x, monitors[i].y, std::uint32_t(monitors[i].width),
                        std::uint32_t(monitors[i].height)});
      }
      if (monitors) XRRFreeMonitors(monitors);
    }
    if (list.empty()) {
      // No RandR, or no monitor reported: the root window is the one screen.
      const int screen = DefaultScreen(display_);
      list.push_back({0, 0, std::uint32_t(DisplayWidth(display_, screen)),
                      std::uint32_t(DisplayHeight(display_, screen))});
    }
    return list;
  }

  Result<ScreenImage> capture(const ScreenRect& screen, std::int32_t x, std::int32_t y,
                            std::uint32_t width, std::uint32_t height) override {
    // Clip to the screen, in 64-bit arithmetic so no sum can wrap.
    const std::int64_t left = std::max<std::int64_t>(0, x);
    const std::int64_t top = std::max<std::int64_t>(0, y);
    const std::int64_t right = std::min<std::int64_t>(std::int64_t(x) + width, screen.width);
    const std::int64_t bottom = std::min<std::int64_t>(std::int64_t(y) + height, screen.height);
    if (right <= left || bottom <= top) return Result<ScreenImage>::err("Area size is invalid");
    if (auto st = connect(); !st) return Result<ScreenImage>::err(st.error());

    const int root_x = int(screen.x + left), root_y = int(screen.y + top);
    const auto w = unsigned(right - left), h = unsigned(bottom - top);
    if (use_shm_) {
      if (auto image = grab_shm(root_x, root_y, w, h)) return std::move(*image);
    }
    return grab_plain(root_x, root_y, w, h);
  }

private:
  Result<Unit> connect() {
    if (display_) return ok_status();
    display_ = XOpenDisplay(nullptr);
    if (!display_) {
      const char* name = XDisplayName(nullptr);
      return Result<Unit>::err(std::string("Cannot open X display ") + (name ? name : ""));
    }
    use_shm_ = XShmQueryExtension(display_);
    return ok_status();
  }

  // False when shared memory cannot be used for this call; a server that
  // refuses the segment (a remote display) is then read without it from now on.
  std::optional<ScreenImage> grab_shm(int x, int y, unsigned w, unsigned h) {
    const int screen = DefaultScreen(display_);
    Visual* visual = DefaultVisual(display_, screen);
    XShmSegmentInfo info{};
    XImage* image = XShmCreateImage(display_, visual, unsigned(DefaultDepth(display_, screen)),
                                    ZPixmap, nullptr, &info, w, h);
    if (!image) return std::nullopt;
    info.shmid = shmget(IPC_PRIVATE, std::size_t(image->bytes_per_line) * image->height,
                        IPC_CREAT | 0600);
    if (info.shmid < 0) {
      XDestroyImage(image);
      return std::nullopt;
    }
    info.shmaddr = image->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
    if (info.shmaddr == reinterpret_cast<char*>(-1)) {
      shmctl(info.shmid, IPC_RMID, nullptr);
      XDestroyImage(image);
      return std::nullopt;
    }
    info.readOnly = False;
    bool attached = false, grabbed = false;
    {
      x11::ErrorTrap trap(display_);
      attached = XShmAttach(display_, &info) && trap.sync() == 0;
      // Removed now, freed by the kernel once both sides have detached.
      shmctl(info.shmid, IPC_RMID, nullptr);
      if (attached) {
        grabbed = XShmGetImage(display_, DefaultRootWindow(display_), image, x, y, AllPlanes) &&
                  trap.sync() == 0;
        // The server has written the pixels: it can let go of the segment,
        // which stays mapped here until the image is released.
        XShmDetach(display_, &info);
        trap.sync();
      } else {
        use_shm_ = false;
      }
    }
    auto release = [image, addr = info.shmaddr] {
      XDestroyImage(image);  // an MIT-SHM image does not free its data
      shmdt(addr);
    };
    if (!grabbed) {
      release();
      return std::nullopt;
    }
    return adopt(image, visual, release);
  }

  Result<ScreenImage> grab_plain(int x, int y, unsigned w, unsigned h) {
    const int screen = DefaultScreen(display_);
    XImage* image = nullptr;
    int error = 0;
    std::string error_text;
    {
      x11::ErrorTrap trap(display_);
      image = XGetImage(display_, DefaultRootWindow(display_), x, y, w, h, AllPlanes, ZPixmap);
      error = trap.sync();
      if (error) error_text = trap.text(error);
    }
    if (!image) {
      return Result<ScreenImage>::err(error ? "XGetImage failed: " + error_text
                                          : std::string("XGetImage failed"));
    }
    return adopt(image, DefaultVisual(display_, screen), [image] { XDestroyImage(image); });
  }

  Display* display_ = nullptr;
  bool use_shm_ = false;
};

}  // namespace

std::unique_ptr<ScreenCapture> make_screen_capture() {
  return std::make_unique<X11ScreenCapture>();
}

}  // namespace zelu
