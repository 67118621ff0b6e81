#pragma once

// Argument kinds of the save assistant's records, read with their owner's
// rules (object or array form, other keys ignored).

#include <optional>
#include <vector>

#include "commands/save_intent/save_intent_records.h"
#include "lib/command_builder.h"

namespace zelu {

template <>
struct ArgTraits<ArgKind::SaveHistoryList> {
  using type = std::vector<notebook::SaveHistoryMessage>;
  static Result<type> read(InvokeMessage& call, std::string_view key) {
    return read_required_arg<type>(call, key,
                                   [](nlohmann::json& v) { return notebook::decode_save_history_list(v); });
  }
};

template <>
struct ArgTraits<ArgKind::OptionalSaveHints> {
  using type = std::optional<notebook::SaveHints>;
  static Result<type> read(InvokeMessage& call, std::string_view key) {
    return read_optional_arg<notebook::SaveHints>(call, key,
                                                  [](nlohmann::json& v) { return notebook::decode_save_hints(v); });
  }
};

}  // namespace zelu
