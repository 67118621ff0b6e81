#pragma once

#include <string>
#include <string_view>

namespace zelu::config {

// Name of the script message handler (with reply) the pages post to.
inline constexpr std::string_view kMessageHandlerName = "zelu";

// The user script the shell injects at document start into the top frame of
// every view of our origin: it defines window.__ZELU__ (the window's label and
// the event entry point) and nothing else. See web/src/native/PROTOCOL.md.
std::string bridge_user_script(std::string_view window_label);

// The script that delivers one event to a page. `payload_json` is the
// payload's JSON text ("null" for none); both values travel as JS string
// literals, so no text of theirs is ever run as code.
std::string event_dispatch_script(std::string_view event_name, std::string_view payload_json);

// A JavaScript string literal holding `text` (invalid UTF-8 replaced).
std::string js_string_literal(std::string_view text);

}  // namespace zelu::config
