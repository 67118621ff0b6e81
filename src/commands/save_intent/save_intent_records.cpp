/*
 * Binds the jsonio templates to the save assistant's record types. The argument decoders take JSON
 * that is already parsed, while the model's reply is decoded straight from text; decoding reports
 * failure through Result, encoding returns a plain string.
 */
#include "commands/save_intent/save_intent_records.h"

namespace zelu::notebook {

Result<SaveHistoryMessage> decode_save_history_message(const nlohmann::json& value) {
  return jsonio::from_value<SaveHistoryMessage>(value);
}

Result<std::vector<SaveHistoryMessage>> decode_save_history_list(const nlohmann::json& value) {
  return jsonio::from_value<std::vector<SaveHistoryMessage>>(value);
}

Result<SaveHints> decode_save_hints(const nlohmann::json& value) { return jsonio::from_value<SaveHints>(value); }

Result<SaveIntentResult> decode_save_intent_result(std::string_view text) {
  return jsonio::from_text<SaveIntentResult>(text);
}

std::string encode_save_intent_result(const SaveIntentResult& result) { return jsonio::to_text(result); }

}  // namespace zelu::notebook
