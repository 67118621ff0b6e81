#include "config/bridge_script.h"

#include <nlohmann/json.hpp>

namespace zelu::config {

std::string js_string_literal(std::string_view text) {
  // An ASCII-only JSON string is a valid JS string literal: quotes,
  // backslashes, control characters and U+2028/U+2029 all come out escaped.
  return nlohmann::json(std::string(text)).dump(-1, ' ', /*ensure_ascii=*/true,
                                                nlohmann::json::error_handler_t::replace);
}

std::string bridge_user_script(std::string_view window_label) {
  return "(() => {\n"
         "  let sink = null;\n"
         "  Object.defineProperty(window, \"__ZELU__\", {\n"
         "    value: Object.freeze({\n"
         "      label: " + js_string_literal(window_label) + ",\n"
         "      setEventSink(fn) { sink = typeof fn === \"function\" ? fn : null; },\n"
         "      dispatchEvent(name, payloadJson) { if (sink) sink(name, payloadJson); },\n"
         "    }),\n"
         "    writable: false, configurable: false, enumerable: false,\n"
         "  });\n"
         "})();\n";
}

std::string event_dispatch_script(std::string_view event_name, std::string_view payload_json) {
  return "window.__ZELU__ && window.__ZELU__.dispatchEvent(" + js_string_literal(event_name) + ", " +
         js_string_literal(payload_json) + ");";
}

}  // namespace zelu::config
