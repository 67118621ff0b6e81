#pragma once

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
bool path_exists(const std::string& path);

// The whole content of the file at `path`; the error is the system's text.
Result<std::string> read_whole_file(const std::string& path);

}  // namespace zelu::platform
