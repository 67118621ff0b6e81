#pragma once

#include <string>
#include <string_view>

namespace zelu::config {

// The pages are served under our own URI scheme, from one host.
inline constexpr std::string_view kScheme = "zelu";
inline constexpr std::string_view kHost = "app";
inline constexpr std::string_view kOrigin = "zelu://app";

// Text of a rejected message from a page that is not ours.
inline constexpr std::string_view kForeignOriginError = "message from a foreign origin refused";

// The window's start address: origin + the window's url ("/", "/#overlay").
std::string page_url(std::string_view window_url);

// True when the URI lies in our origin ("zelu://app" itself or below
// "zelu://app/").
bool is_own_origin(std::string_view uri);

// The content security policy of every page: carried as a <meta> by the page
// and as a response header by the scheme handler.
std::string_view content_security_policy();

}  // namespace zelu::config
