/*
 * Builds the two ends of a call: the message made from the page's JSON text, and the answers and
 * error texts that go back. Reading never fails outright; trouble with the arguments is recorded
 * as a flag on the message, so the responder stays with it and the call can still be answered.
 */
#include "lib/invoke.h"

#include "core/json_reader.h"
#include "lib/answer_json.h"
#include "platform/web_shell.h"

namespace zelu {

Answer resolved_answer(std::string json) { return Answer{true, std::move(json), {}}; }

// The text is kept twice: as a quoted, escaped JSON string for the page, and plain in error_text,
// which bounded_answer measures.
Answer rejected_answer(std::string_view message) {
  return Answer{false, compact_json(nlohmann::json(std::string(message))), std::string(message)};
}

Answer bounded_answer(std::string_view command, Answer answer) {
  // A size equal to the limit still passes. The shift by 20 below turns bytes into MiB.
  const std::size_t size = answer.ok ? answer.json.size() : answer.error_text.size();
  if (size <= platform::kMaxReplyBytes) return answer;
  return rejected_answer("the answer of " + std::string(command) + " is too large for the page: " +
                         std::to_string(size) + " bytes, more than the " +
                         std::to_string(platform::kMaxReplyBytes >> 20) + " MiB limit");
}

InvokeMessage make_invoke_message(std::string command, std::string_view args_json, Responder responder) {
  InvokeMessage m;
  m.command = std::move(command);
  m.responder = std::move(responder);
  // Empty or blank text leaves args as the empty object it starts as, with neither flag set.
  if (args_json.find_first_not_of(" \t\r\n") == std::string_view::npos) return m;  // no arguments
  // Read with the strict reader's nesting limit: deeper values would only
  // recurse further in every writer and reader after this one.
  auto parsed = jsonio::parse_value(args_json);
  // The two failures are told apart only by how the reader's error text begins. If that wording
  // changes, arguments nested too deep would be reported as a byte payload.
  if (parsed) {
    m.args = std::move(parsed).value();
  } else if (parsed.error().starts_with("recursion limit exceeded")) {
    m.too_deep = true;
  } else {
    m.byte_payload = true;
  }
  return m;
}

std::string command_not_found_text(std::string_view command) {
  return "command " + std::string(command) + " not found";
}

std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view cause) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
         std::string(cause);
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string byte_payload_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " expected a value for key " + std::string(key) +
         " but the call carried a raw byte payload";
}

std::string state_not_managed_text(std::string_view command) {
  return "command " + std::string(command) + " needs the notes database, which is not open";
}

std::string too_deep_text(std::string_view command) {
  return "command " + std::string(command) + " refused: its arguments are nested deeper than " +
         std::to_string(jsonio::kMaxNesting) + " levels";
}

}  // namespace zelu
