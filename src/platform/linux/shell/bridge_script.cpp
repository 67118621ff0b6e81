/*
 * Builds the JavaScript text that sets up a page's native bridge and the text that later pushes an
 * event into it, with js_string() quoting the values put into either.
 */
#include "platform/linux/shell/bridge_script.h"

#include <nlohmann/json.hpp>

namespace zelu::platform::linux_shell {
namespace {

// The frozen, non-writable global keeps page code from replacing the bridge. Events that arrive
// before a sink is set are dropped.
constexpr const char kScript[] = R"JS((() => {
  let sink = null;
  Object.defineProperty(window, "__ZELU__", {
    value: Object.freeze({
      label: __LABEL__,
      setEventSink(fn) { sink = typeof fn === "function" ? fn : null; },
      dispatchEvent(name, payloadJson) { if (sink) sink(name, payloadJson); },
    }),
    writable: false, configurable: false, enumerable: false,
  });
})();)JS";

std::string js_string(std::string_view text) {
  // JSON string literals are JavaScript string literals, apart from the two
  // line separators that older engines reject inside literals.
  std::string out = nlohmann::json(std::string(text)).dump();
  // The separators are the UTF-8 bytes E2 80 A8 and E2 80 A9; each triple becomes one
  // six-character escape.
  std::string safe;
  for (size_t i = 0; i < out.size(); ++i) {
    if (i + 2 < out.size() && (unsigned char)out[i] == 0xE2 && (unsigned char)out[i + 1] == 0x80 &&
        ((unsigned char)out[i + 2] == 0xA8 || (unsigned char)out[i + 2] == 0xA9)) {
      safe += (unsigned char)out[i + 2] == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      safe += out[i];
    }
  }
  return safe;
}

}  // namespace

std::string bridge_script(std::string_view window_label) {
  std::string script = kScript;
  const std::string marker = "__LABEL__";
  // js_string() brings its own quotes, so the marker stands unquoted in the template.
  script.replace(script.find(marker), marker.size(), js_string(window_label));
  return script;
}

// The payload travels as a string, not as an object. On a page without the bridge the guard makes
// the script do nothing.
std::string event_delivery_script(std::string_view event, std::string_view payload_json) {
  return "window.__ZELU__&&window.__ZELU__.dispatchEvent(" + js_string(event) + "," +
         js_string(payload_json) + ")";
}

}  // namespace zelu::platform::linux_shell
