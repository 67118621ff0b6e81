// UTF-8 handling of the core: the stream decoder gives the same text however
// its input is cut, and that text is the lossy decoding of the whole; text
// cuts, trimming and JSON string writing keep text valid.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json_text.h"
#include "core/text.h"
#include "core/utf8_stream.h"
#include "fuzz_support.h"

namespace {

using namespace zelu;

bool valid_utf8(std::string_view s) { return utf8_valid_prefix(s) == s.size(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const unsigned seed = data[0];
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::string whole;
  append_utf8_lossy(whole, input);
  fuzz::check(valid_utf8(whole), "lossy decoding left invalid UTF-8");
  if (valid_utf8(input)) fuzz::check(whole == input, "lossy decoding changed valid text");

  Utf8StreamDecoder decoder;
  std::string streamed;
  fuzz::Cuts cuts(seed);
  for (std::size_t at = 0; at < input.size();) {
    const std::size_t n = std::min(input.size() - at, cuts.next(6));
    decoder.decode(input.substr(at, n), streamed);
    at += n;
  }
  decoder.finish(streamed);
  fuzz::check(decoder.idle(), "decoder holds bytes after finish");
  fuzz::check(streamed == whole, "stream decoding depends on the cuts");

  // Cuts and trimming on valid text.
  const std::size_t length = utf8_length(whole);
  const std::size_t max_chars = seed % 16;
  const std::string_view prefix = utf8_prefix(whole, max_chars);
  fuzz::check(std::string_view(whole).substr(0, prefix.size()) == prefix, "utf8_prefix is no prefix");
  fuzz::check(valid_utf8(prefix), "utf8_prefix split a character");
  fuzz::check(utf8_length(prefix) == std::min(max_chars, length), "utf8_prefix length");

  const std::string_view trimmed = trim_white_space(whole);
  fuzz::check(trimmed.data() >= whole.data() && trimmed.data() + trimmed.size() <= whole.data() + whole.size(),
              "trimmed text lies outside the text");
  fuzz::check(valid_utf8(trimmed), "trimming split a character");
  fuzz::check(is_blank(whole) == trimmed.empty(), "is_blank disagrees with trimming");

  // JSON strings: what is written reads back as the (lossy) text.
  std::string quoted;
  write_json_string(quoted, input);
  auto value = nlohmann::json::parse(quoted, nullptr, false);
  fuzz::check(value.is_string(), "write_json_string wrote no JSON string");
  fuzz::check(value.get_ref<const std::string&>() == whole, "write_json_string changed the text");
  std::string quoted_utf8;
  write_json_string_utf8(quoted_utf8, whole);
  fuzz::check(quoted_utf8 == quoted, "the two JSON string writers differ on valid text");
  return 0;
}
