#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace zelu::platform {

// A folder named `leaf` that only the current user can enter: inside the
// per-user runtime folder when the session has one, else a per-user folder in
// the system's temporary folder. Created with any missing parents (mode 0700);
// an existing folder is used only when it is a real directory (no link) owned
// by the current user and closed to everyone else. The error is the system's
// error text or a sentence saying which check failed.
Result<std::string> private_temp_folder(std::string_view leaf);

// Creates `path` and writes `bytes` to it. The file must not exist yet, and a
// link planted at `path` is never followed. A partly written file is removed.
Status write_new_file(const std::string& path, std::string_view bytes);

// True when the file-system attributes of `path` can be read (links followed).
// A path holding a NUL names nothing.
bool path_exists(const std::string& path);

// The absolute path of what `path` names, with every link resolved.
Result<std::string> resolved_path(const std::string& path);

// A regular file opened for reading. Opening never blocks and never follows a
// link (where the system cannot check every element of the path, at least
// not one in the last), so give it a resolved path; anything but a regular
// file (a folder, a FIFO, a device, a socket) is refused before it is
// opened, and checked again on the opened file.
class RegularFile {
public:
  static Result<RegularFile> open(const std::string& path);

  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  // The size when the file was opened.
  std::uint64_t size() const { return size_; }

  // Reads from the start up to `max_bytes` bytes (fewer at the end of the
  // file); a file that grew meanwhile still gives at most that many.
  Result<std::string> read_at_most(std::size_t max_bytes);

private:
  RegularFile(int handle, std::uint64_t size) : handle_(handle), size_(size) {}
  int handle_ = -1;
  std::uint64_t size_ = 0;
};

// The refusal of a path that holds a NUL character: no file can have such a
// name, and the system would read the path only up to it.
inline constexpr const char kPathHoldsNul[] = "the path holds a NUL character";

}  // namespace zelu::platform
