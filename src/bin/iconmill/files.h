#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace iconmill {

bool path_exists(const std::string& path);

// Reads the whole file; on failure sets `error` to the system's reason.
bool read_whole_file(const std::string& path, std::vector<std::uint8_t>& out, std::string& error);

// Writes `bytes` to a new file beside `path` and renames it over `path`, so
// the old file stays whole when anything fails. On failure the new file is
// removed and `error` holds the system's reason.
bool replace_file(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error);

}  // namespace iconmill
