// What a web view waits for per request (lookup + Brotli decompression), and
// the start-up cost of building the application context on its own thread.
#include <benchmark/benchmark.h>

#include <string>

#include "config/assets.h"
#include "config/context.h"

using namespace zelu::config;

namespace {

// Finds an asset whose name has a changing part between a known start and end, taking the first
// match in table order. Without a match it returns the page, so the benchmark still runs but then
// measures the page instead.
std::string first_key(std::string_view prefix, std::string_view suffix) {
  const AssetTable& t = embedded_assets();
  for (std::size_t i = 0; i < t.count; ++i) {
    if (t.entries[i].path.starts_with(prefix) && t.entries[i].path.ends_with(suffix)) return std::string(t.entries[i].path);
  }
  return "/index.html";
}

// The path has to be one that lookup_asset answers, because the result is dereferenced directly.
// It is resolved before the loop, so the search in first_key is not timed.
void serve(benchmark::State& state, const std::string& path) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto asset = lookup_asset(path);
    bytes = asset->bytes.size();
    benchmark::DoNotOptimize(asset);
  }
  // The same path gives the same size each time, so the last size times the iterations is the
  // total.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["file_bytes"] = static_cast<double>(bytes);
}

void BM_Page(benchmark::State& s) { serve(s, "/"); }
void BM_UnknownPathFallsBackToPage(benchmark::State& s) { serve(s, "/assets/missing-00000000.js"); }
void BM_Script(benchmark::State& s) { serve(s, first_key("/assets/index-", ".js")); }
void BM_Stylesheet(benchmark::State& s) { serve(s, first_key("/assets/index-", ".css")); }
void BM_MathFontWoff2(benchmark::State& s) { serve(s, first_key("/assets/KaTeX_Main-Regular-", ".woff2")); }
void BM_AppIconPng(benchmark::State& s) { serve(s, "/Zelu_icon_new.png"); }

// One iteration unpacks the whole table, so the time is for all files together and not per file.
// The sizes are summed before the timed loop and reported beside it.
void BM_AllEntries(benchmark::State& state) {
  const AssetTable& t = embedded_assets();
  double stored = 0, original = 0;
  for (std::size_t i = 0; i < t.count; ++i) {
    stored += static_cast<double>(t.entries[i].stored_size);
    original += static_cast<double>(t.entries[i].original_size);
  }
  for (auto _ : state) {
    for (std::size_t i = 0; i < t.count; ++i) benchmark::DoNotOptimize(decompress_asset(t.entries[i]));
  }
  state.counters["entries"] = static_cast<double>(t.count);
  state.counters["stored_bytes"] = stored;
  state.counters["file_bytes"] = original;
}

void BM_ContextOnEightMiBThread(benchmark::State& state) {
  // The result is a temporary that dies within the iteration, so its destruction is timed along
  // with the build.
  for (auto _ : state) benchmark::DoNotOptimize(build_app_context(embedded_assets()));
}

}  // namespace

BENCHMARK(BM_Page);
BENCHMARK(BM_UnknownPathFallsBackToPage);
BENCHMARK(BM_Script);
BENCHMARK(BM_Stylesheet);
BENCHMARK(BM_MathFontWoff2);
BENCHMARK(BM_AppIconPng);
BENCHMARK(BM_AllEntries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContextOnEightMiBThread)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
