#pragma once

// Argument kinds whose values are records or enumerations of other parts.

#include "commands/ask_ai/message_building.h"
#include "commands/ask_ai/provider_requests.h"
#include "core/json_reader.h"
#include "db/note.h"
#include "lib/command_builder.h"

namespace zelu {

// The history turn as the bridge reads it: object or three-element array.
struct HistoryMessageArg {
  std::string role;
  std::string content;
  std::optional<std::string> screenshot;
};

}  // namespace zelu

namespace zelu::jsonio {
template <>
struct Describe<HistoryMessageArg> {
  static constexpr const char* name = "HistoryMessage";
  static constexpr auto fields = std::tuple{field("role", &HistoryMessageArg::role),
                                            field("content", &HistoryMessageArg::content),
                                            field("screenshot", &HistoryMessageArg::screenshot)};
};
}  // namespace zelu::jsonio

namespace zelu {

// A record read from a JSON value with its owner's rules.
template <class T>
Result<T> read_record_value(nlohmann::json& value) {
  return jsonio::from_value<T>(value);
}

Result<Provider> read_provider_value(const nlohmann::json& value);
Result<std::vector<HistoryMessage>> read_history_value(nlohmann::json& value);

template <>
struct ArgTraits<ArgKind::Note> {
  using type = Note;
  static Result<type> read(InvokeMessage& call, std::string_view key) {
    return read_required_arg<type>(call, key, [](const nlohmann::json& v) { return decode_note(v); });
  }
};

template <>
struct ArgTraits<ArgKind::Provider> {
  using type = Provider;
  static Result<type> read(InvokeMessage& call, std::string_view key) {
    return read_required_arg<type>(call, key, read_provider_value);
  }
};

template <>
struct ArgTraits<ArgKind::OptionalHistoryList> {
  using type = std::optional<std::vector<HistoryMessage>>;
  static Result<type> read(InvokeMessage& call, std::string_view key) {
    return read_optional_arg<std::vector<HistoryMessage>>(call, key, read_history_value);
  }
};

}  // namespace zelu
