#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/opener.h"

namespace zelu {

// The address a web search for `query` opens.
inline constexpr std::string_view kWebSearchEndpoint = "https://www.google.com/search";

// One desktop action proposed in an answer: "open_url", "open_file",
// "open_folder", "search_web" or "open_in_vscode" with its payload. Only
// http, https and mailto addresses are opened, and a payload that could be
// taken for an option is never handed to the editor.
Status execute_system_action(platform::Opener* opener, const std::string& action_type,
                             const std::string& payload);

// application/x-www-form-urlencoded bytes of `text` (space as "+").
std::string form_urlencode(std::string_view text);

}  // namespace zelu
