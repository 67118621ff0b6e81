#include "platform/linux/shell/web_process_recovery.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <vector>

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
  RecoveryTimes times;
  gint64 last_end_us = 0;
  guint pause_ms = 0;
  guint pending = 0;        // the reload to come
  guint deadline = 0;       // the load must have finished by then
  guint deadline_ms = 0;
  guint probe = 0;          // the next liveness probe
  bool failed = false;      // the current load failed
  bool probing = false;     // a probe is out
  bool committed = false;   // the current load has a document in a web process
  unsigned load = 0;        // counts the loads begun, so a probe's answer is read for its own
  unsigned probed_load = 0; // the load the probe out was sent in
  GCancellable* alive = nullptr;  // cancelled when the view goes
};

void arm_deadline(Recovery* r);
void schedule_reload(Recovery* r, const char* why);

// Whether the page of the current load is shown (it has committed, or it has
// loaded): only then does it answer a script.
bool shown(const Recovery* r) {
  return r->committed || (!r->deadline && !webkit_web_view_is_loading(r->view));
}

// Every kept page, on the main thread.
std::vector<Recovery*>& kept() {
  static std::vector<Recovery*> all;
  return all;
}

gboolean reload(gpointer p) {
  auto* r = static_cast<Recovery*>(p);
  r->pending = 0;
  r->committed = false;
  webkit_web_view_load_uri(r->view, r->uri.c_str());
  arm_deadline(r);
  return G_SOURCE_REMOVE;
}

gboolean deadline_passed(gpointer p) {
  auto* r = static_cast<Recovery*>(p);
  r->deadline = 0;
  std::fprintf(stderr, "zelu: %s has not loaded within %.1f s; loading it again\n", r->uri.c_str(),
               r->deadline_ms / 1000.0);
  r->deadline_ms = std::min(r->times.longest_load_deadline_ms, r->deadline_ms * 2);
  // Without a web process (one that ended before the page was shown) the
  // load starts a new one.
  schedule_reload(r, nullptr);
  return G_SOURCE_REMOVE;
}

void arm_deadline(Recovery* r) {
  r->failed = false;
  if (r->deadline) g_source_remove(r->deadline);
  r->deadline = g_timeout_add(r->deadline_ms, &deadline_passed, r);
}

void schedule_reload(Recovery* r, const char* why) {
  const gint64 now = g_get_monotonic_time();
  const bool in_run = r->last_end_us && now - r->last_end_us < kRunWindowUs;
  r->pause_ms = in_run ? std::min(kLongestPauseMs, std::max(kFirstPauseMs, r->pause_ms * 2)) : 0;
  r->last_end_us = now;
  if (why) std::fprintf(stderr, "zelu: the web process of %s ended (%s); loading the page again\n", r->uri.c_str(), why);
  if (r->deadline) {
    g_source_remove(r->deadline);
    r->deadline = 0;
  }
  if (r->pending) return;
  r->pending = r->pause_ms ? g_timeout_add(r->pause_ms, &reload, r) : g_idle_add(&reload, r);
}

void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer p) {
  auto* r = static_cast<Recovery*>(p);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // ended on purpose
  schedule_reload(r, reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit exceeded" : "crashed");
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer p) {
  auto* r = static_cast<Recovery*>(p);
  // A load that another one replaced, or a navigation the policy refused, is
  // no failure of the page.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      error->domain == WEBKIT_POLICY_ERROR)
    return FALSE;
  r->failed = true;
  // The page is loaded again once this load has ended: WebKit's own error
  // page would otherwise be loaded in its place and stand in for the page.
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer p) {
  auto* r = static_cast<Recovery*>(p);
  if (event == WEBKIT_LOAD_STARTED) {
    ++r->load;
    r->committed = false;
  }
  if (event == WEBKIT_LOAD_COMMITTED) r->committed = true;
  if (event == WEBKIT_LOAD_COMMITTED && r->deadline) {
    // The web process is there and shows the page: a slow machine may take
    // its time over the rest.
    g_source_remove(r->deadline);
    r->deadline = g_timeout_add(r->times.longest_load_deadline_ms, &deadline_passed, r);
    return;
  }
  if (event != WEBKIT_LOAD_FINISHED) return;
  if (r->failed) {
    // Our own page does not fail to load; its web process went meanwhile.
    schedule_reload(r, "the page failed to load");
    return;
  }
  if (r->deadline) g_source_remove(r->deadline);
  r->deadline = 0;
  r->deadline_ms = r->times.first_load_deadline_ms;
}

// A page that has loaded, or whose load has committed, answers a script as
// long as its web process lives. Some ends of a web process (one WebKit ends
// itself, or one before its page was shown) come without
// "web-process-terminated"; the answer says so then. A committed load whose
// web process went that way would otherwise wait out the long deadline.
void probe_answered(GObject* view, GAsyncResult* result, gpointer p) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {  // the view went: `p` with it
    g_error_free(error);
    return;
  }
  auto* r = static_cast<Recovery*>(p);
  r->probing = false;
  // "0" cannot fail in a page that is there.
  if (error) {
    g_error_free(error);
    // Only for the load it was sent in: a later one answers for itself.
    if (r->pending || r->probed_load != r->load || !shown(r)) return;
    schedule_reload(r, "no answer from the page");
    // The pages of one context share their web process: one not shown yet
    // was waiting on the same one, and would otherwise wait out its deadline.
    WebKitWebContext* context = webkit_web_view_get_context(r->view);
    for (Recovery* other : kept()) {
      if (other != r && !other->pending && !other->committed && other->deadline &&
          webkit_web_view_get_context(other->view) == context)
        schedule_reload(other, "no answer from a page that shares it");
    }
  }
}

gboolean send_probe(gpointer p) {
  auto* r = static_cast<Recovery*>(p);
  // Only a shown page: a load before that has its deadline.
  if (r->probing || r->pending || !shown(r)) return G_SOURCE_CONTINUE;
  r->probing = true;
  r->probed_load = r->load;
  webkit_web_view_evaluate_javascript(r->view, "0", -1, nullptr, nullptr, r->alive, &probe_answered, r);
  return G_SOURCE_CONTINUE;
}

}  // namespace

void reload_after_web_process_ends(WebKitWebView* view, std::string uri, RecoveryTimes times) {
  auto* r = new Recovery{view, std::move(uri), times};
  kept().push_back(r);
  r->deadline_ms = times.first_load_deadline_ms;
  r->alive = g_cancellable_new();
  // The first load has just begun.
  arm_deadline(r);
  r->probe = g_timeout_add(times.probe_every_ms, &send_probe, r);
  g_signal_connect(view, "load-changed", G_CALLBACK(&on_load_changed), r);
  g_signal_connect(view, "load-failed", G_CALLBACK(&on_load_failed), r);
  g_signal_connect_data(view, "web-process-terminated", G_CALLBACK(&on_terminated), r,
                        +[](gpointer p, GClosure*) {
                          auto* rec = static_cast<Recovery*>(p);
                          std::erase(kept(), rec);
                          if (rec->pending) g_source_remove(rec->pending);
                          if (rec->deadline) g_source_remove(rec->deadline);
                          if (rec->probe) g_source_remove(rec->probe);
                          g_cancellable_cancel(rec->alive);
                          g_object_unref(rec->alive);
                          delete rec;
                        },
                        GConnectFlags(0));
}

}  // namespace zelu::platform::linux_shell
