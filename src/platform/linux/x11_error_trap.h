#pragma once

#include <X11/Xlib.h>
#undef Status  // Xlib's macro clashes with zelu::Status; include X headers before this one

#include <mutex>
#include <string>

namespace zelu::x11 {

// Catches the X errors of one display connection for the lifetime of the
// trap instead of letting Xlib's default handler end the process. Errors of
// other connections go on to the handler that was installed before.
// Traps are serialised process-wide: keep them short.
class ErrorTrap {
public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Waits until the server has handled every request sent so far and
  // answers the code of the first error seen since the trap began (0: none).
  int sync();
  // The server's text for an error code, e.g. "BadAccess (attempt to access
  // private resource denied)".
  std::string text(int code) const;

private:
  Display* display_;
  std::unique_lock<std::mutex> lock_;
  XErrorHandler previous_;
};

}  // namespace zelu::x11
