// The floor for the shell benchmark: the toolkit alone. Three GTK windows,
// each with a WebKitGTK view of a trivial page served from a custom scheme.
// Prints "ready <ms>" once all three pages have loaded, then idles.
//   bare_views [--separate] [--visible] [--lean] [--no-dmabuf] [--memory-limit MB]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Set during static initialisation, before main, so the reported time includes reading the
// arguments and starting GTK.
const auto g_start = std::chrono::steady_clock::now();
// Changed only in on_load, which GTK calls on the main loop's thread, so a plain int is enough.
int g_loaded = 0;

// An array and not a pointer, because serve takes its length with sizeof. The script changes the
// text, so loading the page also needs the script engine.
const char kPage[] =
    "<!doctype html><html lang=en><head><meta charset=utf-8><title>bench</title>"
    "<style>html,body{background:transparent;font-family:sans-serif}</style></head>"
    "<body><div id=root>ready</div><script>document.getElementById('root').textContent='ok'"
    "</script></body></html>";

void serve(WebKitURISchemeRequest* request, gpointer) {
  // The - 1 leaves out the closing zero byte. No free function is passed, since the stream reads
  // straight from the static array. The address is never looked at, so all three routes get the
  // same page.
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr);
  webkit_uri_scheme_request_finish(request, stream, sizeof kPage - 1, "text/html");
  g_object_unref(stream);
}

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  // The signal also reports earlier stages of a load, which would otherwise be counted as pages.
  if (event != WEBKIT_LOAD_FINISHED) return;
  // Equality makes the line print once, at the third page. The number has to match the count of
  // routes in main.
  if (++g_loaded == 3) {
    const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - g_start).count();
    std::printf("ready %.1f\n", ms);
    // Into a pipe the line would stay in the buffer, as the program idles and does not exit by
    // itself.
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool separate = false, visible = false, lean = false;
  // Zero means no limit is set, and that is also what atoi gives for text that is not a number.
  unsigned memory_limit = 0;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--separate")) separate = true;
    else if (!std::strcmp(argv[i], "--visible")) visible = true;
    else if (!std::strcmp(argv[i], "--lean")) lean = true;
    else if (!std::strcmp(argv[i], "--no-dmabuf")) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", TRUE);
    else if (!std::strcmp(argv[i], "--memory-limit") && i + 1 < argc) memory_limit = unsigned(std::atoi(argv[++i]));
  }
  // Comes after the argument loop, so the variable set by --no-dmabuf is in place before any
  // WebKit object exists and is inherited by WebKit's child processes.
  gtk_init(&argc, &argv);

  WebKitWebContext* context;
  if (memory_limit) {
    WebKitMemoryPressureSettings* mp = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(mp, memory_limit);
    webkit_memory_pressure_settings_set_poll_interval(mp, 1.0);
    // A process-wide setting for the network process, so it is made before the context exists. The
    // web processes get their limit through the context property below, which can only be given at
    // construction.
    webkit_website_data_manager_set_memory_pressure_settings(mp);
    context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", mp, nullptr));
    webkit_memory_pressure_settings_free(mp);
  } else {
    context = webkit_web_context_new();
  }
  if (lean) webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, "bench", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bench");

  WebKitSettings* settings = webkit_settings_new();
  if (lean) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
  }

  WebKitWebView* first = nullptr;
  const char* routes[] = {"bench://app/", "bench://app/#overlay", "bench://app/#notebook"};
  for (const char* route : routes) {
    WebKitWebView* view;
    // A related view shares the first view's web process, context and settings, so none of these
    // are passed. With --separate each view is built on the context itself and is not tied to the
    // first.
    if (first && !separate) {
      view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first, nullptr));
    } else {
      view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
    }
    if (!first) first = view;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
    webkit_web_view_load_uri(view, route);
    gtk_widget_show(GTK_WIDGET(view));
    // Realizing creates the window's native resources without putting it on screen, so the pages
    // load in hidden windows unless --visible is given.
    gtk_widget_realize(window);
    if (visible) gtk_widget_show_all(window);
  }
  // Nothing here calls gtk_main_quit, so the process stays up until it is ended from outside.
  gtk_main();
  return 0;
}
