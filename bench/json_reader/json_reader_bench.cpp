// Strict record reading: straight from text through the SAX reader, against
// building nlohmann's tree first and reading the record from it.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "core/json_reader.h"

namespace {

struct Block {
  std::string type;
  std::optional<std::string> text;
};
struct Err {
  std::string message;
};
// Both members are optional, and make_reply writes no error, so the benchmarks also cover a
// described member that does not appear in the text.
struct Reply {
  std::optional<std::vector<Block>> content;
  std::optional<Err> error;
};

}  // namespace

namespace zelu::jsonio {
// The specialisations must stand in zelu::jsonio and come before the first from_text or from_value
// that uses these types, or the compiler would already have settled on the general template.
template <> struct Describe<Block> {
  static constexpr const char* name = "ClaudeContentBlock";
  // Each entry ties a JSON key to a member pointer. The key string does the matching, so renaming
  // a C++ member does not change which JSON is read.
  static constexpr auto fields = std::tuple{field("type", &Block::type), field("text", &Block::text)};
};
template <> struct Describe<Err> {
  static constexpr const char* name = "ClaudeError";
  static constexpr auto fields = std::tuple{field("message", &Err::message)};
};
template <> struct Describe<Reply> {
  static constexpr const char* name = "ClaudeResponse";
  static constexpr auto fields = std::tuple{field("content", &Reply::content), field("error", &Reply::error)};
};
}  // namespace zelu::jsonio

namespace {

// A reply of about `kb` KiB: one long answer block plus members the record skips.
std::string make_reply(int kb) {
  // Nested values under a key that Reply does not describe, so the reader has to step over them.
  // They add roughly 2 KB whatever kb is, which outweighs the text at kb = 1.
  nlohmann::json skipped = nlohmann::json::array();
  for (int i = 0; i < 50; ++i) skipped.push_back({{"id", i}, {"score", i * 0.5}, {"tags", {"a", "b", "c"}}});
  std::string text;
  while (text.size() < static_cast<std::size_t>(kb) * 1024) text += "Mitosis has four phases: \\(x^2\\) \u00e9. ";
  nlohmann::json reply = {{"id", "msg_01"},
                          {"type", "message"},
                          {"content", {{{"type", "text"}, {"text", text}}}},
                          {"usage", {{"input_tokens", 10}, {"output_tokens", 20}}},
                          {"metadata", skipped}};
  // dump writes the keys in sorted order, so content comes before metadata. It also doubles the
  // backslashes of the text, so reading the text back means undoing escapes rather than copying
  // bytes.
  return reply.dump();
}

void BM_FromText(benchmark::State& state) {
  const std::string body = make_reply(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto r = zelu::jsonio::from_text<Reply>(body);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

// Parsing and reading are both inside the loop, and the tree is freed in each round as well. The
// bytes counted are those of the text, as in BM_FromText, so the two speeds can be compared
// directly.
void BM_TreeThenValue(benchmark::State& state) {
  const std::string body = make_reply(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto tree = nlohmann::json::parse(body);
    auto r = zelu::jsonio::from_value<Reply>(tree);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

BENCHMARK(BM_FromText)->Arg(1)->Arg(64)->Arg(1024);
BENCHMARK(BM_TreeThenValue)->Arg(1)->Arg(64)->Arg(1024);

}  // namespace

BENCHMARK_MAIN();
