/*
 * Installs a process-wide Xlib error handler that keeps the first error code of one display and
 * passes errors of other displays to the handler it replaced.
 */
#include "platform/linux/x11_error_trap.h"

#include <atomic>

namespace zelu::x11 {
namespace {

// Not recursive: a thread that holds a trap must not create a second one.
std::mutex trap_mutex;
// Valid while a trap is active (trap_mutex held by its owner).
std::atomic<Display*> trapped_display{nullptr};
std::atomic<int> first_error{0};
std::atomic<XErrorHandler> chained{nullptr};

int on_error(Display* display, XErrorEvent* event) {
  if (display == trapped_display) {
    int none = 0;
    // Stores only while the code is still 0, so later errors cannot overwrite the first.
    first_error.compare_exchange_strong(none, event->error_code);
    return 0;
  }
  XErrorHandler next = chained.load();
  return next ? next(display, event) : 0;
}

}  // namespace

ErrorTrap::ErrorTrap(Display* display) : display_(display), lock_(trap_mutex) {
  XSync(display_, False);  // errors of earlier requests are not ours
  trapped_display = display_;
  first_error = 0;
  previous_ = XSetErrorHandler(on_error);
  chained = previous_;
}

ErrorTrap::~ErrorTrap() {
  // Errors arrive asynchronously; without this round trip, late ones would reach the restored
  // handler.
  XSync(display_, False);
  XSetErrorHandler(previous_);
  trapped_display = nullptr;
  chained = nullptr;
}

int ErrorTrap::sync() {
  XSync(display_, False);
  return first_error;
}

std::string ErrorTrap::text(int code) const {
  char buf[256] = {0};
  XGetErrorText(display_, code, buf, sizeof buf);
  return buf;
}

}  // namespace zelu::x11
