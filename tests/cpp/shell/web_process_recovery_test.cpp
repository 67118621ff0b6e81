// A page kept loaded in the real WebKitGTK: the first load of the page goes
// wrong in each of the ways a web process can leave a page behind, and the
// page comes back by itself.
#include "platform/linux/shell/web_process_recovery.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace zelu::platform::linux_shell {
namespace {

enum class FirstLoad { never_answered, failed, web_process_killed, web_process_gone_unreported };

constexpr const char kPage[] = "<html><head><title>back</title></head><body>back</body></html>";
// Shown at once, then waits for its script.
constexpr const char kWaitingPage[] = "<html><head><title>waiting</title></head><body>waiting<script src=\"held.js\"></script></body></html>";

struct Server {
  FirstLoad first;
  int requests = 0;
  std::vector<WebKitURISchemeRequest*> held;
};

std::vector<pid_t> web_processes() {
  std::vector<pid_t> found;
  GDir* proc = g_dir_open("/proc", 0, nullptr);
  for (const char* entry; proc && (entry = g_dir_read_name(proc));) {
    if (!g_ascii_isdigit(entry[0])) continue;
    const pid_t pid = std::stoi(entry);
    std::ifstream stat(std::string("/proc/") + entry + "/stat");
    if (!stat) continue;
    std::string line;
    std::getline(stat, line);
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string name = line.substr(open + 1, close - open - 1);
    const pid_t parent = std::stoi(line.substr(close + 4));
    if (parent == getpid() && name.rfind("WebKitWebProces", 0) == 0) found.push_back(pid);
  }
  if (proc) g_dir_close(proc);
  return found;
}

void serve(WebKitURISchemeRequest* request, gpointer p) {
  auto* server = static_cast<Server*>(p);
  ++server->requests;
  if (server->first == FirstLoad::web_process_gone_unreported && server->requests <= 2) {
    if (server->requests == 1) {
      GInputStream* body = g_memory_input_stream_new_from_data(kWaitingPage, sizeof kWaitingPage - 1, nullptr);
      webkit_uri_scheme_request_finish(request, body, sizeof kWaitingPage - 1, "text/html");
      g_object_unref(body);
    } else {
      // The page's load has committed and waits for its script: its web
      // process goes now.
      server->held.push_back(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
      for (pid_t pid : web_processes()) kill(pid, SIGKILL);
    }
    return;
  }
  if (server->requests == 1) {
    switch (server->first) {
      case FirstLoad::never_answered:
        server->held.push_back(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
        return;
      case FirstLoad::failed: {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the first load fails");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
      }
      case FirstLoad::web_process_gone_unreported:
        return;
      case FirstLoad::web_process_killed:
        // The page has not been shown yet: its web process goes now.
        server->held.push_back(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
        for (pid_t pid : web_processes()) kill(pid, SIGKILL);
        return;
    }
  }
  GInputStream* body = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr);
  webkit_uri_scheme_request_finish(request, body, sizeof kPage - 1, "text/html");
  g_object_unref(body);
}

// Runs the main loop until `done` or the test's own limit.
template <class F>
bool run_until(F done, double seconds) {
  const gint64 end = g_get_monotonic_time() + gint64(seconds * G_USEC_PER_SEC);
  while (!done() && g_get_monotonic_time() < end) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return done();
}

// Whether `view` shows the page that came back, loaded.
bool shows_back(WebKitWebView* view) {
  const char* title = webkit_web_view_get_title(view);
  return title && std::string(title) == "back" && !webkit_web_view_is_loading(view);
}

// Answers the requests a test held, lets the views go and then `context`.
void end_held(std::vector<WebKitURISchemeRequest*>& held, WebKitWebContext* context) {
  for (WebKitURISchemeRequest* request : held) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "test over");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    g_object_unref(request);
  }
  held.clear();
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  g_object_unref(context);
}

// Some ends of a web process come without the signal: this view's are held
// back from the recovery.
void hold_back_termination(WebKitWebView* view) {
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason, gpointer) {
                     g_signal_stop_emission_by_name(v, "web-process-terminated");
                   }),
                   nullptr);
}

TEST(WebProcessRecovery, APageWhoseFirstLoadWentWrongComesBack) {
  // Each case comes back well before the load deadline after a commit (the
  // test's limit is shorter), except a load never answered, whose deadline
  // before a commit brings it back.
  const struct {
    FirstLoad first;
    const char* what;
  } cases[] = {
      {FirstLoad::never_answered, "the first load is never answered"},
      {FirstLoad::failed, "the first load fails"},
      {FirstLoad::web_process_killed, "the web process is killed before the page is shown"},
      {FirstLoad::web_process_gone_unreported,
       "the web process goes after the load committed, and WebKit does not report it"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Server server{c.first, 0, {}};
    const std::string scheme = "recovery" + std::to_string(n++);
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), &serve, &server, nullptr);
    GtkWidget* window = gtk_offscreen_window_new();
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);

    if (c.first == FirstLoad::web_process_gone_unreported) hold_back_termination(view);
    const std::string uri = scheme + "://app/";
    webkit_web_view_load_uri(view, uri.c_str());
    reload_after_web_process_ends(view, uri, RecoveryTimes{3000, 600000, 500});
    const bool back = run_until([&] { return shows_back(view); }, 120);
    EXPECT_TRUE(back) << "requests: " << server.requests;
    EXPECT_GE(server.requests, 2);

    gtk_widget_destroy(window);
    end_held(server.held, context);
  }
}

// Two pages of one web process: the first shown and waiting for its script,
// the second not shown yet, its request unanswered. The web process goes
// without WebKit reporting it; the first page's probe finds it, and the
// second page comes back with it rather than at its deadline.
struct SharedServer {
  std::vector<std::string> asked;
  std::vector<WebKitURISchemeRequest*> held;
};

void serve_shared(WebKitURISchemeRequest* request, gpointer p) {
  auto* server = static_cast<SharedServer*>(p);
  const std::string path = webkit_uri_scheme_request_get_path(request);
  const bool first = std::count(server->asked.begin(), server->asked.end(), path) == 0;
  server->asked.push_back(path);
  if (first && (path == "/b" || path == "/held.js")) {
    server->held.push_back(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
    if (path == "/held.js") {
      for (pid_t pid : web_processes()) kill(pid, SIGKILL);
    }
    return;
  }
  const char* page = first && path == "/a" ? kWaitingPage : kPage;
  GInputStream* body = g_memory_input_stream_new_from_data(page, gssize(strlen(page)), nullptr);
  webkit_uri_scheme_request_finish(request, body, gint64(strlen(page)), "text/html");
  g_object_unref(body);
}

TEST(WebProcessRecovery, PagesOfOneWebProcessComeBackTogether) {
  SharedServer server;
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "shared", &serve_shared, &server, nullptr);
  GtkWidget* window_a = gtk_offscreen_window_new();
  GtkWidget* window_b = gtk_offscreen_window_new();
  auto* a = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  auto* b = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(a));
  gtk_container_add(GTK_CONTAINER(window_a), GTK_WIDGET(a));
  gtk_container_add(GTK_CONTAINER(window_b), GTK_WIDGET(b));
  gtk_widget_show_all(window_a);
  gtk_widget_show_all(window_b);
  hold_back_termination(a);
  hold_back_termination(b);
  // Deadlines far past the test's limit: only the probe can bring them back.
  const RecoveryTimes times{600000, 600000, 500};
  webkit_web_view_load_uri(b, "shared://app/b");
  reload_after_web_process_ends(b, "shared://app/b", times);
  webkit_web_view_load_uri(a, "shared://app/a");
  reload_after_web_process_ends(a, "shared://app/a", times);
  run_until([&] { return shows_back(a) && shows_back(b); }, 120);
  std::string asked;
  for (const auto& path : server.asked) asked += path + " ";
  const auto where = [](WebKitWebView* view) {
    const char* title = webkit_web_view_get_title(view);
    const char* uri = webkit_web_view_get_uri(view);
    return std::string("title \"") + (title ? title : "") + "\", " +
           (webkit_web_view_is_loading(view) ? "loading" : "not loading") + ", progress " +
           std::to_string(webkit_web_view_get_estimated_load_progress(view)) + ", at " + (uri ? uri : "nothing");
  };
  EXPECT_TRUE(shows_back(a)) << "asked: " << asked << "; " << where(a);
  EXPECT_TRUE(shows_back(b)) << "asked: " << asked << "; " << where(b);

  gtk_widget_destroy(window_b);
  gtk_widget_destroy(window_a);
  end_held(server.held, context);
}

}  // namespace
}  // namespace zelu::platform::linux_shell

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
