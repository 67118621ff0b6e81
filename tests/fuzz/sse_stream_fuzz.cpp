// The answer stream parser: a provider's streamed body, fed whole and fed in
// pieces cut anywhere, must give the same events, text and error, and every
// event payload must be JSON the page can read.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/ask_ai/answer_stream.h"
#include "fuzz_support.h"

namespace {

using namespace zelu;

struct Recorder final : EventSink {
  void emit(std::string_view event, std::string payload) override {
    fuzz::check(fuzz::is_json(payload), "event payload is not JSON");
    events.push_back(std::string(event) + ' ' + payload);
  }
  std::vector<std::string> events;
};

struct Outcome {
  std::vector<std::string> events;
  std::string full_text;
  std::string error;
  bool failed = false;
};

Outcome run(Provider provider, std::string_view body, unsigned cut_seed, bool whole) {
  Recorder sink;
  AnswerStreamParser parser(provider, "s1", sink);
  Outcome out;
  fuzz::Cuts cuts(cut_seed);
  std::size_t at = 0;
  do {
    const std::size_t n = whole ? body.size() : std::min(body.size() - at, cuts.next(24));
    if (!parser.feed(body.substr(at, n))) {
      out.failed = true;
      break;
    }
    at += n;
  } while (at < body.size());
  out.events = std::move(sink.events);
  out.full_text = parser.full_text();
  out.error = parser.error_message();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const auto provider = static_cast<Provider>(data[0] % 3);
  const unsigned cut_seed = data[1];
  const std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);

  const Outcome whole = run(provider, body, cut_seed, true);
  const Outcome pieces = run(provider, body, cut_seed, false);
  fuzz::check(whole.failed == pieces.failed, "failure depends on the cuts");
  fuzz::check(whole.error == pieces.error, "error text depends on the cuts");
  fuzz::check(whole.full_text == pieces.full_text, "answer text depends on the cuts");
  fuzz::check(whole.events == pieces.events, "events depend on the cuts");
  fuzz::check(whole.failed == !whole.error.empty(), "a failure without an error text");

  // The page builds the answer from the chunks: they add up to the full text.
  std::string from_chunks;
  for (const std::string& event : whole.events) {
    constexpr std::string_view chunk = "ai-stream-chunk ";
    if (!event.starts_with(chunk)) continue;
    auto payload = nlohmann::json::parse(event.substr(chunk.size()));
    fuzz::check(payload.at("stream_id") == "s1", "a chunk of another stream");
    from_chunks += payload.at("text").get<std::string>();
  }
  fuzz::check(from_chunks == whole.full_text, "the chunks do not add up to the full text");
  return 0;
}
