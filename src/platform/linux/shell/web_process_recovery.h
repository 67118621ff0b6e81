#pragma once

#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace zelu::platform::linux_shell {

// Loads `uri` into `view` again whenever the web process behind it ends
// unexpectedly (a crash, the memory limit), so that the program recovers by
// itself: all windows share one web process. Only the page is loaded; the
// window keeps its visibility. Ends that follow each other quickly are
// answered with growing pauses rather than a reload loop. Lasts as long as
// the view.
void reload_after_web_process_ends(WebKitWebView* view, std::string uri);

}  // namespace zelu::platform::linux_shell
