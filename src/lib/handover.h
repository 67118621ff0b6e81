#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelu {

// What a later launch hands to the running instance: its working folder and
// its command-line arguments (the program path first).
struct Handover {
  std::string cwd;
  std::vector<std::string> args;
};

// "cwd|arg0|arg1|...\0" in UTF-8, the closing NUL included.
std::string encode_handover(std::string_view cwd, const std::vector<std::string>& args);

// Reads up to the first NUL (or the end), turns bytes that are not UTF-8
// into U+FFFD and splits at every "|".
Handover decode_handover(std::string_view bytes);

// Replaces every byte sequence that is not well-formed UTF-8 with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace zelu
