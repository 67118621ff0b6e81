#pragma once

#include <string>
#include <string_view>

namespace zelu {

// Appends `text` as a JSON string: quotation mark, backslash and control
// characters escaped (\b \f \n \r \t, else \u00xx), everything else as UTF-8.
// A byte sequence that is not valid UTF-8 is written as U+FFFD.
void write_json_string(std::string& out, std::string_view text);

// The same for text already known to be valid UTF-8 (nothing is replaced).
void write_json_string_utf8(std::string& out, std::string_view text);

}  // namespace zelu
