#pragma once

#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace zelu::platform::linux_shell {

// One message of the page bridge, read from the JSON text WebKit hands over:
// {"kind":"invoke","cmd":name,"args":{...}} or {"kind":"op","op":name,"args":{...}}.
struct PageMessage {
  bool invoke = false;  // a named command; else one of the shell's operations
  std::string name;
  nlohmann::json args = nlohmann::json::object();
};

// The message, or the refusal text for the page. The text is read with the
// strict reader's nesting limit for the arguments, so that nothing after this
// recurses through a hostile depth.
std::variant<PageMessage, std::string> read_page_message(const char* text);

// The JSON text of the payload a page emits with "event.emit" (its `payload`
// argument, null when absent), or the refusal when the pages could not be
// handed it: the limit of every answer (kMaxReplyBytes) holds for events too.
Result<std::string> emitted_payload(std::string_view event, const nlohmann::json& args);

}  // namespace zelu::platform::linux_shell
