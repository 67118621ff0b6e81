/*
 * Checks the JSON arguments of a call and converts them to C++ types. find_argument locates a
 * value by name, and the read functions return either the converted value or an error text that
 * describes what was found and what was expected. The text readers move strings out of the
 * message, so such an argument can be read only once.
 */
#include "lib/command_args.h"

#include <limits>

#include "core/json_reader.h"

namespace zelu {
namespace {

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  return jsonio::invalid_type(jsonio::describe_value(value), expected);
}

template <class Int>
Result<Int> read_integer(const nlohmann::json& value, std::string_view name) {
  // This branch must come first, since is_number_integer is also true for unsigned values, and one
  // above the int64 range would turn negative in the signed branch.
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    // Comparing at 64 bits before the cast refuses 4294967296 for a u32, which would otherwise
    // wrap to 0.
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return static_cast<Int>(n);
    return Result<Int>::err(jsonio::invalid_value(jsonio::describe_value(value), name));
  }
  if (value.is_number_integer()) {
    auto n = value.get<std::int64_t>();
    // For a u32 the lower bound is 0, so -1 ends as an invalid value, not as a wrong type.
    if (n >= static_cast<std::int64_t>(std::numeric_limits<Int>::min()) &&
        n <= static_cast<std::int64_t>(std::numeric_limits<Int>::max()))
      return static_cast<Int>(n);
    return Result<Int>::err(jsonio::invalid_value(jsonio::describe_value(value), name));
  }
  // Floating-point numbers land here too: 1.0 is refused although it is whole.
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

std::string describe_json_value(const nlohmann::json& value) { return jsonio::describe_value(value); }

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
    // The error describes the offending item, not the list. Items before it have already been
    // moved out, so the array is partly emptied on failure.
    if (!item.is_string()) return Out::err(invalid_type(item, "a string"));
    out.push_back(std::move(item.get_ref<std::string&>()));
  }
  return out;
}

nlohmann::json* find_argument(InvokeMessage& call, std::string_view key) {
  if (!call.args.is_object()) return nullptr;
  auto it = call.args.find(key);
  // An argument given as JSON null is still found; a null pointer means the key is absent or the
  // arguments are no object. The result points into call.args and lives no longer than that entry.
  return it == call.args.end() ? nullptr : &*it;
}

}  // namespace zelu
