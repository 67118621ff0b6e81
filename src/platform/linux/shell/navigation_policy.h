#pragma once

#include <functional>
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace zelu::platform::linux_shell {

// Keeps `view` on our own origin: navigations inside `origin` (and the blank
// pages) load; everything else is refused, and a link the user followed to
// http, https, mailto or tel goes to `open_externally` instead. Pages never
// open windows of their own. Lasts as long as the view.
void attach_navigation_policy(WebKitWebView* view, std::string origin,
                              std::function<void(const char* uri)> open_externally);

}  // namespace zelu::platform::linux_shell
