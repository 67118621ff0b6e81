#include "lib/command_args.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace zelu {
namespace {

// The shortest text that reads back as `d`, without an exponent, with ".0"
// added to whole numbers ("300.0", "0.1", "-0.0").
std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[512];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string text(buf, res.ptr);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char hex[16];
          std::snprintf(hex, sizeof hex, "\\u{%x}", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

template <class Int>
Result<Int> read_integer(const nlohmann::json& value, std::string_view name) {
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return static_cast<Int>(n);
    return Result<Int>::err("invalid value: integer `" + std::to_string(n) + "`, expected " +
                            std::string(name));
  }
  if (value.is_number_integer()) {
    auto n = value.get<std::int64_t>();
    if (n >= static_cast<std::int64_t>(std::numeric_limits<Int>::min()) &&
        n <= static_cast<std::int64_t>(std::numeric_limits<Int>::max()))
      return static_cast<Int>(n);
    return Result<Int>::err("invalid value: integer `" + std::to_string(n) + "`, expected " +
                            std::string(name));
  }
  return Result<Int>::err(invalid_type(value, name));
}

}  // namespace

std::string_view arg_kind_name(ArgKind kind) {
  switch (kind) {
    case ArgKind::Text: return "text";
    case ArgKind::OptionalText: return "optional text";
    case ArgKind::Boolean: return "boolean";
    case ArgKind::I32: return "i32";
    case ArgKind::U32: return "u32";
    case ArgKind::OptionalU32: return "optional u32";
    case ArgKind::JsonValue: return "JSON value";
    case ArgKind::TextList: return "list of texts";
    case ArgKind::Note: return "Note";
    case ArgKind::Provider: return "Provider";
    case ArgKind::OptionalHistoryList: return "optional list of HistoryMessage";
    case ArgKind::SaveHistoryList: return "list of SaveHistoryMessage";
    case ArgKind::OptionalSaveHints: return "optional SaveHints";
  }
  return "?";
}

std::string describe_json_value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case nlohmann::json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
    case nlohmann::json::value_t::string: return "string " + quoted(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    case nlohmann::json::value_t::binary: return "byte array";
    case nlohmann::json::value_t::discarded: return "nothing";
  }
  return "value";
}

Result<std::string> read_text_value(nlohmann::json& value) {
  if (!value.is_string()) return Result<std::string>::err(invalid_type(value, "a string"));
  return std::move(value.get_ref<std::string&>());
}

Result<bool> read_bool_value(const nlohmann::json& value) {
  if (!value.is_boolean()) return Result<bool>::err(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

Result<std::int32_t> read_i32_value(const nlohmann::json& value) {
  return read_integer<std::int32_t>(value, "i32");
}

Result<std::uint32_t> read_u32_value(const nlohmann::json& value) {
  return read_integer<std::uint32_t>(value, "u32");
}

Result<std::vector<std::string>> read_text_list_value(nlohmann::json& value) {
  using Out = Result<std::vector<std::string>>;
  if (!value.is_array()) return Out::err(invalid_type(value, "a sequence"));
  std::vector<std::string> out;
  out.reserve(value.size());
  for (nlohmann::json& item : value) {
    if (!item.is_string()) return Out::err(invalid_type(item, "a string"));
    out.push_back(std::move(item.get_ref<std::string&>()));
  }
  return out;
}

nlohmann::json* find_argument(InvokeMessage& call, std::string_view key) {
  if (!call.args.is_object()) return nullptr;
  auto it = call.args.find(key);
  return it == call.args.end() ? nullptr : &*it;
}

}  // namespace zelu
