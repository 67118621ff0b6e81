#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.h"

namespace zelu {

// Writes the bytes of a data URI ("<header>,<base64>") to a new file
// zelu_image_<uuid>.<ext> in the per-user "zelu_drag" folder and answers the
// file's full path. An image of more than kMaxImageBytes is refused.
Result<std::string> save_temp_image(std::string data_uri);

// The largest image save_temp_image writes and read_image_as_base64 reads.
inline constexpr std::size_t kMaxImageBytes = std::size_t(64) << 20;

// Reads an image file and answers it as "data:<media type>;base64,<bytes>".
// Only a regular file is read, at most kMaxImageBytes of it; a link is
// followed only when its final target is named as an image too.
Result<std::string> read_image_as_base64(std::string path);

// The extension a saved image gets from its data URI header.
std::string_view temp_image_extension(std::string_view header);

// The media type of an image file by its lower-cased extension, or empty when
// the extension is not an image format we read.
std::string_view image_media_type(std::string_view lower_extension);

// The extension of the last element of `path` ("" when it has none).
std::string path_extension(std::string_view path);

// Why strict base64 decoding of `text` fails (empty when it does not).
std::string describe_base64_fault(std::string_view text);

}  // namespace zelu
