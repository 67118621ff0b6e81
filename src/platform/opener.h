#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/result.h"

namespace zelu::platform {

// Hands addresses, files and folders to the desktop's default handlers and
// starts helper programs. Every call returns as soon as the system has
// accepted the request; what the started program does afterwards is not seen.
class Opener {
public:
  virtual ~Opener() = default;

  // Opens an absolute address (http, https, mailto, ...) with the handler the
  // desktop registered for its scheme.
  virtual Status open_uri(const std::string& uri) = 0;

  // Opens a file or a folder with the handler registered for its type.
  virtual Status open_path(const std::string& path) = 0;

  // Starts `program` (looked up on the search path unless it holds a "/")
  // with `args` as separate arguments. No command interpreter is involved,
  // the program is not waited for and no child process is left behind.
  virtual Status spawn_detached(const std::string& program,
                                const std::vector<std::string>& args) = 0;
};

// The opener of the running desktop.
std::unique_ptr<Opener> make_desktop_opener();

}  // namespace zelu::platform
