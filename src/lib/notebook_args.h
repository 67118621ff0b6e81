#pragma once

// Argument kinds of the save assistant's records, read with their owner's
// rules (object or array form, other keys ignored).

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/ask_ai/provider_requests.h"
#include "commands/notebook_call/notebook_call.h"
#include "commands/notebook_call/notes_rows.h"
#include "commands/save_intent/save_intent_records.h"
#include "db/notebook_db.h"
#include "db/settings.h"
#include "lib/app_state.h"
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

namespace notebook_rows {

// The notebook commands take the database lock around their statements only.
inline notebook::WithNotesDb notes_access(NotebookDb& db) {
  return [&db](const std::function<void(sqlite3*)>& work) {
    NotebookDb::Guard guard = db.lock();
    work(guard.connection());
  };
}

// The stored Gemini model, read when a command asks for it.
inline std::function<std::string()> gemini_model_reader(AppState& state) {
  return [&state]() -> std::string {
    if (!state.settings) return kDefaultGeminiModel;
    auto model = get_gemini_model(*state.settings);
    return model ? model.value() : std::string(kDefaultGeminiModel);
  };
}

inline notebook::Service to_service(Provider provider) {
  switch (provider) {
    case Provider::claude: return notebook::Service::claude;
    case Provider::gemini: return notebook::Service::gemini;
    case Provider::openrouter: return notebook::Service::openrouter;
  }
  return notebook::Service::claude;
}

}  // namespace notebook_rows

}  // namespace zelu
