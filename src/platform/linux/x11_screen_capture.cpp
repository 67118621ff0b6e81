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
#include <memory>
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

// The display connection, shared by the capture and the segments that
// images may still hold, and closed after the last of them.
struct Connection {
  Display* display = nullptr;
  ~Connection() {
    if (display) XCloseDisplay(display);
  }
};

// A shared-memory segment attached on both sides, kept from one capture to
// the next: a fresh segment per call cost more than the copy itself, since
// the server and this process each fault its pages in one by one, and the
// kernel clears every page first.
struct ShmSegment {
  std::shared_ptr<Connection> connection;
  XShmSegmentInfo info{};
  std::size_t size = 0;
  bool attached = false;
  ~ShmSegment() {
    if (attached) {
      x11::ErrorTrap trap(connection->display);
      XShmDetach(connection->display, &info);
      trap.sync();
    }
    if (info.shmaddr) shmdt(info.shmaddr);
  }
};

class X11ScreenCapture final : public ScreenCapture {
public:
  ~X11ScreenCapture() override = default;

  Result<std::vector<ScreenRect>> screens() override {
    if (auto st = connect(); !st) return Result<std::vector<ScreenRect>>::err(st.error());
    Display* display = connection_->display;
    const Window root = DefaultRootWindow(display);
    std::vector<ScreenRect> list;
    int event_base = 0, error_base = 0;
    if (XRRQueryExtension(display, &event_base, &error_base)) {
      int count = 0;
      XRRMonitorInfo* monitors = nullptr;
      {
        x11::ErrorTrap trap(display);
        monitors = XRRGetMonitors(display, root, True, &count);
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
      const int screen = DefaultScreen(display);
      list.push_back({0, 0, std::uint32_t(DisplayWidth(display, screen)),
                      std::uint32_t(DisplayHeight(display, screen))});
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
    if (connection_) return ok_status();
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
      const char* name = XDisplayName(nullptr);
      return Result<Unit>::err(std::string("Cannot open X display ") + (name ? name : ""));
    }
    connection_ = std::make_shared<Connection>();
    connection_->display = display;
    use_shm_ = XShmQueryExtension(display);
    return ok_status();
  }

  // A segment of at least `size` bytes attached to the server: the kept one
  // when no image still holds it and it is large enough, else a new one (kept
  // from then on). Null when the server refuses it (a remote display), after
  // which shared memory is not tried again.
  std::shared_ptr<ShmSegment> segment_for(std::size_t size) {
    if (segment_ && segment_.use_count() == 1 && segment_->size >= size) return segment_;
    segment_.reset();
    auto seg = std::make_shared<ShmSegment>();
    seg->connection = connection_;
    seg->info.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (seg->info.shmid < 0) return nullptr;
    seg->info.shmaddr = static_cast<char*>(shmat(seg->info.shmid, nullptr, 0));
    if (seg->info.shmaddr == reinterpret_cast<char*>(-1)) {
      shmctl(seg->info.shmid, IPC_RMID, nullptr);
      seg->info.shmaddr = nullptr;
      return nullptr;
    }
    seg->info.readOnly = False;
    seg->size = size;
    {
      x11::ErrorTrap trap(connection_->display);
      seg->attached = XShmAttach(connection_->display, &seg->info) && trap.sync() == 0;
    }
    // Removed now, freed by the kernel once both sides have detached.
    shmctl(seg->info.shmid, IPC_RMID, nullptr);
    if (!seg->attached) {
      use_shm_ = false;
      return nullptr;
    }
    segment_ = seg;
    return seg;
  }

  // Nothing when shared memory cannot be used for this call.
  std::optional<ScreenImage> grab_shm(int x, int y, unsigned w, unsigned h) {
    Display* display = connection_->display;
    const int screen = DefaultScreen(display);
    Visual* visual = DefaultVisual(display, screen);
    XShmSegmentInfo probe{};
    XImage* image = XShmCreateImage(display, visual, unsigned(DefaultDepth(display, screen)), ZPixmap,
                                    nullptr, &probe, w, h);
    if (!image) return std::nullopt;
    auto seg = segment_for(std::size_t(image->bytes_per_line) * image->height);
    if (!seg) {
      XDestroyImage(image);
      return std::nullopt;
    }
    // The image reads into the kept segment.
    image->obdata = reinterpret_cast<char*>(&seg->info);
    image->data = seg->info.shmaddr;
    bool grabbed = false;
    {
      x11::ErrorTrap trap(display);
      grabbed = XShmGetImage(display, DefaultRootWindow(display), image, x, y, AllPlanes) &&
                trap.sync() == 0;
    }
    // An MIT-SHM image does not free its data; the segment goes with its
    // last holder.
    auto release = [image, seg] { XDestroyImage(image); };
    if (!grabbed) {
      release();
      return std::nullopt;
    }
    return adopt(image, visual, release);
  }

  Result<ScreenImage> grab_plain(int x, int y, unsigned w, unsigned h) {
    Display* display = connection_->display;
    const int screen = DefaultScreen(display);
    XImage* image = nullptr;
    int error = 0;
    std::string error_text;
    {
      x11::ErrorTrap trap(display);
      image = XGetImage(display, DefaultRootWindow(display), x, y, w, h, AllPlanes, ZPixmap);
      error = trap.sync();
      if (error) error_text = trap.text(error);
    }
    if (!image) {
      return Result<ScreenImage>::err(error ? "XGetImage failed: " + error_text
                                          : std::string("XGetImage failed"));
    }
    // The connection stays open while the image is held.
    return adopt(image, DefaultVisual(display, screen), [image, c = connection_] { XDestroyImage(image); });
  }

  std::shared_ptr<Connection> connection_;
  std::shared_ptr<ShmSegment> segment_;
  bool use_shm_ = false;
};

}  // namespace

std::unique_ptr<ScreenCapture> make_screen_capture() {
  return std::make_unique<X11ScreenCapture>();
}

}  // namespace zelu
