/*
 * Turns JSON argument values into the provider and chat history types, passing failures back as
 * error results.
 */
#include "lib/record_args.h"

namespace zelu {

Result<Provider> read_provider_value(const nlohmann::json& value) {
  // Used only for the error text; provider_from_text decides what is accepted, so the two must be
  // kept in step.
  static const std::vector<std::string_view> names = {"claude", "gemini", "openrouter"};
  if (!value.is_string())
    return Result<Provider>::err(jsonio::invalid_type(jsonio::describe_value(value), "a string"));
  const std::string& text = value.get_ref<const std::string&>();
  if (std::optional<Provider> p = provider_from_text(text)) return *p;
  return Result<Provider>::err(jsonio::unknown_variant(text, names));
}

Result<std::vector<HistoryMessage>> read_history_value(nlohmann::json& value) {
  using Out = Result<std::vector<HistoryMessage>>;
  // The whole list is decoded first, so an error returns no partial history.
  Result<std::vector<HistoryMessageArg>> turns = jsonio::from_value<std::vector<HistoryMessageArg>>(value);
  if (!turns) return Out::err(turns.error());
  std::vector<HistoryMessage> out;
  out.reserve(turns.value().size());
  for (HistoryMessageArg& t : turns.value())
    out.push_back(HistoryMessage{std::move(t.role), std::move(t.content), std::move(t.screenshot)});
  return out;
}

}  // namespace zelu
