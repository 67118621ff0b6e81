// End-to-end tests of the iconmill binary: each test makes a fresh working
// folder, writes the icon it needs with libpng, runs the tool there and reads
// back the bitmaps it wrote.

#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// White by default, the same colour as the canvas the tool draws on.
struct Rgb {
  std::uint8_t r = 255, g = 255, b = 255;
  bool operator==(const Rgb&) const = default;
};

// A source pixel before blending. It is opaque unless alpha is given.
struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

// The casts matter: a std::uint8_t written to a stream appears as a character, not a number.
// GoogleTest uses this operator when it prints a failed comparison.
std::ostream& operator<<(std::ostream& os, const Rgb& c) {
  return os << "(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << ")";
}

constexpr Rgb kWhite{255, 255, 255};

// ---------------------------------------------------------------- PNG writing

// A PNG described by its raw samples: `sample(x, y, channel)` gives the value
// at the file's bit depth; packing and byte order are done here.
struct PngSpec {
  int width = 1;
  int height = 1;
  int colour_type = PNG_COLOR_TYPE_RGB_ALPHA;
  int bit_depth = 8;
  bool interlaced = false;
  // Called once for each channel of each pixel. Values must fit the bit depth, 0 to 15 at depth 4
  // for example, because a larger one would spill into neighbouring pixels when samples are
  // packed.
  std::function<unsigned(int x, int y, int channel)> sample;
  std::vector<png_color> palette;
  // May be shorter than the palette; PNG treats the entries past its end as opaque.
  std::vector<png_byte> palette_alpha;            // tRNS of a palette image
  std::optional<png_color_16> transparent_colour;  // tRNS of a grey or RGB image
};

// Samples stored per pixel. A palette image stores one index, whatever its colours are; the
// default case is RGBA.
int channels_of(int colour_type) {
  switch (colour_type) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    default: return 4;
  }
}

// Packs the samples into complete rows in memory first and then hands them to libpng, which writes
// the file in one call. Creates the parent folders and throws if the file cannot be created or
// libpng reports an error.
void write_png(const fs::path& path, const PngSpec& spec) {
  fs::create_directories(path.parent_path());
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot create " + path.string());
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  const int channels = channels_of(spec.colour_type);
  const std::size_t row_bits = static_cast<std::size_t>(spec.width) * channels * spec.bit_depth;
  // Row length is rounded up to whole bytes: 3 pixels of 1 bit need (3 + 7) / 8 = 1 byte. The rows
  // must start at zero because samples smaller than a byte are ORed in.
  std::vector<std::vector<png_byte>> rows(spec.height, std::vector<png_byte>((row_bits + 7) / 8, 0));
  for (int y = 0; y < spec.height; ++y) {
    // Offset in bits of the next sample within the row; it starts again at 0 for each row, since
    // PNG rows begin on a byte boundary.
    std::size_t bit = 0;
    for (int x = 0; x < spec.width; ++x) {
      for (int c = 0; c < channels; ++c, bit += spec.bit_depth) {
        const unsigned v = spec.sample(x, y, c);
        png_byte* row = rows[y].data();
        // PNG stores 16-bit samples with the high byte first.
        if (spec.bit_depth == 16) {
          row[bit / 8] = static_cast<png_byte>(v >> 8);
          row[bit / 8 + 1] = static_cast<png_byte>(v);
        } else if (spec.bit_depth == 8) {
          row[bit / 8] = static_cast<png_byte>(v);
        } else {  // most significant bits first
          // At depth 2 the second sample starts at bit 2, so the shift is 8 - 2 - 2 = 4 and the
          // value 3 becomes 0x30.
          const int shift = 8 - spec.bit_depth - static_cast<int>(bit % 8);
          row[bit / 8] = static_cast<png_byte>(row[bit / 8] | (v << shift));
        }
      }
    }
  }
  // libpng takes an array of row pointers. They point into the rows above, which must not be
  // resized or destroyed before the image is written.
  std::vector<png_bytep> pointers;
  for (auto& row : rows) pointers.push_back(row.data());
  // libpng reports errors by jumping back to this point, which skips the destructors of anything
  // created later. The vectors are therefore built before it, and the throw releases them in the
  // normal way.
  if (setjmp(png_jmpbuf(png))) {
    std::fclose(f);
    throw std::runtime_error("libpng failed writing the test icon");
  }
  png_init_io(png, f);
  // Must come before the palette, because libpng checks the palette size against the colour type
  // and bit depth set here.
  png_set_IHDR(png, info, spec.width, spec.height, spec.bit_depth, spec.colour_type,
               spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!spec.palette.empty()) png_set_PLTE(png, info, spec.palette.data(), static_cast<int>(spec.palette.size()));
  if (!spec.palette_alpha.empty()) {
    png_set_tRNS(png, info, spec.palette_alpha.data(), static_cast<int>(spec.palette_alpha.size()), nullptr);
  }
  // Grey and RGB images have no alpha list; one colour is named instead, and pixels that match it
  // are transparent.
  if (spec.transparent_colour) {
    png_color_16 colour = *spec.transparent_colour;
    png_set_tRNS(png, info, nullptr, 0, &colour);
  }
  png_set_rows(png, info, pointers.data());
  // No transform is asked for, as the rows already have the file's layout. For an interlaced image
  // libpng picks the pixels of each pass out of these full rows.
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

// An 8-bit RGBA (or RGB, dropping alpha) icon from a pixel function.
void write_icon(const fs::path& path, int w, int h, std::function<Rgba(int, int)> pixel, bool with_alpha = true) {
  PngSpec spec;
  spec.width = w;
  spec.height = h;
  spec.colour_type = with_alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
  // For an RGB file write_png asks for channels 0 to 2 only, so alpha is never read and a pixel
  // function can serve both kinds of file.
  spec.sample = [pixel](int x, int y, int c) {
    const Rgba p = pixel(x, y);
    const std::uint8_t v[4] = {p.r, p.g, p.b, p.a};
    return unsigned(v[c]);
  };
  write_png(path, spec);
}

// A fixed pseudo-random pattern, the same on every run.
std::uint8_t noise(int x, int y, int salt) {
  // Unsigned arithmetic wraps by definition, so the pattern does not depend on the platform.
  // Different salts give the channels of a pixel unrelated values.
  std::uint32_t v = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u ^
                    static_cast<std::uint32_t>(salt) * 83492791u;
  v ^= v >> 13;
  v *= 0x5bd1e995u;
  v ^= v >> 15;
  return static_cast<std::uint8_t>(v);
}

// ------------------------------------------------------------ running the tool

struct Outcome {
  // The tool's own exit code, or 128 plus the signal number if a signal ended it: 139 for signal
  // 11.
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Reads the raw bytes without newline conversion. A file that cannot be opened gives an empty
// string, not an error.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A temporary folder for one test, removed with all its contents at the end. The tool works in the
// subfolder "cwd", while its captured output lies beside that folder, so tree() lists only what
// the test and the tool put there.
class Workspace {
 public:
  Workspace() {
    // mkdtemp replaces the X characters in place, which is why the path is a modifiable string and
    // is stored in root_ only after the call.
    std::string pattern = (fs::temp_directory_path() / "iconmill-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    fs::create_directories(root_ / "cwd");
  }
  ~Workspace() {
    // The overload with an error code does not throw, and a destructor must not: an exception here
    // would end the whole test program.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path cwd() const { return root_ / "cwd"; }

  // Runs iconmill with the working directory cwd(); `file_size_limit` caps the
  // size of any file it writes (RLIMIT_FSIZE) to make a write fail.
  Outcome run(std::vector<std::string> args = {}, std::optional<rlim_t> file_size_limit = {}) const {
    const fs::path out = root_ / "stdout", err = root_ / "stderr";
    // The child sets itself up and becomes the tool; the parent waits for it and collects the
    // results. Each setup step that fails has its own exit code, 120 to 123, none of which the
    // tests expect from the tool.
    const pid_t pid = fork();
    if (pid == 0) {
      // Leaves with _exit so that the copied test program neither runs its exit handlers nor
      // flushes output buffered by the parent. Since the folder changes before execv, a relative
      // ICONMILL_BIN would be looked up inside cwd().
      if (chdir(cwd().c_str()) != 0) _exit(120);
      if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr)) _exit(121);
      if (file_size_limit) {
        signal(SIGXFSZ, SIG_IGN);  // stays ignored across exec: writes fail with EFBIG
        // Applied in the child, so the test program itself stays unlimited. The hard limit is
        // lowered too, which keeps an unprivileged tool from raising it again.
        rlimit limit{*file_size_limit, *file_size_limit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(122);
      }
      // execv wants modifiable strings and a null pointer at the end, with the program itself as
      // the first entry.
      std::vector<char*> argv;
      std::string program = ICONMILL_BIN;
      argv.push_back(program.data());
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(123);
    }
    int status = 0;
    // Returns once the tool has ended, so both captured files are complete when they are read.
    waitpid(pid, &status, 0);
    Outcome r;
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
  }

  // Every entry under cwd() with its size (directories as -1).
  std::set<std::pair<std::string, long>> tree() const {
    // Taken before and after a run to show that nothing was added, removed or resized. A change
    // that keeps the size is not noticed, so tests that care about content compare the bytes as
    // well.
    std::set<std::pair<std::string, long>> entries;
    for (const auto& e : fs::recursive_directory_iterator(cwd())) {
      entries.emplace(fs::relative(e.path(), cwd()).string(),
                      e.is_directory() ? -1L : static_cast<long>(e.file_size()));
    }
    return entries;
  }

 private:
  fs::path root_;
};

// ----------------------------------------------------------------- BMP reading

struct Bitmap {
  // The whole file as read, kept so that the header and the row padding can be checked byte by
  // byte.
  std::string bytes;
  int width = 0;
  int height = 0;
  std::vector<Rgb> pixels;  // top-down

  // No range check: x and y must lie inside the bitmap.
  Rgb at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Each byte is made unsigned first, because a plain char of 0x80 or more may be negative and would
// fill the upper bits. The bytes 3A 01 00 00 give 0x13A, which is 314.
std::uint32_t le32(const std::string& b, std::size_t at) {
  return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
         std::uint32_t(std::uint8_t(b[at + 2])) << 16 | std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}

// Decodes an uncompressed 24-bit bitmap with a 14-byte file header and a 40-byte info header.
// Throws if the file is missing, too short or not exactly as long as its width and height require.
Bitmap read_bmp(const fs::path& path) {
  Bitmap bmp;
  bmp.bytes = slurp(path);
  if (bmp.bytes.size() < 54) throw std::runtime_error("short bitmap " + path.string());
  bmp.width = static_cast<int>(le32(bmp.bytes, 18));
  bmp.height = static_cast<int>(le32(bmp.bytes, 22));
  // Rows are padded to a multiple of four bytes: 150 pixels take 450 bytes and are stored in 452,
  // while 164 pixels take 492 and need no padding.
  const std::size_t stride = (static_cast<std::size_t>(bmp.width) * 3 + 3) / 4 * 4;
  // Besides catching stray or lost bytes, this keeps the reads below within the data.
  if (bmp.bytes.size() != 54 + stride * bmp.height) throw std::runtime_error("bitmap size mismatch");
  bmp.pixels.resize(static_cast<std::size_t>(bmp.width) * bmp.height);
  for (int y = 0; y < bmp.height; ++y) {
    // The file stores the bottom row first, so row 0 of the picture is the last one in the file.
    const std::size_t row = 54 + stride * static_cast<std::size_t>(bmp.height - 1 - y);
    for (int x = 0; x < bmp.width; ++x) {
      const std::size_t p = row + static_cast<std::size_t>(x) * 3;
      // The bytes of a pixel are stored as blue, green, red.
      bmp.pixels[static_cast<std::size_t>(y) * bmp.width + x] =
          Rgb{std::uint8_t(bmp.bytes[p + 2]), std::uint8_t(bmp.bytes[p + 1]), std::uint8_t(bmp.bytes[p])};
    }
  }
  return bmp;
}

// Numbers are stored low byte first: AE 5B 02 00 is 0x00025BAE, or 154,542. The positive height
// marks the rows as running from bottom to top.
const std::array<std::uint8_t, 54> kSidePanelHeader = {
    'B', 'M', 0xAE, 0x5B, 0x02, 0x00, 0, 0, 0, 0, 54, 0, 0, 0,     // file 154,542, data at 54
    40, 0, 0, 0, 164, 0, 0, 0, 0x3A, 0x01, 0, 0,                  // info header, 164 x 314
    1, 0, 24, 0, 0, 0, 0, 0, 0x78, 0x5B, 0x02, 0x00,              // 1 plane, 24 bits, none, 154,488
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// The image size includes the padding: 57 rows of 452 bytes make 25,764, and the 54 header bytes
// bring the file to 25,818.
const std::array<std::uint8_t, 54> kHeaderHeader = {
    'B', 'M', 0xDA, 0x64, 0x00, 0x00, 0, 0, 0, 0, 54, 0, 0, 0,     // file 25,818
    40, 0, 0, 0, 150, 0, 0, 0, 57, 0, 0, 0,                       // 150 x 57
    1, 0, 24, 0, 0, 0, 0, 0, 0xA4, 0x64, 0x00, 0x00,              // image 25,764
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

struct Outputs {
  Bitmap side;
  Bitmap header;
};

// Reads both bitmaps and checks what holds for every icon: sizes, the exact
// 54 header bytes and the zero padding of the header's rows.
Outputs read_outputs(const fs::path& icons_dir) {
  // A missing or malformed bitmap makes read_bmp throw, which fails the test at once. The checks
  // that follow only record failures and let the caller carry on.
  Outputs o{read_bmp(icons_dir / "sidebar.bmp"), read_bmp(icons_dir / "header.bmp")};
  EXPECT_EQ(o.side.bytes.size(), 154542u);
  EXPECT_EQ(o.header.bytes.size(), 25818u);
  EXPECT_EQ(o.side.bytes.substr(0, 54), std::string(kSidePanelHeader.begin(), kSidePanelHeader.end()));
  EXPECT_EQ(o.header.bytes.substr(0, 54), std::string(kHeaderHeader.begin(), kHeaderHeader.end()));
  for (int row = 0; row < 57; ++row) {
    // The two padding bytes follow the 450 colour bytes of a row, so the first pair is at 504 and
    // 505. The side panel has no such bytes.
    const std::size_t pad = 54 + static_cast<std::size_t>(row) * 452 + 450;
    EXPECT_EQ(o.header.bytes[pad], 0);
    EXPECT_EQ(o.header.bytes[pad + 1], 0);
  }
  return o;
}

struct Rect {
  int x, y, w, h;
  // The right and bottom edges are outside: x 12 with width 140 covers the columns 12 to 151.
  bool contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

// Icons in the size cases have blue 0 everywhere and are opaque, so after any
// resampling blue stays exactly 0 inside the fitted rectangle; every other
// canvas pixel must be untouched white.
void expect_coverage(const Bitmap& bmp, Rect rect, const std::string& what) {
  int wrong = 0;
  for (int y = 0; y < bmp.height; ++y) {
    for (int x = 0; x < bmp.width; ++x) {
      const Rgb p = bmp.at(x, y);
      // White has blue 255, so blue alone tells a drawn pixel from an untouched one, even where
      // red and green happen to be high.
      const bool ok = rect.contains(x, y) ? p.b == 0 : p == kWhite;
      // The counter goes up for each wrong pixel, but only the first three are described, so a
      // shifted picture does not flood the output.
      if (!ok && ++wrong <= 3) ADD_FAILURE() << what << ": pixel (" << x << "," << y << ") is " << p;
    }
  }
  EXPECT_EQ(wrong, 0) << what;
}

// Icon pixel (x, y) must appear unchanged at (x0 + x, y0 + y).
void expect_copy(const Bitmap& bmp, int x0, int y0, int w, int h, const std::function<Rgba(int, int)>& icon,
                 const std::string& what) {
  // Alpha is not taken into account, so the function is meant for pixels that are opaque in the
  // icon. The area must lie within the bitmap.
  int wrong = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const Rgba s = icon(x, y);
      const Rgb want{s.r, s.g, s.b};
      if (bmp.at(x0 + x, y0 + y) != want && ++wrong <= 3) {
        ADD_FAILURE() << what << ": icon pixel (" << x << "," << y << ") drawn as " << bmp.at(x0 + x, y0 + y)
                      << ", want " << want;
      }
    }
  }
  EXPECT_EQ(wrong, 0) << what;
}

// ---------------------------------------------------------------------- tests

const char* const kCreatedHere = "Created icons/sidebar.bmp\nCreated icons/header.bmp\n";

struct SizeCase {
  int w, h;
  Rect side;             // fitted rectangle in the side panel
  // True where the icon already has the size it is fitted to, so that no resampling may alter a
  // pixel.
  bool side_is_copy;
  Rect header;           // fitted rectangle in the header
  bool header_is_copy;
};

TEST(Iconmill, FitsEachIconSizeIntoBothBoxes) {
  // The longer side is scaled to 140 or 40 and the other is rounded to the nearest pixel, with a
  // minimum of 1. An icon of 300 x 200 gives 140 x 93 (from 93.33) and 40 x 27 (from 26.67); 1 x
  // 1000 would give a width of 0.14 and gets 1. A smaller result stays at the top left corner of
  // its box and is not centred in it.
  const SizeCase cases[] = {
      {140, 140, {12, 87, 140, 140}, true, {102, 8, 40, 40}, false},
      {40, 40, {12, 87, 140, 140}, false, {102, 8, 40, 40}, true},
      {280, 140, {12, 87, 140, 70}, false, {102, 8, 40, 20}, false},
      {100, 140, {12, 87, 100, 140}, true, {102, 8, 29, 40}, false},
      {1, 1000, {12, 87, 1, 140}, false, {102, 8, 1, 40}, false},
      {1000, 1, {12, 87, 140, 1}, false, {102, 8, 40, 1}, false},
      {300, 200, {12, 87, 140, 93}, false, {102, 8, 40, 27}, false},
      {512, 512, {12, 87, 140, 140}, false, {102, 8, 40, 40}, false},
  };
  for (const SizeCase& c : cases) {
    const std::string name = std::to_string(c.w) + "x" + std::to_string(c.h);
    SCOPED_TRACE(name);
    Workspace ws;
    // Opaque, without an alpha channel, blue 0, red and green varying.
    const auto icon = [](int x, int y) { return Rgba{noise(x, y, 1), noise(x, y, 2), 0, 255}; };
    write_icon(ws.cwd() / "icons/icon.png", c.w, c.h, icon, /*with_alpha=*/false);

    const Outcome r = ws.run();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, kCreatedHere);
    EXPECT_EQ(r.err, "");
    const Outputs o = read_outputs(ws.cwd() / "icons");
    expect_coverage(o.side, c.side, name + " side panel");
    expect_coverage(o.header, c.header, name + " header");
    // Coverage proves position and size only; where the scale is 1 the colours can be compared
    // exactly as well.
    if (c.side_is_copy) expect_copy(o.side, 12, 87, c.w, c.h, icon, name + " side panel copy");
    if (c.header_is_copy) expect_copy(o.header, 102, 8, c.w, c.h, icon, name + " header copy");
  }
}

TEST(Iconmill, BlendsPartlyTransparentPixelsOverWhite) {
  Workspace ws;
  // A 140 x 140 icon lands unchanged in the side panel, so each pixel can be
  // checked against a value worked out by hand:
  //   alpha 128: c = c_s * 128/255 + 255 * 127/255, truncated.
  //   (200, 100, 30) -> 227.39, 177.20, 142.06 -> (227, 177, 142)
  const auto icon = [](int x, int y) -> Rgba {
    if (x == 70 && y == 30) return {200, 100, 30, 128};
    if (x < 20) return {10, 20, 30, 0};  // fully transparent: stays white
    return {noise(x, y, 3), noise(x, y, 4), noise(x, y, 5), 255};
  };
  write_icon(ws.cwd() / "icons/icon.png", 140, 140, icon);
  const Outcome r = ws.run();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const Outputs o = read_outputs(ws.cwd() / "icons");
  EXPECT_EQ(o.side.at(12 + 70, 87 + 30), (Rgb{227, 177, 142}));
  for (int y = 0; y < 140; ++y) {
    for (int x = 0; x < 20; ++x) ASSERT_EQ(o.side.at(12 + x, 87 + y), kWhite) << x << "," << y;
  }
  // Compares the icon's columns 20 to 69 and rows 0 to 29, a part that leaves out both the
  // transparent strip and the half-transparent pixel at (70, 30). The lambda adds 20 because
  // expect_copy counts from 0.
  expect_copy(o.side, 12 + 20, 87, 50, 30, [&](int x, int y) { return icon(x + 20, y); }, "opaque part");
}

// Every colour type and bit depth is read as 8-bit RGBA. Each icon is 40 x 40,
// so the header shows it unchanged and every decoded pixel can be compared.
struct DecodeCase {
  // Null for the palette cases, whose name is made from the bit depth when they run.
  const char* name;
  int colour_type;
  int bit_depth;
  bool interlaced;
  std::function<unsigned(int, int, int)> sample;
  std::function<Rgb(int, int)> expected;  // on the white canvas
  std::vector<png_color> palette = {};
  std::vector<png_byte> palette_alpha = {};
  std::optional<png_color_16> transparent = {};
};

// Scales 0..65535 to 0..255, rounding to the nearest value by adding half the divisor. For 0x12FF,
// which is 4863, the exact result is 18.92 and the function gives 19. The largest input stays well
// within 32 bits.
std::uint8_t reduce16(unsigned v) { return static_cast<std::uint8_t>((v * 255u * 2u + 65535u) / (2u * 65535u)); }

TEST(Iconmill, ReadsEveryColourTypeAndBitDepth) {
  const auto grey = [](std::uint8_t v) { return Rgb{v, v, v}; };
  std::vector<png_color> palette;
  for (int i = 0; i < 256; ++i) {
    // The casts keep the low eight bits. As the factors are odd, no two of the 256 entries share a
    // value in any channel, so a wrong index always shows.
    palette.push_back({png_byte(i * 37), png_byte(i * 91 + 7), png_byte(i * 53 + 11)});
  }
  const auto entry = [&palette](unsigned i) { return Rgb{palette[i].red, palette[i].green, palette[i].blue}; };
  const auto pal = [](int depth) { return [depth](int x, int y, int) { return unsigned((x * 3 + y * 5) % (1 << depth)); }; };
  // 16-bit samples whose low bytes make rounding and truncation differ.
  const auto s16 = [](int x, int y, int c) { return unsigned((x * 4099 + y * 1543 + c * 21011 + 0x00FF) % 65536); };

  // Low depths are stretched to the full range, by 255, 85 and 17 for 1, 2 and 4 bits. In the
  // 16-bit grey case with a transparent value, 0x1234 and 0x12FF share their high byte, so the
  // comparison has to use all 16 bits or the visible pixels would vanish too. The last field of
  // png_color_16 is the grey value; the second to fourth are red, green and blue.
  const DecodeCase cases[] = {
      {"grey 1", PNG_COLOR_TYPE_GRAY, 1, false, [](int x, int y, int) { return unsigned((x + y) & 1); },
       [&](int x, int y) { return grey((x + y) & 1 ? 255 : 0); }},
      {"grey 2", PNG_COLOR_TYPE_GRAY, 2, false, [](int x, int y, int) { return unsigned((x + 2 * y) % 4); },
       [&](int x, int y) { return grey(std::uint8_t((x + 2 * y) % 4 * 85)); }},
      {"grey 4", PNG_COLOR_TYPE_GRAY, 4, false, [](int x, int y, int) { return unsigned((3 * x + y) % 16); },
       [&](int x, int y) { return grey(std::uint8_t((3 * x + y) % 16 * 17)); }},
      {"grey 8", PNG_COLOR_TYPE_GRAY, 8, false, [](int x, int y, int) { return unsigned(noise(x, y, 6)); },
       [&](int x, int y) { return grey(noise(x, y, 6)); }},
      {"grey 16", PNG_COLOR_TYPE_GRAY, 16, false, s16,
       [&](int x, int y) { return grey(reduce16(s16(x, y, 0))); }},
      {"grey 8 with a transparent value", PNG_COLOR_TYPE_GRAY, 8, false,
       [](int x, int y, int) { return (x + y) % 3 ? 0x40u : 0x90u; },
       [&](int x, int y) { return (x + y) % 3 ? kWhite : grey(0x90); }, {}, {}, png_color_16{0, 0, 0, 0, 0x40}},
      {"grey 16 with a transparent value", PNG_COLOR_TYPE_GRAY, 16, false,
       [](int x, int y, int) { return (x + y) % 3 ? 0x1234u : 0x12FFu; },
       [&](int x, int y) { return (x + y) % 3 ? kWhite : grey(19); }, {}, {}, png_color_16{0, 0, 0, 0, 0x1234}},
      {"grey+alpha 8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false,
       [](int x, int y, int c) { return c == 0 ? unsigned(noise(x, y, 7)) : (x % 4 ? 255u : 0u); },
       [&](int x, int y) { return x % 4 ? grey(noise(x, y, 7)) : kWhite; }},
      {"grey+alpha 16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false,
       [&](int x, int y, int c) { return c == 0 ? s16(x, y, 0) : (y % 4 ? 65535u : 0u); },
       [&](int x, int y) { return y % 4 ? grey(reduce16(s16(x, y, 0))) : kWhite; }},
      {"rgb 8", PNG_COLOR_TYPE_RGB, 8, false, [](int x, int y, int c) { return unsigned(noise(x, y, 10 + c)); },
       [](int x, int y) { return Rgb{noise(x, y, 10), noise(x, y, 11), noise(x, y, 12)}; }},
      {"rgb 16", PNG_COLOR_TYPE_RGB, 16, false, s16,
       [&](int x, int y) { return Rgb{reduce16(s16(x, y, 0)), reduce16(s16(x, y, 1)), reduce16(s16(x, y, 2))}; }},
      {"rgb 8 with a transparent colour", PNG_COLOR_TYPE_RGB, 8, false,
       [](int x, int, int c) { return x < 10 ? unsigned(10 + c) : unsigned(100 + c); },
       [](int x, int) { return x < 10 ? kWhite : Rgb{100, 101, 102}; }, {}, {}, png_color_16{0, 10, 11, 12, 0}},
      {"rgba 8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false,
       [](int x, int y, int c) { return c == 3 ? ((x * y) % 5 ? 255u : 0u) : unsigned(noise(x, y, 20 + c)); },
       [](int x, int y) { return (x * y) % 5 ? Rgb{noise(x, y, 20), noise(x, y, 21), noise(x, y, 22)} : kWhite; }},
      {"rgba 16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false,
       [&](int x, int y, int c) { return c == 3 ? ((x + y) % 7 ? 65535u : 0u) : s16(x, y, c); },
       [&](int x, int y) {
         return (x + y) % 7 ? Rgb{reduce16(s16(x, y, 0)), reduce16(s16(x, y, 1)), reduce16(s16(x, y, 2))} : kWhite;
       }},
      {"rgba 8 interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 8, true,
       [](int x, int y, int c) { return c == 3 ? 255u : unsigned(noise(x, y, 30 + c)); },
       [](int x, int y) { return Rgb{noise(x, y, 30), noise(x, y, 31), noise(x, y, 32)}; }},
  };
  std::vector<DecodeCase> all(std::begin(cases), std::end(cases));
  // Each depth gets just the 2, 4, 16 or 256 entries it can address. The lambda copies the depth,
  // because it runs after this loop has ended.
  for (int depth : {1, 2, 4, 8}) {
    // Entry 0 is transparent, entry 1 opaque, the others have no tRNS entry.
    all.push_back({nullptr, PNG_COLOR_TYPE_PALETTE, depth, depth == 4, pal(depth),
                   [&, depth](int x, int y) {
                     // Must stay the same formula as in pal above, which chose the index written
                     // to the file.
                     const unsigned i = unsigned((x * 3 + y * 5) % (1 << depth));
                     return i == 0 ? kWhite : entry(i);
                   },
                   std::vector<png_color>(palette.begin(), palette.begin() + (1 << depth)), {0, 255}});
  }

  for (const DecodeCase& c : all) {
    const std::string name = c.name ? c.name : "palette " + std::to_string(c.bit_depth);
    SCOPED_TRACE(name);
    Workspace ws;
    PngSpec spec;
    spec.width = spec.height = 40;
    spec.colour_type = c.colour_type;
    spec.bit_depth = c.bit_depth;
    spec.interlaced = c.interlaced;
    spec.sample = c.sample;
    spec.palette = c.palette;
    spec.palette_alpha = c.palette_alpha;
    spec.transparent_colour = c.transparent;
    write_png(ws.cwd() / "icons/icon.png", spec);
    const Outcome r = ws.run();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Outputs o = read_outputs(ws.cwd() / "icons");
    // The expected colours are already blended with the canvas, so they are passed on as opaque.
    expect_copy(o.header, 102, 8, 40, 40, [&](int x, int y) {
      const Rgb e = c.expected(x, y);
      return Rgba{e.r, e.g, e.b, 255};
    }, name);
  }
}

TEST(Iconmill, SixteenBitGreyWithAlphaIsRoundedToEightBits) {
  Workspace ws;
  // Grey 0x12FF rounds to 19 (dropping the low byte would give 18); alpha
  // 0x8000 rounds to 128, so 19 over white at alpha 128 is
  // 19 * 128/255 + 127 = 136.54 -> 136.
  PngSpec spec;
  // At 140 x 140 the side panel shows the icon unchanged, and the two corners checked below fall
  // into the opaque and the half-transparent part.
  spec.width = spec.height = 140;
  spec.colour_type = PNG_COLOR_TYPE_GRAY_ALPHA;
  spec.bit_depth = 16;
  spec.sample = [](int x, int, int c) {
    if (c == 0) return 0x12FFu;
    return x < 70 ? 0xFFFFu : 0x8000u;
  };
  write_png(ws.cwd() / "icons/icon.png", spec);
  ASSERT_EQ(ws.run().exit_code, 0);
  const Outputs o = read_outputs(ws.cwd() / "icons");
  EXPECT_EQ(o.side.at(12, 87), (Rgb{19, 19, 19}));
  EXPECT_EQ(o.side.at(12 + 139, 87 + 139), (Rgb{136, 136, 136}));
}

TEST(Iconmill, PaletteWithPartialTransparency) {
  Workspace ws;
  PngSpec spec;
  spec.width = spec.height = 40;
  spec.colour_type = PNG_COLOR_TYPE_PALETTE;
  spec.bit_depth = 8;
  spec.palette = {{10, 20, 30}, {200, 100, 30}, {40, 50, 60}};
  spec.palette_alpha = {0, 128};  // entry 2 opaque
  // Columns 0, 1 and 2 show the three entries in turn: transparent, alpha 128 and, being past the
  // end of the alpha list, opaque. Entry 1 has the colour and alpha of the blending test, hence
  // the same result.
  spec.sample = [](int x, int, int) { return unsigned(x % 3); };
  write_png(ws.cwd() / "icons/icon.png", spec);
  ASSERT_EQ(ws.run().exit_code, 0);
  const Outputs o = read_outputs(ws.cwd() / "icons");
  EXPECT_EQ(o.header.at(102 + 0, 8), kWhite);
  EXPECT_EQ(o.header.at(102 + 1, 8), (Rgb{227, 177, 142}));
  EXPECT_EQ(o.header.at(102 + 2, 8), (Rgb{40, 50, 60}));
}

TEST(Iconmill, ResamplingKeepsTransparentColourOutOfTheEdges) {
  // An opaque red square on transparent black: wherever the icon's edge is
  // blended, the result may only be a mix of red and white, never darker.
  Workspace ws;
  write_icon(ws.cwd() / "icons/icon.png", 280, 280, [](int x, int y) {
    const bool inside = x >= 70 && x < 210 && y >= 70 && y < 210;
    return inside ? Rgba{255, 0, 0, 255} : Rgba{0, 0, 0, 0};
  });
  ASSERT_EQ(ws.run().exit_code, 0);
  const Outputs o = read_outputs(ws.cwd() / "icons");
  for (const Bitmap* bmp : {&o.side, &o.header}) {
    for (int y = 0; y < bmp->height; ++y) {
      for (int x = 0; x < bmp->width; ++x) {
        const Rgb p = bmp->at(x, y);
        // A mix of red and white keeps red at 255 and has equal green and blue. If transparent
        // black took part in the average with its colour, red would drop below 255 along the edge.
        ASSERT_TRUE(p.r == 255 && p.g == p.b) << "pixel (" << x << "," << y << ") is " << p;
      }
    }
  }
  // The side panel halves the icon, so its pixel 70 comes from about 141, inside the square, and
  // pixel 5 from about 11, outside it.
  EXPECT_EQ(o.side.at(12 + 70, 87 + 70), (Rgb{255, 0, 0}));
  EXPECT_EQ(o.side.at(12 + 5, 87 + 5), kWhite);
}

TEST(Iconmill, RingingIsClampedNotWrapped) {
  // Enlarging a hard black/white step makes Lanczos over- and undershoot; the
  // results must be clamped, so the dark side stays dark and the light side
  // light, along both the columns and the rows.
  for (bool vertical : {false, true}) {
    SCOPED_TRACE(vertical ? "step along the columns" : "step along the rows");
    Workspace ws;
    write_icon(ws.cwd() / "icons/icon.png", 40, 40, [vertical](int x, int y) {
      // Source pixel 20 is the first light one. Enlarged 3.5 times, from 40 to 140, the step falls
      // at 70.
      const std::uint8_t v = (vertical ? y : x) < 20 ? 0 : 255;
      return Rgba{v, v, v, 255};
    });
    ASSERT_EQ(ws.run().exit_code, 0);
    const Outputs o = read_outputs(ws.cwd() / "icons");
    for (int i = 0; i < 140; ++i) {
      for (int j = 0; j < 140; ++j) {
        const int along = i;  // position across the step, 0..139; the step is at 70
        // The index i runs across the step and j along it, so all 140 lines are checked and not
        // just one.
        const Rgb p = vertical ? o.side.at(12 + j, 87 + i) : o.side.at(12 + i, 87 + j);
        // The four positions 68 to 71 are the transition itself and may have any value. Outside
        // it, a wrapped undershoot would turn a value just below 0 into one near 255 and break
        // these limits.
        if (along <= 67) {
          ASSERT_LE(p.r, 64) << along;
        }
        if (along >= 72) {
          ASSERT_GE(p.r, 191) << along;
        }
        // Twenty output pixels are about 5.7 source pixels. Flat areas that far from the step must
        // keep their exact value, so the filter may not brighten or darken them.
        if (along < 50 || along >= 90) {  // beyond the kernel's reach
          ASSERT_EQ(p.r, along < 50 ? 0 : 255) << along;
        }
      }
    }
  }
}

TEST(Iconmill, SameIconGivesSameBytesAndSecondRunReplacesFiles) {
  Workspace ws;
  write_icon(ws.cwd() / "icons/icon.png", 300, 200,
             [](int x, int y) { return Rgba{noise(x, y, 40), noise(x, y, 41), noise(x, y, 42), noise(x, y, 43)}; });
  ASSERT_EQ(ws.run().exit_code, 0);
  // Alpha varies here too, so resampling and blending both take part in the comparison between the
  // runs.
  const std::string side = slurp(ws.cwd() / "icons/sidebar.bmp");
  const std::string header = slurp(ws.cwd() / "icons/header.bmp");
  // Spoil the first output: the second run must replace it whole.
  std::ofstream(ws.cwd() / "icons/sidebar.bmp", std::ios::binary | std::ios::trunc) << "old";
  const Outcome again = ws.run();
  ASSERT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.out, kCreatedHere);
  EXPECT_EQ(slurp(ws.cwd() / "icons/sidebar.bmp"), side);
  EXPECT_EQ(slurp(ws.cwd() / "icons/header.bmp"), header);
  EXPECT_EQ(ws.tree().size(), 4u);  // icons, icon.png and the two bitmaps: no stray files
}

TEST(Iconmill, PrefersTheWorkingDirectoryIconAndIgnoresArguments) {
  Workspace ws;
  const auto solid = [](Rgba c) { return [c](int, int) { return c; }; };
  write_icon(ws.cwd() / "icons/icon.png", 40, 40, solid({200, 0, 0, 255}));
  write_icon(ws.cwd() / "native/icons/icon.png", 40, 40, solid({0, 200, 0, 255}));
  // The argument names the other icon, and the green picture would show up below if the tool
  // followed it.
  const Outcome r = ws.run({"--native", "native/icons/icon.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, kCreatedHere);
  const Outputs o = read_outputs(ws.cwd() / "icons");
  EXPECT_EQ(o.header.at(102, 8), (Rgb{200, 0, 0}));
  EXPECT_EQ(o.side.at(12, 87), (Rgb{200, 0, 0}));
  EXPECT_FALSE(fs::exists(ws.cwd() / "native/icons/sidebar.bmp"));
  EXPECT_FALSE(fs::exists(ws.cwd() / "native/icons/header.bmp"));
}

TEST(Iconmill, FallsBackToTheNativeProjectDirectory) {
  Workspace ws;
  write_icon(ws.cwd() / "native/icons/icon.png", 40, 40, [](int, int) { return Rgba{0, 200, 0, 255}; });
  fs::create_directories(ws.cwd() / "icons");  // an icons folder without icon.png does not count
  const Outcome r = ws.run();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The printed paths carry the folder that was chosen, and the bitmaps go next to the icon that
  // was read.
  EXPECT_EQ(r.out, "Created native/icons/sidebar.bmp\nCreated native/icons/header.bmp\n");
  const Outputs o = read_outputs(ws.cwd() / "native/icons");
  EXPECT_EQ(o.header.at(102, 8), (Rgb{0, 200, 0}));
  EXPECT_TRUE(fs::is_empty(ws.cwd() / "icons"));
}

TEST(Iconmill, MissingIconPrintsOneLineAndWritesNothing) {
  Workspace ws;
  fs::create_directories(ws.cwd() / "icons");
  fs::create_directories(ws.cwd() / "native/icons");
  const auto before = ws.tree();
  const Outcome r = ws.run();
  // A missing icon is not treated as a failure: the exit code is 0 and the message goes to
  // standard output, unlike the unreadable icons in the next test.
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "Error: icons/icon.png not found at either icons/icon.png or native/icons/icon.png\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ws.tree(), before);
}

TEST(Iconmill, UnreadableIconFailsWith101AndWritesNothing) {
  struct Case {
    const char* name;
    // Puts something at the icon's path that exists but cannot be decoded.
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"text file", [](const fs::path& p) { std::ofstream(p) << "this is not a picture\n"; }},
      {"empty file", [](const fs::path& p) { std::ofstream{p}; }},
      {"truncated PNG",
       [](const fs::path& p) {
         write_icon(p, 64, 64, [](int x, int y) { return Rgba{noise(x, y, 50), noise(x, y, 51), 0, 255}; });
         // A valid file is written first and then cut to half its length, so the signature and
         // header are intact and reading fails only later.
         const std::string whole = slurp(p);
         std::ofstream(p, std::ios::binary | std::ios::trunc) << whole.substr(0, whole.size() / 2);
       }},
      {"folder", [](const fs::path& p) { fs::create_directories(p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace ws;
    fs::create_directories(ws.cwd() / "icons");
    c.make(ws.cwd() / "icons/icon.png");
    const auto before = ws.tree();
    const Outcome r = ws.run();
    EXPECT_EQ(r.exit_code, 101);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("failed to open icon.png: "), std::string::npos) << r.err;
    EXPECT_EQ(ws.tree(), before);
  }
}

TEST(Iconmill, FolderInTheWayOfTheSidePanelStopsBeforeTheHeader) {
  Workspace ws;
  write_icon(ws.cwd() / "icons/icon.png", 40, 40, [](int, int) { return Rgba{1, 2, 3, 255}; });
  fs::create_directories(ws.cwd() / "icons/sidebar.bmp");
  const auto before = ws.tree();
  const Outcome r = ws.run();
  EXPECT_EQ(r.exit_code, 101);
  // The side panel is saved first, and its "Created" line may appear only after the save has
  // succeeded.
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("failed to save sidebar.bmp: "), std::string::npos) << r.err;
  EXPECT_EQ(ws.tree(), before);  // no header, no half-written files left behind
}

TEST(Iconmill, FolderInTheWayOfTheHeaderKeepsTheSidePanel) {
  Workspace ws;
  write_icon(ws.cwd() / "icons/icon.png", 40, 40, [](int, int) { return Rgba{1, 2, 3, 255}; });
  fs::create_directories(ws.cwd() / "icons/header.bmp");
  const Outcome r = ws.run();
  // The failure of the second bitmap still decides the exit code, while the first one stays in
  // place and has already been announced.
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_EQ(r.out, "Created icons/sidebar.bmp\n");
  EXPECT_NE(r.err.find("failed to save header.bmp: "), std::string::npos) << r.err;
  EXPECT_EQ(read_bmp(ws.cwd() / "icons/sidebar.bmp").bytes.size(), 154542u);
  EXPECT_EQ(ws.tree().size(), 4u);  // icons, icon.png, sidebar.bmp, the header.bmp folder
}

TEST(Iconmill, FailedWriteLeavesThePreviousBitmapWhole) {
  // A file-size limit makes the write of the 154,542-byte side panel fail
  // part way, which works for root too (unlike a permission change).
  Workspace ws;
  write_icon(ws.cwd() / "icons/icon.png", 40, 40, [](int, int) { return Rgba{1, 2, 3, 255}; });
  std::ofstream(ws.cwd() / "icons/sidebar.bmp", std::ios::binary) << "previous side panel";
  const auto before = ws.tree();
  // The limit lies below the 154,542 bytes of the side panel, so the write starts normally and
  // fails before its end.
  const Outcome r = ws.run({}, rlim_t{100000});
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("failed to save sidebar.bmp: "), std::string::npos) << r.err;
  EXPECT_EQ(slurp(ws.cwd() / "icons/sidebar.bmp"), "previous side panel");
  // Equal listings also mean that no partly written file was left under another name.
  EXPECT_EQ(ws.tree(), before);
}

TEST(Iconmill, ReadOnlyIconsFolderFailsWith101) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  Workspace ws;
  write_icon(ws.cwd() / "icons/icon.png", 40, 40, [](int, int) { return Rgba{1, 2, 3, 255}; });
  // Reading and entering stay allowed, so the icon can still be opened and only the creation of
  // new files fails.
  fs::permissions(ws.cwd() / "icons", fs::perms::owner_read | fs::perms::owner_exec);
  const Outcome r = ws.run();
  // Restored before the checks, because the Workspace destructor could not empty a read-only
  // folder and would leave it behind without a message.
  fs::permissions(ws.cwd() / "icons", fs::perms::owner_all);
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_NE(r.err.find("failed to save sidebar.bmp: "), std::string::npos) << r.err;
}

TEST(Iconmill, CommittedBitmapsMatchTheApplicationIcon) {
  // icons/sidebar.bmp and icons/header.bmp are rendered by `make icons`;
  // they must be what the tool makes of icons/icon.png today.
  Workspace ws;
  const fs::path project = PROJECT_ICONS_DIR;
  fs::create_directories(ws.cwd() / "icons");
  // The tool works on a copy, so this test does not overwrite the project's own bitmaps.
  fs::copy_file(project / "icon.png", ws.cwd() / "icons/icon.png");
  ASSERT_EQ(ws.run().exit_code, 0);
  // Called for the checks it makes; the decoded pictures are not needed here.
  read_outputs(ws.cwd() / "icons");
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both files in full on a mismatch.
  EXPECT_TRUE(slurp(ws.cwd() / "icons/sidebar.bmp") == slurp(project / "sidebar.bmp")) << "run make icons";
  EXPECT_TRUE(slurp(ws.cwd() / "icons/header.bmp") == slurp(project / "header.bmp")) << "run make icons";
}

}  // namespace
