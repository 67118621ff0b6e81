#pragma once

#include <string>
#include <string_view>

namespace zelu::platform::linux_shell {

// The script injected at document start into every page of our scheme: it
// defines the page's globals for calling the native side.
std::string bridge_script(std::string_view window_label);

// The script that hands one event to a page's listeners.
std::string event_delivery_script(std::string_view event, std::string_view payload_json);

inline constexpr const char kMessageHandlerName[] = "zelu";

}  // namespace zelu::platform::linux_shell
