#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "lib/invoke.h"

namespace zelu {

// The JSON kinds a command argument can have. Values are never converted from
// another JSON type: 300.0 is no u32, "true" is no boolean.
enum class ArgKind {
  Text,          // any string
  OptionalText,  // any string; absent or null: none
  Boolean,
  I32,           // a JSON integer within i32
  U32,           // a JSON integer within u32
  OptionalU32,
  JsonValue,     // anything, null included; absent is rejected
  TextList,      // an array of strings
  // Records and enumerations of other parts, read by their owners' readers.
  Note,
  Provider,             // "claude", "gemini" or "openrouter"
  OptionalHistoryList,  // array of HistoryMessage; absent or null: none
  SaveHistoryList,      // array of SaveHistoryMessage
  OptionalSaveHints,    // SaveHints; absent or null: none
};

std::string_view arg_kind_name(ArgKind kind);

// Reading one JSON value as a kind; the error is the cause that the
// invalid-argument text carries ("invalid type: floating point `300.0`,
// expected u32").
Result<std::string> read_text_value(nlohmann::json& value);
Result<bool> read_bool_value(const nlohmann::json& value);
Result<std::int32_t> read_i32_value(const nlohmann::json& value);
Result<std::uint32_t> read_u32_value(const nlohmann::json& value);
Result<std::vector<std::string>> read_text_list_value(nlohmann::json& value);

// How a value is described in an error, the serde way: "null",
// "boolean `true`", "integer `-1`", "floating point `300.0`",
// "string \"abc\"", "sequence", "map".
std::string describe_json_value(const nlohmann::json& value);

// Looks an argument up by its exact key. Strings are moved out of the call's
// argument object, which is not read again afterwards.
// Returns null for an absent key (or a call without an argument object).
nlohmann::json* find_argument(InvokeMessage& call, std::string_view key);

// The general argument pipeline: byte payload, absent, null, then `read` on
// the JSON value; every fault comes back as the full invalid-argument text
// naming the key and the command.
template <class T, class Read>
Result<T> read_required_arg(InvokeMessage& call, std::string_view key, Read read) {
  if (call.byte_payload)
    return Result<T>::err(invalid_argument_text(call.command, key, byte_payload_text(call.command, key)));
  nlohmann::json* value = find_argument(call, key);
  if (!value)
    return Result<T>::err(invalid_argument_text(call.command, key, missing_key_text(call.command, key)));
  Result<T> read_value = read(*value);
  if (!read_value) return Result<T>::err(invalid_argument_text(call.command, key, read_value.error()));
  return read_value;
}

template <class T, class Read>
Result<std::optional<T>> read_optional_arg(InvokeMessage& call, std::string_view key, Read read) {
  using Out = Result<std::optional<T>>;
  if (call.byte_payload)
    return Out::err(invalid_argument_text(call.command, key, byte_payload_text(call.command, key)));
  nlohmann::json* value = find_argument(call, key);
  if (!value || value->is_null()) return Out(std::optional<T>());
  Result<T> read_value = read(*value);
  if (!read_value) return Out::err(invalid_argument_text(call.command, key, read_value.error()));
  return Out(std::optional<T>(std::move(read_value).value()));
}

}  // namespace zelu
