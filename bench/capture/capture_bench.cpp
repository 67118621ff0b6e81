// capture_region of the whole first screen.
//   capture_bench --once        writes the base64 PNG to standard output
//   capture_bench --repeat N    times N in-process calls and prints the
//                               median of the whole call and of its stages
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands/screenshot/capture_region.h"
#include "commands/screenshot/png_encode.h"

using namespace std::chrono;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double ms_since(steady_clock::time_point t) {
  return duration<double, std::milli>(steady_clock::now() - t).count();
}

// CPU time of the whole process (every thread), in ms: unlike the wall
// time, barely moved by other programs competing for the cores.
double cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  auto screens = zelu::make_screen_capture();
  auto list = screens->screens();
  if (!list || list.value().empty()) {
    std::fprintf(stderr, "no screen: %s\n", list ? "" : list.error().c_str());
    return 1;
  }
  const zelu::ScreenRect s = list.value().front();
  if (argc > 1 && std::strcmp(argv[1], "--once") == 0) {
    auto text = zelu::capture_region(0, 0, s.width, s.height, zelu::OverlayOrigin{s.x, s.y});
    if (!text) {
      std::fprintf(stderr, "%s\n", text.error().c_str());
      return 1;
    }
    std::fwrite(text.value().data(), 1, text.value().size(), stdout);
    std::fputc('\n', stdout);
    return 0;
  }
  const int repeat = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
  std::vector<double> whole, whole_cpu, grab, png, b64;
  std::size_t png_bytes = 0, text_bytes = 0;
  for (int i = 0; i < repeat; ++i) {
    auto t = steady_clock::now();
    const double c0 = cpu_ms();
    auto text = zelu::capture_region(0, 0, s.width, s.height, zelu::OverlayOrigin{s.x, s.y});
    whole.push_back(ms_since(t));
    whole_cpu.push_back(cpu_ms() - c0);
    if (!text) {
      std::fprintf(stderr, "%s\n", text.error().c_str());
      return 1;
    }
    text_bytes = text.value().size();

    t = steady_clock::now();
    auto image = screens->capture(s, 0, 0, s.width, s.height);
    grab.push_back(ms_since(t));
    t = steady_clock::now();
    auto file = zelu::encode_png(image.value());
    png.push_back(ms_since(t));
    png_bytes = file.value().size();
    t = steady_clock::now();
    auto b = zelu::base64_encode_parallel(file.value());
    b64.push_back(ms_since(t));
  }
  std::printf("in-process %ux%u: capture_region median %.1f ms (grab %.1f, png %.1f, base64 %.1f; "
              "CPU time of all threads %.1f ms); png %zu bytes, text %zu bytes\n",
              s.width, s.height, median(whole), median(grab), median(png), median(b64), median(whole_cpu),
              png_bytes, text_bytes);
  return 0;
}
