#include "platform/linux/shell/web_process_recovery.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>

namespace zelu::platform::linux_shell {
namespace {

// Two ends closer than this count as a run; each reload of a run waits twice
// as long as the one before, up to the cap.
constexpr gint64 kRunWindowUs = 10 * G_USEC_PER_SEC;
constexpr guint kFirstPauseMs = 500;
constexpr guint kLongestPauseMs = 30000;

struct Recovery {
  WebKitWebView* view = nullptr;
  std::string uri;
  gint64 last_end_us = 0;
  guint pause_ms = 0;
  guint pending = 0;
};

gboolean reload(gpointer p) {
  auto* r = static_cast<Recovery*>(p);
  r->pending = 0;
  webkit_web_view_load_uri(r->view, r->uri.c_str());
  return G_SOURCE_REMOVE;
}

void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer p) {
  auto* r = static_cast<Recovery*>(p);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // ended on purpose
  const gint64 now = g_get_monotonic_time();
  const bool in_run = r->last_end_us && now - r->last_end_us < kRunWindowUs;
  r->pause_ms = in_run ? std::min(kLongestPauseMs, std::max(kFirstPauseMs, r->pause_ms * 2)) : 0;
  r->last_end_us = now;
  std::fprintf(stderr, "zelu: the web process of %s ended (%s); loading the page again\n", r->uri.c_str(),
               reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit exceeded" : "crashed");
  if (r->pending) return;
  r->pending = r->pause_ms ? g_timeout_add(r->pause_ms, &reload, r) : g_idle_add(&reload, r);
}

}  // namespace

void reload_after_web_process_ends(WebKitWebView* view, std::string uri) {
  auto* r = new Recovery{view, std::move(uri)};
  g_signal_connect_data(view, "web-process-terminated", G_CALLBACK(&on_terminated), r,
                        +[](gpointer p, GClosure*) {
                          auto* rec = static_cast<Recovery*>(p);
                          if (rec->pending) g_source_remove(rec->pending);
                          delete rec;
                        },
                        GConnectFlags(0));
}

}  // namespace zelu::platform::linux_shell
