// The pull reader of the AI services' replies (ask_ai/provider_responses):
// every reader on any text; the stream readers that reuse a record's storage
// from line to line must read exactly what a fresh read gives; and on
// well-formed JSON the pull reader and the general strict reader
// (core/json_reader) given the same records must agree.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/ask_ai/provider_responses.h"
#include "core/json_reader.h"
#include "fuzz_support.h"

// The same records described for the general reader.
namespace zelu::jsonio {
#define ZELU_FUZZ_RECORD(T, ...)                               \
  template <>                                                  \
  struct Describe<T> {                                         \
    static constexpr const char* name = #T;                    \
    static constexpr auto fields = std::tuple{__VA_ARGS__};    \
  };
ZELU_FUZZ_RECORD(ClaudeError, field("message", &ClaudeError::message))
ZELU_FUZZ_RECORD(ClaudeStreamDelta, field("type", &ClaudeStreamDelta::type), field("text", &ClaudeStreamDelta::text))
ZELU_FUZZ_RECORD(ClaudeStreamEvent, field("type", &ClaudeStreamEvent::type), field("delta", &ClaudeStreamEvent::delta),
                 field("error", &ClaudeStreamEvent::error))
ZELU_FUZZ_RECORD(ORError, field("message", &ORError::message))
ZELU_FUZZ_RECORD(ORStreamDelta, field("content", &ORStreamDelta::content))
ZELU_FUZZ_RECORD(ORStreamChoice, field("delta", &ORStreamChoice::delta))
ZELU_FUZZ_RECORD(ORStreamEvent, field("choices", &ORStreamEvent::choices), field("error", &ORStreamEvent::error))
ZELU_FUZZ_RECORD(GeminiErrorWrapper, field("message", &GeminiErrorWrapper::message))
ZELU_FUZZ_RECORD(GeminiPartResponse, field("text", &GeminiPartResponse::text))
ZELU_FUZZ_RECORD(GeminiCandidateContent, field("parts", &GeminiCandidateContent::parts))
ZELU_FUZZ_RECORD(GeminiCandidate, field("content", &GeminiCandidate::content))
ZELU_FUZZ_RECORD(GeminiResponse, field("candidates", &GeminiResponse::candidates),
                 field("error", &GeminiResponse::error))
#undef ZELU_FUZZ_RECORD
}  // namespace zelu::jsonio

namespace zelu {
namespace {

// The records have no comparison of their own.
bool same(const ClaudeError& a, const ClaudeError& b) { return a.message == b.message; }
bool same(const GeminiErrorWrapper& a, const GeminiErrorWrapper& b) { return a.message == b.message; }
bool same(const ORError& a, const ORError& b) { return a.message == b.message; }
bool same(const ClaudeStreamDelta& a, const ClaudeStreamDelta& b) { return a.type == b.type && a.text == b.text; }
bool same(const GeminiPartResponse& a, const GeminiPartResponse& b) { return a.text == b.text; }
bool same(const ORStreamDelta& a, const ORStreamDelta& b) { return a.content == b.content; }

bool same(const GeminiCandidateContent& a, const GeminiCandidateContent& b);
bool same(const GeminiCandidate& a, const GeminiCandidate& b);
bool same(const ORStreamChoice& a, const ORStreamChoice& b);
template <class T>
bool same(const std::vector<T>& a, const std::vector<T>& b);

template <class T>
bool same(const std::optional<T>& a, const std::optional<T>& b) {
  return a.has_value() == b.has_value() && (!a || same(*a, *b));
}
template <class T>
bool same(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!same(a[i], b[i])) return false;
  return true;
}

bool same(const GeminiCandidateContent& a, const GeminiCandidateContent& b) { return same(a.parts, b.parts); }
bool same(const GeminiCandidate& a, const GeminiCandidate& b) { return same(a.content, b.content); }
bool same(const GeminiResponse& a, const GeminiResponse& b) {
  return same(a.candidates, b.candidates) && same(a.error, b.error);
}
bool same(const ClaudeStreamEvent& a, const ClaudeStreamEvent& b) {
  return a.type == b.type && same(a.delta, b.delta) && same(a.error, b.error);
}
bool same(const ORStreamChoice& a, const ORStreamChoice& b) { return same(a.delta, b.delta); }
bool same(const ORStreamEvent& a, const ORStreamEvent& b) {
  return same(a.choices, b.choices) && same(a.error, b.error);
}

// Reads `before` into a record, then `text` into the same record, and
// compares with a fresh read of `text`.
template <class T, class Fresh, class Into>
void check_reuse(std::string_view before, std::string_view text, Fresh fresh, Into into) {
  T reused;
  into(before, reused);
  const bool ok = into(text, reused);
  const std::optional<T> expected = fresh(text);
  fuzz::check(ok == expected.has_value(), "a reused record reads differently from a fresh one");
  if (ok) fuzz::check(same(reused, *expected), "a reused record keeps values of the line before");
}

// Deepest nesting of containers outside strings.
std::size_t nesting(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

// Both readers on well-formed JSON (the two count their depth limit a little
// differently, so nesting stays well below it).
template <class T, class Fresh>
void check_agreement(std::string_view text, Fresh fresh) {
  const std::optional<T> pulled = fresh(text);
  auto general = jsonio::from_text<T>(text);
  fuzz::check(pulled.has_value() == general.ok(), "the pull reader and the general reader disagree");
  if (pulled) fuzz::check(same(*pulled, general.value()), "the pull reader and the general reader read different records");
}

}  // namespace
}  // namespace zelu

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelu;
  if (size < 1) return 0;
  // The first byte tells how much of the rest is the line read before.
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t split = std::min<std::size_t>(data[0], rest.size());
  const std::string_view before = rest.substr(0, split), text = rest.substr(split);

  (void)read_claude_response(text);
  (void)read_gemini_response(text);
  (void)read_or_response(text);
  check_reuse<ClaudeStreamEvent>(before, text, read_claude_stream_event, read_claude_stream_event_into);
  check_reuse<ORStreamEvent>(before, text, read_or_stream_event, read_or_stream_event_into);
  check_reuse<GeminiResponse>(before, text, read_gemini_response, read_gemini_response_into);

  // (accept() stops at a NUL byte; both readers must still refuse what follows it.)
  if (nlohmann::json::accept(text) && nesting(text) <= 100) {
    check_agreement<ClaudeStreamEvent>(text, read_claude_stream_event);
    check_agreement<ORStreamEvent>(text, read_or_stream_event);
    check_agreement<GeminiResponse>(text, read_gemini_response);
  }
  return 0;
}
