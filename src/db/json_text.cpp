/*
 * Writes strings, integers and lists as compact JSON text. The appenders add to a string the
 * caller owns, and the string overloads of encode_json wrap them to return a new one.
 */
#include "db/json_text.h"

#include "core/json_text.h"

#include <charconv>

namespace zelu {

void append_json_string(std::string& out, std::string_view text) {
  // Invalid UTF-8 (never stored by this program) is written as U+FFFD so the
  // answer is always valid JSON.
  write_json_string(out, text);
}

void append_json_string(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    append_json_string(out, std::string_view(*text));
  } else {
    out += "null";
  }
}

void append_json_int(std::string& out, std::int64_t value) {
  // The longest value, -9223372036854775808, has 20 characters, so 24 suffice and to_chars cannot
  // fail. It writes no terminator; res.ptr marks the end.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

std::string encode_json(Unit) { return "null"; }

std::string encode_json(const std::string& text) {
  std::string out;
  append_json_string(out, std::string_view(text));
  return out;
}

std::string encode_json(const std::optional<std::string>& text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

std::string encode_json(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ',';
    append_json_string(out, std::string_view(texts[i]));
  }
  out += ']';
  return out;
}

std::string encode_json(const nlohmann::ordered_json& value) {
  // Indent -1 keeps everything on one line, false leaves non-ASCII characters unescaped, and
  // replace writes U+FFFD for invalid UTF-8 where dump would otherwise throw.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace zelu
