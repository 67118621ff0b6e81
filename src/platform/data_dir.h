#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace zelu::platform {

// The per-user folder that holds the notes database and the settings file:
// the user's application-data folder joined with the application identifier.
// Only resolves the path; nothing is created.
Result<std::filesystem::path> app_data_dir();

// Creates `dir` with every missing parent. Folders made here are private to
// the current user; an existing folder is left as it is.
Status create_private_dir(const std::filesystem::path& dir);

// Creates `file` empty and private to the current user when it does not exist;
// an existing file is left untouched.
Status create_private_file(const std::filesystem::path& file);

// Replaces `file` with `contents` so that, whatever happens during the call
// (a full disk, a crash), the file afterwards holds either its old contents or
// all of the new ones. The new file is private to the current user.
Status replace_file_atomically(const std::filesystem::path& file, std::string_view contents);

}  // namespace zelu::platform
