#pragma once

#include <vector>

#include "bin/iconmill/image.h"

namespace iconmill {

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

// The size an icon of `icon` gets inside `box`: scaled by
// min(box.w / w, box.h / h), each side rounded half away from zero and at
// least 1, so the aspect ratio is kept and one side fills the box.
Size fit_into_box(Size icon, Size box);

// Lanczos3 resampling, separable: first along the columns to the new height,
// then along the rows to the new width. When shrinking, the kernel is
// stretched by the scale factor so it covers every source pixel; near the
// edges the window is cut and the weights of each output sample are
// normalised to sum 1. Resampling works on premultiplied colour in single
// precision so that the colour of transparent pixels never bleeds into
// visible ones. Results are clamped to 0..255 and rounded to the nearest
// integer.
//
// Several sizes are made from the same image in one sweep over its rows;
// each result is the same as if it had been made on its own.
std::vector<RgbaImage> resize_lanczos3(const RgbaImage& image, const std::vector<Size>& sizes);

}  // namespace iconmill
