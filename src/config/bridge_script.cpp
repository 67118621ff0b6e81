/*
 * Builds the JavaScript that carries native events into a page. One script installs a frozen
 * window.__ZELU__ object; later scripts call it, with a small payload in one call and a larger one
 * in pieces that the page collects under a shared id and joins at the last. The install script has
 * to run first, since the others do nothing while window.__ZELU__ is undefined.
 */
#include "config/bridge_script.h"

#include <atomic>

#include <nlohmann/json.hpp>

#include "core/text.h"

namespace zelu::config {

std::string js_string_literal(std::string_view text) {
  // An ASCII-only JSON string is a valid JS string literal: quotes,
  // backslashes, control characters and U+2028/U+2029 all come out escaped.
  return nlohmann::json(std::string(text)).dump(-1, ' ', /*ensure_ascii=*/true,
                                                nlohmann::json::error_handler_t::replace);
}

// An event that completes while no sink is set is dropped, not queued, so the page has to call
// setEventSink before it can receive anything.
std::string bridge_user_script(std::string_view window_label) {
  return "(() => {\n"
         "  let sink = null;\n"
         "  const parts = new Map();\n"
         "  Object.defineProperty(window, \"__ZELU__\", {\n"
         "    value: Object.freeze({\n"
         "      label: " + js_string_literal(window_label) + ",\n"
         "      setEventSink(fn) { sink = typeof fn === \"function\" ? fn : null; },\n"
         "      dispatchEvent(name, payloadJson) { if (sink) sink(name, payloadJson); },\n"
         "      dispatchEventPart(id, piece, name) {\n"
         "        const pieces = parts.get(id) || [];\n"
         "        pieces.push(piece);\n"
         "        if (name === undefined) { parts.set(id, pieces); return; }\n"
         "        parts.delete(id);\n"
         "        if (sink) sink(name, pieces.join(\"\"));\n"
         "      },\n"
         "    }),\n"
         "    writable: false, configurable: false, enumerable: false,\n"
         "  });\n"
         "})();\n";
}

std::string event_dispatch_script(std::string_view event_name, std::string_view payload_json) {
  return "window.__ZELU__ && window.__ZELU__.dispatchEvent(" + js_string_literal(event_name) + ", " +
         js_string_literal(payload_json) + ");";
}

std::vector<std::string> event_dispatch_scripts(std::string_view event_name, std::string_view payload_json,
                                                std::size_t piece_bytes) {
  if (payload_json.size() <= piece_bytes) return {event_dispatch_script(event_name, payload_json)};
  // The id keeps the pieces of different events apart in the page's map; the atomic counter keeps
  // ids distinct even when threads call this together.
  static std::atomic<unsigned long long> next_id{0};
  const std::string id = js_string_literal("e" + std::to_string(++next_id));
  const std::vector<std::string_view> pieces = utf8_pieces(payload_json, piece_bytes);
  std::vector<std::string> scripts;
  scripts.reserve(pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::string s = "window.__ZELU__ && window.__ZELU__.dispatchEventPart(" + id + ", " + js_string_literal(pieces[i]);
    // Only the last piece carries the name, which tells the page to join and deliver. Of three
    // pieces, two are stored and the third triggers the sink.
    if (i + 1 == pieces.size()) s += ", " + js_string_literal(event_name);
    s += ");";
    scripts.push_back(std::move(s));
  }
  return scripts;
}

}  // namespace zelu::config
