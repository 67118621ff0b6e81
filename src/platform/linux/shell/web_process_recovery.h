#pragma once

#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace zelu::platform::linux_shell {

// How long a page may take to be shown (committed) before it is loaded again
// (each further try waits twice as long, up to the longest), how long a shown
// page may take to finish loading (the longest), and how often a shown page
// is asked whether it still has its web process.
struct RecoveryTimes {
  unsigned first_load_deadline_ms = 60000;  // a busy machine shows a page well within this
  unsigned longest_load_deadline_ms = 240000;
  unsigned probe_every_ms = 4000;
};

// Keeps `uri` loaded in `view`, whose first load has just begun: the page is
// loaded again whenever the web process behind it ends unexpectedly (a crash,
// the memory limit), when it has not finished loading within its deadline (a
// web process that ended before the page was shown), and when a page that
// has loaded or committed no longer answers a script (a web process that
// ended without a word; the pages of the same web process not shown yet are
// loaded again with it). All windows share one web process. Only the page is
// loaded; the window keeps its visibility. Ends that follow each other
// quickly are answered with growing pauses rather than a reload loop. Lasts
// as long as the view.
void reload_after_web_process_ends(WebKitWebView* view, std::string uri, RecoveryTimes times = {});

}  // namespace zelu::platform::linux_shell
