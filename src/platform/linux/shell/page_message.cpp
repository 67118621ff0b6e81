/*
 * Turns the untyped JSON of the bridge into a checked PageMessage on the way in, and a page's
 * event payload into size-checked text on the way out. Failures come back as text for the page.
 */
#include "platform/linux/shell/page_message.h"

#include "core/json_reader.h"
#include "platform/web_shell.h"

namespace zelu::platform::linux_shell {

std::variant<PageMessage, std::string> read_page_message(const char* text) {
  const std::string malformed = "malformed message";
  if (!text) return malformed;
  // The message object wraps the arguments: one level more than they may use.
  auto parsed = jsonio::parse_value(text, jsonio::kMaxNesting + 1);
  if (!parsed) {
    // The depth error is recognised by the start of the reader's message; reworded there, it would
    // be reported as plain "malformed message".
    if (parsed.error().starts_with("recursion limit exceeded")) {
      return "call refused: its arguments are nested deeper than " + std::to_string(jsonio::kMaxNesting) +
             " levels";
    }
    return malformed;
  }
  nlohmann::json& message = parsed.value();
  if (!message.is_object()) return malformed;
  auto kind = message.find("kind");
  if (kind == message.end() || !kind->is_string()) return malformed;
  PageMessage out;
  out.invoke = *kind == "invoke";
  if (!out.invoke && *kind != "op") return malformed;
  // The kind picks the key that holds the name: "cmd" for "invoke", "op" for "op".
  auto name = message.find(out.invoke ? "cmd" : "op");
  if (name == message.end() || !name->is_string()) return malformed;
  out.name = name->get<std::string>();
  // Absent arguments leave the default empty object, so `args` is an object for every later
  // lookup.
  if (auto args = message.find("args"); args != message.end()) {
    if (!args->is_object()) return malformed;
    out.args = std::move(*args);
  }
  return out;
}

Result<std::string> emitted_payload(std::string_view event, const nlohmann::json& args) {
  auto it = args.find("payload");
  // Invalid UTF-8 is replaced, where the default handler would throw.
  std::string payload = it == args.end() ? "null" : it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (payload.size() > kMaxReplyBytes) {
    return Result<std::string>::err("the event " + std::string(event) + " is too large for the pages: " +
                                    std::to_string(payload.size()) + " bytes, more than the " +
                                    std::to_string(kMaxReplyBytes >> 20) + " MiB limit");
  }
  return payload;
}

}  // namespace zelu::platform::linux_shell
