/*
 * Moves images between data URIs and files. Saving splits the URI at its first comma, picks an
 * extension from the header, decodes the rest and writes a new file in a private temp folder.
 * Reading goes the other way: it checks the name, resolves links, checks the target's name, then
 * reads and encodes the bytes. Both directions share the kMaxImageBytes limit and test it before
 * the costly step and again on the real byte count.
 */
#include "commands/file_drop/temp_images.h"

#include <array>
#include <utility>

#include "core/base64.h"
#include "core/uuid.h"
#include "platform/private_files.h"

namespace zelu {
namespace {

// The needles are searched for inside the whole header, so "image/svg" also matches
// "data:image/svg+xml;base64".
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kHeaderExtensions{{
    {"image/png", "png"},
    {"image/jpeg", "jpg"},
    {"image/gif", "gif"},
    {"image/webp", "webp"},
    {"image/svg", "svg"},
    {"image/bmp", "bmp"},
    {"image/avif", "avif"},
}};

// This table also decides which files may be read at all: an extension without an entry is refused
// by read_image_as_base64. Keys must be lower case, since the lookup compares them exactly.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kMediaTypes{{
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"svg", "image/svg+xml"},
    {"bmp", "image/bmp"},
    {"ico", "image/x-icon"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"avif", "image/avif"},
}};

// Gives the 6-bit value of a base64 symbol, or -1 for any other byte: 'A' is 0, 'a' is 26, '0' is
// 52. '=' also gives -1, so callers must deal with padding first.
int base64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The leading bits give the sequence length; 0 marks a byte that cannot start a character. For
    // 0xC3, 0xC3 >> 5 is 6, so the length is 2.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    // The mask keeps the payload bits of the first byte, 0x1F for length 2. C3 A9 thus starts as 3
    // and becomes (3 << 6) | 0x29 = 0xE9.
    std::uint32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Refuses characters written longer than needed, surrogates and values past the Unicode range.
    // C0 AF decodes to 0x2F, which fits in one byte, so it is not valid.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

// Changes A to Z only and ignores the locale; bytes of multi-byte characters are all above 0x7F
// and stay as they are.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::string_view temp_image_extension(std::string_view header) {
  for (const auto& [needle, ext] : kHeaderExtensions)
    if (header.find(needle) != std::string_view::npos) return ext;
  // A header that names none of the listed types, even an empty one, is saved as png.
  return "png";
}

std::string_view image_media_type(std::string_view lower_extension) {
  for (const auto& [ext, type] : kMediaTypes)
    if (ext == lower_extension) return type;
  return {};
}

std::string path_extension(std::string_view path) {
  // The last element, ignoring trailing separators and "." elements.
  while (true) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "." || path.ends_with("/.")) {
      // Only the dot goes here; the next round strips the slash before it. "a/b.png/." becomes
      // "a/b.png/" and then "a/b.png".
      path.remove_suffix(1);
      if (path.empty()) return {};
      continue;
    }
    break;
  }
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "..") return {};
  std::size_t dot = name.rfind('.');
  // A dot in first place marks a hidden file, not an extension, so ".png" has none, while
  // "b.tar.gz" gives "gz".
  if (dot == std::string_view::npos || dot == 0) return {};
  return std::string(name.substr(dot + 1));
}

namespace {

// The extension of the last element, lower-cased; not valid text counts as
// none.
std::string image_extension_of(std::string_view path) {
  std::string ext = path_extension(path);
  if (!valid_utf8(ext)) ext.clear();
  return ascii_lower(ext);
}

}  // namespace

std::string describe_base64_fault(std::string_view text) {
  // Checking the length first also protects the index below: once padding is found, the text has
  // at least four symbols, so data_end - 1 is a valid offset.
  if (text.size() % 4 != 0) return "invalid input length " + std::to_string(text.size());
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  std::size_t data_end = text.size() - padding;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (i >= data_end) continue;
    // At most two trailing '=' count as padding, so one found before data_end is misplaced: "A=BC"
    // fails at offset 1.
    if (c == '=') return "invalid padding at offset " + std::to_string(i);
    if (base64_value(c) < 0)
      return "invalid byte " + std::to_string(c) + " at offset " + std::to_string(i);
  }
  if (padding > 0) {
    int last = base64_value(static_cast<unsigned char>(text[data_end - 1]));
    // One '=' leaves 2 unused bits in the last symbol, two leave 4, and strict decoding wants them
    // zero. "QQ==" passes because Q is 16 and 16 & 15 is 0; "QR==" fails at offset 1 because R is
    // 17.
    int unused_mask = padding == 1 ? 0x03 : 0x0F;
    if ((last & unused_mask) != 0)
      return "invalid last symbol at offset " + std::to_string(data_end - 1);
  }
  return {};
}

Result<std::string> save_temp_image(std::string data_uri) {
  std::size_t comma = data_uri.find(',');
  if (comma == std::string::npos) return Result<std::string>::err("Invalid data URI format");
  std::string_view header = std::string_view(data_uri).substr(0, comma);
  std::string_view data = std::string_view(data_uri).substr(comma + 1);
  std::string_view ext = temp_image_extension(header);

  // Images are written up to the size read_image_as_base64 reads; a larger
  // one is refused before it is decoded.
  const std::string too_large = "Failed to write temp image: the image is larger than " +
                                std::to_string(kMaxImageBytes >> 20) + " MiB, the limit for images";
  // Padding can make this estimate up to two bytes too high, hence the + 2. An image of exactly
  // 67108864 bytes encodes to 22369622 groups, estimated as 67108866, and still passes.
  if (data.size() / 4 * 3 > kMaxImageBytes + 2) return Result<std::string>::err(too_large);
  std::optional<std::string> bytes = base64_decode(data);
  if (!bytes) {
    std::string why = describe_base64_fault(data);
    if (why.empty()) why = "invalid base64";
    return Result<std::string>::err("Failed to decode base64: " + why);
  }
  // The exact check catches the one or two bytes that the estimate let through.
  if (bytes->size() > kMaxImageBytes) return Result<std::string>::err(too_large);

  Result<std::string> folder = platform::private_temp_folder("zelu_drag");
  if (!folder) return Result<std::string>::err("Failed to create temp dir: " + folder.error());

  // The extension comes from the fixed table and the name from a fresh UUID, so no text of the URI
  // header ends up in the path.
  std::string path = folder.value() + "/zelu_image_" + new_uuid_v4() + "." + std::string(ext);
  if (Status written = platform::write_new_file(path, *bytes); !written)
    return Result<std::string>::err("Failed to write temp image: " + written.error());
  return path;
}

Result<std::string> read_image_as_base64(std::string path) {
  using Out = Result<std::string>;
  const std::string failed = "Failed to read file: ";
  // C file functions stop at a NUL, so a name such as "notes\0.png" would pass the extension check
  // and yet open "notes".
  if (path.find('\0') != std::string::npos) return Out::err(failed + platform::kPathHoldsNul);
  if (!platform::path_exists(path)) return Out::err("File not found: " + path);
  std::string ext = image_extension_of(path);
  // The media type follows the name the caller gave, not the name of a link's target.
  std::string_view type = image_media_type(ext);
  if (type.empty()) return Out::err("Unsupported image format: ." + ext);

  // A link is followed only to a file that is named as an image itself, so a
  // link "x.png" cannot hand out the settings, the notes or a private key.
  Result<std::string> target = platform::resolved_path(path);
  if (!target) return Out::err(failed + target.error());
  if (image_media_type(image_extension_of(target.value())).empty())
    return Out::err(failed + "the link leads to a file that is not named as an image");

  // Opens the resolved target whose name was just checked, not `path`, so the link is not followed
  // a second time.
  Result<platform::RegularFile> file = platform::RegularFile::open(target.value());
  if (!file) return Out::err(failed + file.error());
  const std::string too_large =
      failed + "the file is larger than " + std::to_string(kMaxImageBytes >> 20) + " MiB, the limit for images";
  if (file.value().size() > kMaxImageBytes) return Out::err(too_large);
  // Asking for one byte more than the limit tells a file that is exactly full from one that is too
  // large.
  Result<std::string> bytes = file.value().read_at_most(kMaxImageBytes + 1);
  if (!bytes) return Out::err(failed + bytes.error());
  if (bytes.value().size() > kMaxImageBytes) return Out::err(too_large);  // it grew meanwhile
  return "data:" + std::string(type) + ";base64," + base64_encode(bytes.value());
}

}  // namespace zelu
