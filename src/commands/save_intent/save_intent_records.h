/*
 * Plain value structs for the save decision, each paired with a Describe specialisation that maps
 * JSON keys to member pointers. The jsonio templates work from those tables, so the structs hold
 * no parsing code. The specialisations follow the structs because they take member addresses, and
 * they must be visible before jsonio is first instantiated for these types.
 */
#pragma once

// The save assistant's records: the chat turns and hints it is given and the
// decision it answers with.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_reader.h"
#include "core/result.h"

namespace zelu::notebook {

struct SaveHistoryMessage {
  std::string role;
  std::string content;
};

struct SaveHints {
  std::vector<std::string> mentioned_names;
  bool wants_verbatim = false;
  std::optional<std::string> last_saved_note_title;
};

// Only action is a plain string; the rest are optional, so an absent value stays distinct from an
// empty one. The type does not tie action to the fields that go with it, so code reading a result
// has to test each optional before use.
struct SaveIntentResult {
  std::string action;
  std::optional<std::string> title;
  std::optional<std::string> subject;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> content;
  std::optional<std::string> scope;
  std::optional<std::string> question;
  std::optional<std::vector<std::string>> options;

  // Compares member by member, so absent tags and an empty tag list count as different.
  friend bool operator==(const SaveIntentResult&, const SaveIntentResult&) = default;
};

// From the parsed argument values of the command bridge.
Result<SaveHistoryMessage> decode_save_history_message(const nlohmann::json& value);
Result<std::vector<SaveHistoryMessage>> decode_save_history_list(const nlohmann::json& value);
Result<SaveHints> decode_save_hints(const nlohmann::json& value);

// From the prepared reply text of a model.
Result<SaveIntentResult> decode_save_intent_result(std::string_view text);

// One compact object, all eight keys in field order, absent ones null.
std::string encode_save_intent_result(const SaveIntentResult& result);

}  // namespace zelu::notebook

namespace zelu::jsonio {
template <> struct Describe<notebook::SaveHistoryMessage> {
  static constexpr const char* name = "SaveHistoryMessage";
  static constexpr auto fields = std::tuple{field("role", &notebook::SaveHistoryMessage::role),
                                            field("content", &notebook::SaveHistoryMessage::content)};
};
template <> struct Describe<notebook::SaveHints> {
  static constexpr const char* name = "SaveHints";
  static constexpr auto fields =
      std::tuple{field("mentioned_names", &notebook::SaveHints::mentioned_names),
                 field("wants_verbatim", &notebook::SaveHints::wants_verbatim),
                 field("last_saved_note_title", &notebook::SaveHints::last_saved_note_title)};
};
// Keep the entries in the struct's order, since the encoder promises its keys in field order. The
// quoted strings are the JSON keys, so renaming a member changes only its pointer here.
template <> struct Describe<notebook::SaveIntentResult> {
  static constexpr const char* name = "SaveIntentResult";
  static constexpr auto fields = std::tuple{
      field("action", &notebook::SaveIntentResult::action), field("title", &notebook::SaveIntentResult::title),
      field("subject", &notebook::SaveIntentResult::subject), field("tags", &notebook::SaveIntentResult::tags),
      field("content", &notebook::SaveIntentResult::content), field("scope", &notebook::SaveIntentResult::scope),
      field("question", &notebook::SaveIntentResult::question),
      field("options", &notebook::SaveIntentResult::options)};
};
}  // namespace zelu::jsonio
