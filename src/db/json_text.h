#pragma once

// Compact JSON text for the store's command results, written directly (field
// order as declared, standard string escaping). `encode_json` overloads give
// the answer text of every store command's value type.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace zelu {

void append_json_string(std::string& out, std::string_view text);
void append_json_string(std::string& out, const std::optional<std::string>& text);  // null when absent
void append_json_int(std::string& out, std::int64_t value);

// Field writers for one object: append_json_field(out, first, "name", value).
template <class V>
void append_json_field(std::string& out, bool& first, std::string_view name, const V& value) {
  out += first ? '{' : ',';
  first = false;
  out += '"';
  out += name;
  out += "\":";
  if constexpr (std::is_same_v<V, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_integral_v<V>) {
    append_json_int(out, static_cast<std::int64_t>(value));
  } else {
    append_json_string(out, value);
  }
}

std::string encode_json(Unit);                                  // null
std::string encode_json(const std::string& text);               // a JSON string
std::string encode_json(const std::optional<std::string>& text);  // string or null
std::string encode_json(const std::vector<std::string>& texts);
std::string encode_json(const nlohmann::ordered_json& value);

}  // namespace zelu
