#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelu {

// Removes Unicode White_Space code points from both ends of UTF-8 text.
// Bytes that are not valid UTF-8 are never treated as white space.
std::string_view trim_white_space(std::string_view text);

// True when nothing is left after trimming white space at both ends.
bool is_blank(std::string_view text);

// The longest prefix of `text` holding at most `max_chars` Unicode scalar
// values; never splits a multi-byte UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, std::size_t max_chars);

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t utf8_length(std::string_view text);

// `text` cut into consecutive pieces of at most `max_bytes` bytes (at least
// 4), none of them ending inside a multi-byte UTF-8 sequence, so that each
// piece is valid UTF-8 when the whole is. Empty text gives no pieces.
std::vector<std::string_view> utf8_pieces(std::string_view text, std::size_t max_bytes);

}  // namespace zelu
