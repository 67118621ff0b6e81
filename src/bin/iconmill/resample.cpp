#include "bin/iconmill/resample.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

namespace iconmill {
namespace {

constexpr double kSupport = 3.0;

double sinc(double t) {
  if (t == 0.0) return 1.0;
  const double a = std::numbers::pi * t;
  return std::sin(a) / a;
}

double lanczos3(double x) {
  if (std::abs(x) >= kSupport) return 0.0;
  return sinc(x) * sinc(x / kSupport);
}

// The taps of one output sample along one axis.
struct Taps {
  int first = 0;
  std::vector<float> weights;
};

// For every output position along an axis of `from` samples resampled to
// `to` samples: the first source index and the normalised weights.
std::vector<Taps> make_taps(int from, int to) {
  const double ratio = static_cast<double>(from) / static_cast<double>(to);
  const double stretch = std::max(ratio, 1.0);
  const double reach = kSupport * stretch;
  std::vector<Taps> all(static_cast<std::size_t>(to));
  std::vector<double> raw;
  for (int out = 0; out < to; ++out) {
    const double centre = (out + 0.5) * ratio;  // in source pixel units, edges at integers
    const int left = std::clamp(static_cast<int>(std::floor(centre - reach)), 0, from - 1);
    const int right = std::clamp(static_cast<int>(std::ceil(centre + reach)), left + 1, from);
    raw.clear();
    double sum = 0.0;
    for (int i = left; i < right; ++i) {
      const double w = lanczos3((i + 0.5 - centre) / stretch);
      raw.push_back(w);
      sum += w;
    }
    Taps& taps = all[static_cast<std::size_t>(out)];
    taps.first = left;
    taps.weights.resize(raw.size());
    if (sum == 0.0) {
      // Cannot happen for Lanczos3 with these windows; keep the nearest sample anyway.
      std::fill(taps.weights.begin(), taps.weights.end(), 0.0f);
      const int nearest = std::clamp(static_cast<int>(centre), left, right - 1);
      taps.weights[static_cast<std::size_t>(nearest - left)] = 1.0f;
    } else {
      for (std::size_t k = 0; k < raw.size(); ++k) taps.weights[k] = static_cast<float>(raw[k] / sum);
    }
  }
  return all;
}

// acc += weight * src, element by element. On x86-64 built both for AVX2 and
// for the baseline; separate multiplies and adds (no fused multiply-add) give the same
// bits on both, so the output does not depend on the machine.
#if defined(__x86_64__)
__attribute__((target_clones("avx2", "default")))
#endif
void accumulate(float* __restrict acc, const float* __restrict src, float weight, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) acc[i] += weight * src[i];
}

std::uint8_t to_byte(float v) {
  if (!(v > 0.0f)) return 0;  // also catches NaN
  if (v >= 255.0f) return 255;
  return static_cast<std::uint8_t>(std::lround(v));
}

}  // namespace

Size fit_into_box(Size icon, Size box) {
  if (icon == box) return icon;
  const double r = std::min(static_cast<double>(box.width) / icon.width, static_cast<double>(box.height) / icon.height);
  const auto side = [r](int length) {
    const long rounded = std::lround(length * r);  // halves away from zero
    return static_cast<int>(std::max(rounded, 1L));
  };
  return Size{side(icon.width), side(icon.height)};
}

namespace {

// One source row as premultiplied floats on the 0..255 scale.
void premultiply_row(const std::uint8_t* src, float* dst, int width) {
  for (int x = 0; x < width; ++x, src += 4, dst += 4) {
    const float a = src[3];
    const float k = a / 255.0f;
    dst[0] = src[0] * k;
    dst[1] = src[1] * k;
    dst[2] = src[2] * k;
    dst[3] = a;
  }
}

void store_pixel(const float* sum, std::uint8_t* dst) {
  const std::uint8_t alpha = to_byte(sum[3]);
  if (alpha == 0) {
    dst[0] = dst[1] = dst[2] = dst[3] = 0;
    return;
  }
  const float unpremultiply = 255.0f / sum[3];
  dst[0] = to_byte(sum[0] * unpremultiply);
  dst[1] = to_byte(sum[1] * unpremultiply);
  dst[2] = to_byte(sum[2] * unpremultiply);
  dst[3] = alpha;
}

// One target size being made: the taps of both passes and, for the column
// pass, the intermediate image of the new height (kept in float, unclamped).
struct Job {
  Size to;
  std::vector<Taps> column_taps;  // empty when the height stays
  std::vector<Taps> row_taps;     // empty when the width stays
  std::vector<float> columns;     // to.height rows of the source width
  int first_open = 0;             // first output row whose window is not yet past
};

// The row pass of one intermediate row into one output row.
void resample_row(const float* tall, const std::vector<Taps>& taps, int width, std::uint8_t* dst) {
  for (int x = 0; x < width; ++x, dst += 4) {
    float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    if (taps.empty()) {
      const float* p = tall + static_cast<std::size_t>(x) * 4;
      for (int c = 0; c < 4; ++c) sum[c] = p[c];
    } else {
      const Taps& t = taps[static_cast<std::size_t>(x)];
      const float* p = tall + static_cast<std::size_t>(t.first) * 4;
      for (std::size_t k = 0; k < t.weights.size(); ++k, p += 4) {
        const float weight = t.weights[k];
        for (int c = 0; c < 4; ++c) sum[c] += weight * p[c];
      }
    }
    store_pixel(sum, dst);
  }
}

}  // namespace

std::vector<RgbaImage> resize_lanczos3(const RgbaImage& image, const std::vector<Size>& sizes) {
  const int w = image.width;
  const int h = image.height;
  const std::size_t row_floats = static_cast<std::size_t>(w) * 4;

  std::vector<RgbaImage> out;
  std::vector<Job> jobs(sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    Job& job = jobs[i];
    job.to = sizes[i];
    out.emplace_back(job.to.width, job.to.height);
    if (job.to.width != w) job.row_taps = make_taps(w, job.to.width);
    if (job.to.height != h) {
      job.column_taps = make_taps(h, job.to.height);
      job.columns.assign(row_floats * static_cast<std::size_t>(job.to.height), 0.0f);
    }
  }

  // One sweep over the source rows: each row is converted once and added,
  // with its weight, into every output row of every size whose window holds
  // it. Each output row thus sums its taps in source order, exactly as a
  // separate column pass per size would.
  std::vector<float> row(row_floats);
  for (int r = 0; r < h; ++r) {
    premultiply_row(image.at(0, r), row.data(), w);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      Job& job = jobs[i];
      if (job.column_taps.empty()) {  // same height: the row pass can run at once
        resample_row(row.data(), job.row_taps, job.to.width,
                     out[i].pixels.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(job.to.width) * 4);
        continue;
      }
      const auto past = [&](int y) {
        const Taps& t = job.column_taps[static_cast<std::size_t>(y)];
        return t.first + static_cast<int>(t.weights.size()) <= r;
      };
      while (job.first_open < job.to.height && past(job.first_open)) ++job.first_open;
      for (int y = job.first_open; y < job.to.height; ++y) {
        const Taps& t = job.column_taps[static_cast<std::size_t>(y)];
        if (t.first > r) break;
        const std::size_t k = static_cast<std::size_t>(r - t.first);
        if (k < t.weights.size()) {
          accumulate(job.columns.data() + row_floats * static_cast<std::size_t>(y), row.data(), t.weights[k], row_floats);
        }
      }
    }
  }

  // Then the rows, to the new width; clamped and rounded.
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const Job& job = jobs[i];
    if (job.column_taps.empty()) continue;
    for (int y = 0; y < job.to.height; ++y) {
      resample_row(job.columns.data() + row_floats * static_cast<std::size_t>(y), job.row_taps, job.to.width,
                   out[i].pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(job.to.width) * 4);
    }
  }
  return out;
}

}  // namespace iconmill
