// iconmill: renders the installer's side panel and header bitmaps from the
// application icon. Run it from the project directory (the one holding
// icons/icon.png) or from the directory above it, where the project is the
// sub-directory `native`. Arguments are ignored.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bin/iconmill/bitmap.h"
#include "bin/iconmill/files.h"
#include "bin/iconmill/png_decode.h"
#include "bin/iconmill/resample.h"

namespace iconmill {
namespace {

struct Layout {
  Size canvas;
  Size box;
  int x;
  int y;
  const char* file;  // under icons/
};

constexpr Layout kSidePanel{{164, 314}, {140, 140}, 12, 87, "sidebar.bmp"};
constexpr Layout kHeader{{150, 57}, {40, 40}, 102, 8, "header.bmp"};

[[noreturn]] void fail(const std::string& what, const std::string& cause) {
  std::fflush(stdout);
  std::fprintf(stderr, "iconmill: %s: %s\n", what.c_str(), cause.c_str());
  std::exit(101);
}

// The icon fitted into each layout's box. Each copy is made from the decoded
// icon itself; those that need resampling are made together in one sweep.
std::vector<RgbaImage> fit_into_boxes(const RgbaImage& icon, const std::vector<Layout>& layouts) {
  const Size own{icon.width, icon.height};
  std::vector<Size> sizes;
  std::vector<Size> to_resample;
  for (const Layout& layout : layouts) {
    sizes.push_back(fit_into_box(own, layout.box));
    if (!(sizes.back() == own)) to_resample.push_back(sizes.back());
  }
  std::vector<RgbaImage> resampled = resize_lanczos3(icon, to_resample);
  std::vector<RgbaImage> fitted;
  std::size_t next = 0;
  for (const Size& size : sizes) fitted.push_back(size == own ? icon : std::move(resampled[next++]));
  return fitted;
}

void render(const RgbaImage& fitted, const Layout& layout, const std::string& prefix) {
  Canvas canvas(layout.canvas.width, layout.canvas.height);
  draw_over(canvas, fitted, layout.x, layout.y);
  const std::string path = prefix + "icons/" + layout.file;
  std::string error;
  if (!replace_file(path, encode_bmp(canvas), error)) fail(std::string("failed to save ") + layout.file, error);
  std::printf("Created %s\n", path.c_str());
  std::fflush(stdout);
}

int run() {
  std::string icon_path = "icons/icon.png";
  std::string prefix;
  if (!path_exists(icon_path)) {
    icon_path = "native/icons/icon.png";
    prefix = "native/";
    if (!path_exists(icon_path)) {
      std::printf("Error: icons/icon.png not found at either icons/icon.png or native/icons/icon.png\n");
      return 0;
    }
  }

  std::vector<std::uint8_t> file;
  std::string error;
  if (!read_whole_file(icon_path, file, error)) fail("failed to open icon.png", error);
  RgbaImage decoded;
  if (!decode_png(file, decoded, error)) fail("failed to open icon.png", error);
  file = {};

  // The side panel is written first; the header only once that has worked.
  const std::vector<Layout> layouts = {kSidePanel, kHeader};
  const std::vector<RgbaImage> fitted = fit_into_boxes(decoded, layouts);
  for (std::size_t i = 0; i < layouts.size(); ++i) render(fitted[i], layouts[i], prefix);
  return 0;
}

}  // namespace
}  // namespace iconmill

int main() { return iconmill::run(); }
