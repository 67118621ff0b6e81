#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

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

// The largest piece of an event's payload one script carries: WebKit takes
// a few milliseconds of the main loop for every 64 KiB of script it hands to
// the page (a 256 KiB piece took up to 28 ms on a loaded machine).
inline constexpr std::size_t kEventPieceBytes = std::size_t(64) << 10;

// The scripts that deliver one event, to be run in order: the one script
// above for a payload of up to `piece_bytes`, else one script per piece of
// the payload (whole characters each), the last of which dispatches it. No
// script is larger than a piece and its quoting, so none holds up the main
// loop for long.
std::vector<std::string> event_dispatch_scripts(std::string_view event_name, std::string_view payload_json,
                                                std::size_t piece_bytes = kEventPieceBytes);

// A JavaScript string literal holding `text` (invalid UTF-8 replaced).
std::string js_string_literal(std::string_view text);

}  // namespace zelu::config
