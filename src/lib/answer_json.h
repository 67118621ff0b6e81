#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "lib/invoke.h"

namespace zelu {

// A value that its owner already wrote as compact JSON.
struct RawJson {
  std::string text;
};

// Compact JSON; text that is not valid UTF-8 gets U+FFFD in its place.
std::string compact_json(const nlohmann::json& value);
std::string compact_json(const nlohmann::ordered_json& value);

inline std::string to_answer_json(Unit) { return "null"; }
inline std::string to_answer_json(bool value) { return value ? "true" : "false"; }
inline std::string to_answer_json(const std::string& value) { return compact_json(nlohmann::json(value)); }
inline std::string to_answer_json(const RawJson& value) { return value.text; }
inline std::string to_answer_json(const nlohmann::json& value) { return compact_json(value); }
inline std::string to_answer_json(const nlohmann::ordered_json& value) { return compact_json(value); }
inline std::string to_answer_json(std::int64_t value) { return std::to_string(value); }

template <class T>
std::string to_answer_json(const std::optional<T>& value) {
  return value ? to_answer_json(*value) : std::string("null");
}

template <class T>
std::string to_answer_json(const std::vector<T>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    out += to_answer_json(values[i]);
  }
  out += ']';
  return out;
}

template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<Result<T>> : std::true_type {};

// A command's outcome (a Result, or a plain value for commands that never
// fail) as the call's answer.
template <class T>
Answer to_answer(T&& outcome) {
  using Plain = std::remove_cvref_t<T>;
  if constexpr (is_result<Plain>::value) {
    if (!outcome) return rejected_answer(outcome.error());
    return resolved_answer(to_answer_json(outcome.value()));
  } else {
    return resolved_answer(to_answer_json(outcome));
  }
}

}  // namespace zelu
