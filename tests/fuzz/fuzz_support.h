#pragma once

// Small helpers shared by the fuzz harnesses.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zelu::fuzz {

// Ends the run as a finding: libFuzzer keeps the input that got here.
[[noreturn]] inline void fail(std::string_view what) {
  std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

inline void check(bool condition, std::string_view what) {
  if (!condition) fail(what);
}

// True when `text` is one well-formed JSON value (what the page's JSON.parse takes).
inline bool is_json(std::string_view text) { return nlohmann::json::accept(text); }

// Splits `data` at the first occurrence of `separator`: the head and what
// follows it (the whole input and an empty rest when there is none).
inline std::pair<std::string_view, std::string_view> split_once(std::string_view data, char separator) {
  const std::size_t at = data.find(separator);
  if (at == std::string_view::npos) return {data, {}};
  return {data.substr(0, at), data.substr(at + 1)};
}

// A small deterministic generator, seeded from the input, for cut points.
class Cuts {
public:
  explicit Cuts(unsigned seed) : state_(seed * 2654435761u + 1) {}
  // The next piece length, from 1 to `max`.
  std::size_t next(std::size_t max) {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return 1 + state_ % max;
  }

private:
  unsigned state_;
};

}  // namespace zelu::fuzz
