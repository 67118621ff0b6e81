/*
 * Turns a PNG held in memory into 8-bit RGBA with libpng. decode_png checks the signature, owns
 * the libpng structs and the row table, and hands them to decode_into, which sets up the
 * conversions and reads the pixels. libpng pulls its input through on_read and reports fatal
 * errors through on_error; both reach the same Reader, which carries the read position and the
 * error text. An error jumps back to the setjmp in decode_into, so cleanup happens in one place,
 * in decode_png.
 */
#include "bin/iconmill/png_decode.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace iconmill {
namespace {

struct Reader {
  const std::vector<std::uint8_t>* file = nullptr;
  std::size_t offset = 0;
  char message[256] = {};
};

// libpng requires that an error handler does not return. The message is copied into the fixed
// array first, since the text passed in need not survive the jump.
void on_error(png_structp png, png_const_charp message) {
  auto* reader = static_cast<Reader*>(png_get_error_ptr(png));
  std::snprintf(reader->message, sizeof reader->message, "%s", message ? message : "unknown PNG error");
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep data, png_size_t length) {
  auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
  // offset never exceeds the file size, because it advances only after this check, so the
  // subtraction cannot wrap.
  const std::size_t left = reader->file->size() - reader->offset;
  if (length > left) png_error(png, "truncated PNG file");
  std::memcpy(data, reader->file->data() + reader->offset, length);
  reader->offset += length;
}

// Everything that must outlive a longjmp lives in `out` and `rows`, which the
// caller owns; this function holds no objects with destructors of its own.
bool decode_into(Reader& reader, png_structp png, png_infop info, RgbaImage& out, std::vector<png_bytep>& rows) {
  // Any png_error below resumes here with a non-zero value. It must be set before the first libpng
  // call that can fail.
  if (setjmp(png_jmpbuf(png))) return false;

  png_set_read_fn(png, &reader, on_read);
  // Has to precede png_read_info, which checks the header's dimensions against these limits before
  // any pixel memory is allocated.
  png_set_user_limits(png, kMaxSide, kMaxSide);
  png_read_info(png, info);

  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const int colour_type = png_get_color_type(png, info);
  const int bit_depth = png_get_bit_depth(png, info);

  if (colour_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (bit_depth == 16) png_set_scale_16(png);
  if (colour_type == PNG_COLOR_TYPE_GRAY || colour_type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);  // no effect when alpha is already there
  png_set_interlace_handling(png);
  // Applies the transformations requested above to info, so the row size queried next is that of
  // the converted rows.
  png_read_update_info(png, info);

  // libpng writes this many bytes through each row pointer, so a mismatch with the 4-byte pixels
  // of out would overrun or misplace rows.
  if (png_get_rowbytes(png, info) != static_cast<png_size_t>(width) * 4) {
    png_error(png, "unexpected row layout after conversion");
  }

  out = RgbaImage(static_cast<int>(width), static_cast<int>(height));
  rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) {
    rows[y] = out.pixels.data() + static_cast<std::size_t>(y) * width * 4;
  }
  png_read_image(png, rows.data());
  // Reads on to the end chunk, so a file broken off after its pixels still fails.
  png_read_end(png, nullptr);
  return true;
}

}  // namespace

bool decode_png(const std::vector<std::uint8_t>& file, RgbaImage& out, std::string& error) {
  // The length test comes first because png_sig_cmp reads 8 bytes.
  if (file.size() < 8 || png_sig_cmp(file.data(), 0, 8) != 0) {
    error = "not a PNG file (bad signature)";
    return false;
  }
  Reader reader;
  reader.file = &file;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, on_error, on_warning);
  if (!png) {
    error = "cannot start the PNG decoder";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    error = "cannot start the PNG decoder";
    return false;
  }
  std::vector<png_bytep> rows;
  const bool ok = decode_into(reader, png, info, out, rows);
  png_destroy_read_struct(&png, &info, nullptr);
  if (!ok) {
    // A failure midway can leave a partly filled image, so it is dropped.
    out = RgbaImage();
    error = reader.message;
  }
  return ok;
}

}  // namespace iconmill
