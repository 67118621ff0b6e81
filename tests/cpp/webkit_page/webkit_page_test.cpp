// The page in WebKitGTK: served from the embedded table under zelu://app with
// the content security policy as a header, the bridge user script injected at
// document start and a script message handler with reply, as the shell does
// (web/src/native/PROTOCOL.md).
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/assets.h"
#include "config/bridge_script.h"
#include "config/permissions.h"
#include "config/web_origin.h"
#include "config/windows.h"

using namespace zelu::config;

namespace {

// Generous: the page loads slowly on a busy machine (over two minutes with
// two whole test runs side by side), and the wait ends as soon as `done` holds.
bool run_until(const std::function<bool()>& done, int timeout_ms = 240000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset = lookup_asset(path ? path : "");
  if (!asset) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(content_security_policy()).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

WebKitWebContext* web_context() {
  static WebKitWebContext* ctx = [] {
    WebKitWebContext* c = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(c, std::string(kScheme).c_str(), serve_asset, nullptr, nullptr);
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(c);
    webkit_security_manager_register_uri_scheme_as_secure(sm, std::string(kScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, std::string(kScheme).c_str());
    return c;
  }();
  return ctx;
}

// One window's view with the bridge. Messages are recorded as JSON text and
// answered from `replies` (command or op name -> JSON text; "null" otherwise).
struct PageView {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::vector<std::string> messages;
  std::map<std::string, std::string> replies;
  std::vector<std::string> decided;  // the URIs the navigation policy was asked about, in order

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self_ptr) {
    auto* self = static_cast<PageView*>(self_ptr);
    const char* uri = webkit_web_view_get_uri(self->view);
    auto allowed = authorize_command(uri ? uri : "");
    if (!allowed.ok()) {
      webkit_script_message_reply_return_error_message(reply, allowed.error().c_str());
      return TRUE;
    }
    char* json = jsc_value_to_json(value, 0);
    self->messages.emplace_back(json ? json : "");
    g_free(json);
    auto text_of = [&](const char* property) {
      JSCValue* v = jsc_value_object_get_property(value, property);
      char* t = jsc_value_to_string(v);
      std::string out = t ? t : "";
      g_free(t);
      g_object_unref(v);
      return out;
    };
    const std::string n = text_of(text_of("kind") == "op" ? "op" : "cmd");
    if (n == "fail_me") {
      webkit_script_message_reply_return_error_message(reply, "Store error: boom");
      return TRUE;
    }
    auto it = self->replies.find(n);
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), it == self->replies.end() ? "null" : it->second.c_str());
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
  }

  static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                            gpointer self_ptr) {
    auto* self = static_cast<PageView*>(self_ptr);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    self->decided.emplace_back(uri ? uri : "");
    const bool link = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    if (decide_navigation(self->label, uri, link) == NavigationAction::load) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  explicit PageView(std::string l) : label(std::move(l)) {
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    g_signal_connect(ucm, "script-message-with-reply-received::zelu", G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, std::string(kMessageHandlerName).c_str(),
                                                                           nullptr);
    const std::string allow_pattern = std::string(kOrigin) + "/*";
    const char* allow[] = {allow_pattern.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(bridge_user_script(label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(), "user-content-manager", ucm, nullptr));
    g_object_unref(ucm);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_policy), this);
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
  }
  ~PageView() { gtk_widget_destroy(window); }

  void load(std::string_view window_url) { webkit_web_view_load_uri(view, page_url(window_url).c_str()); }

  // Runs `body` as an async function in the page and returns its result as text.
  std::string run(const std::string& body) {
    // Shared with the callback, which may come after this call gave up waiting.
    struct Out {
      bool done = false;
      std::string text;
    };
    auto out = std::make_shared<Out>();
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* o, GAsyncResult* r, gpointer p) {
          std::unique_ptr<std::shared_ptr<Out>> holder(static_cast<std::shared_ptr<Out>*>(p));
          Out& res = **holder;
          GError* err = nullptr;
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(o), r, &err);
          if (err) {
            res.text = std::string("error: ") + err->message;
            g_error_free(err);
          } else {
            char* s = jsc_value_to_string(v);
            res.text = s;
            g_free(s);
            g_object_unref(v);
          }
          res.done = true;
        },
        new std::shared_ptr<Out>(out));
    if (!run_until([&] { return out->done; })) return "error: no answer";
    return out->text;
  }

  bool wait_for(const std::string& condition_js) {
    return run_until([&] { return run("return String(!!(" + condition_js + "));") == "true"; });
  }

  bool received(const std::string& needle) const {
    for (const auto& m : messages) {
      if (m.find(needle) != std::string::npos) return true;
    }
    return false;
  }
};

}  // namespace

TEST(WebKitPage, EachLabelPicksItsRootView) {
  struct Case {
    const char* label;
    const char* selector;
  };
  const Case cases[] = {{"main", ".window"}, {"overlay", ".capture-overlay"}, {"notebook", ".notebook-window .nb-side"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    PageView page(c.label);
    page.replies["get_claude_key"] = "\"sk-test\"";
    page.load(find_window_definition(c.label)->url);
    ASSERT_TRUE(page.wait_for(std::string("document.querySelector('") + c.selector + "')"));
    EXPECT_EQ(page.run("return String(document.querySelectorAll('.window, .capture-overlay, .notebook-window').length)"), "1");
  }
}

TEST(WebKitPage, CommandsEventsAndRejectionsCrossTheBridge) {
  PageView page("main");
  page.replies["get_claude_key"] = "\"sk-test\"";
  page.load("/");
  ASSERT_TRUE(run_until([&] { return page.received("\"cmd\":\"get_notes\""); }));
  EXPECT_TRUE(page.received("\"cmd\":\"get_active_provider\""));
  ASSERT_TRUE(run_until([&] { return page.received("\"event\":\"navigate\""); }));

  // A native event, built by the shell's own dispatch script. The view hears
  // it once its listen call has been answered: it is sent until the view shows it.
  EXPECT_TRUE(run_until([&] {
    page.run(event_dispatch_script("navigate", "\"idle\"") + " return '';");
    return page.run("return String(document.body.innerText.includes('Zelu is ready'))") == "true";
  }));
  EXPECT_TRUE(run_until([&] { return page.received("\"cmd\":\"resize_main_window\""); }));

  // A rejection reaches the page as an Error carrying exactly the text.
  EXPECT_EQ(page.run("try { await window.webkit.messageHandlers.zelu.postMessage({kind: 'invoke', cmd: 'fail_me', args: {}});"
                     " return 'resolved'; } catch (e) { return e.message; }"),
            "Store error: boom");
  // The bridge globals cannot be swapped by page code.
  EXPECT_EQ(page.run("try { window.__ZELU__ = {label: 'notebook'}; } catch (e) {} return window.__ZELU__.label;"), "main");
}

// A long answer's end event carries the whole text: it reaches the page in
// pieces, each a script of its own, and the page's sink gets it whole, with
// every character intact.
TEST(WebKitPage, ALargeEventArrivesWholeFromItsPieces) {
  PageView page("main");
  page.replies["get_claude_key"] = "\"sk-test\"";
  page.load("/");
  ASSERT_TRUE(page.wait_for("window.__ZELU__ && document.querySelector('.window')"));
  // The page takes the event sink when its view first listens, which comes
  // after the view's code has loaded: only then may the test take it over.
  ASSERT_TRUE(run_until([&] { return page.received("\"event\":\"navigate\""); }));
  page.run("window.__got = []; window.__ZELU__.setEventSink((n, p) => window.__got.push([n, p])); return '';");
  std::string text;
  for (int i = 0; i < 400; ++i) text += "Zelu \xE2\x82\xAC " + std::to_string(i) + " \xF0\x9F\x98\x80\n";
  const std::string payload = nlohmann::json{{"stream_id", "s1"}, {"full_text", text}}.dump();
  const std::vector<std::string> scripts = event_dispatch_scripts("ai-stream-end", payload, 1000);
  ASSERT_GT(scripts.size(), 5u);
  for (const std::string& script : scripts) {
    EXPECT_EQ(page.run("return String(window.__got.length);"), "0");
    page.run(script + " return '';");
  }
  EXPECT_EQ(page.run("return String(window.__got.length);"), "1");
  EXPECT_EQ(page.run("return window.__got[0][0];"), "ai-stream-end");
  EXPECT_EQ(page.run("return window.__got[0][1];"), payload);
}

TEST(WebKitPage, PolicyAndNavigationHold) {
  PageView page("main");
  page.load("/");
  ASSERT_TRUE(page.wait_for("document.querySelector('.window')"));
  const std::string r = page.run(
      "const v = []; document.addEventListener('securitypolicyviolation', e => v.push(e.violatedDirective + ' ' + e.blockedURI));"
      "const s = document.createElement('script'); s.textContent = 'window.__inline = 1'; document.body.append(s);"
      "try { await fetch('https://openrouter.ai/api/v1/models'); } catch (e) {}"
      "try { await fetch('https://example.com/collect'); } catch (e) {}"
      // A refusal is reported by an event queued as the request starts: once
      // the second one's is in, one for the first would be in too.
      "await new Promise(r => { const seen = () => v.some(x => x.includes('example.com/collect'))"
      "  ? r() : requestAnimationFrame(seen); seen(); });"
      "return (window.__inline === 1 ? 'ran' : 'blocked') + ' ' + JSON.stringify(v);");
  EXPECT_EQ(r.rfind("blocked ", 0), 0u) << r;
  EXPECT_NE(r.find("connect-src https://example.com/collect"), std::string::npos) << r;
  EXPECT_EQ(r.find("openrouter.ai"), std::string::npos) << r;

  // A script moving the page to another origin is refused.
  page.run("location.href = 'https://example.com/'; return '';");
  ASSERT_TRUE(run_until([&] {
    return std::find(page.decided.begin(), page.decided.end(), "https://example.com/") != page.decided.end();
  }));
  EXPECT_STREQ(webkit_web_view_get_uri(page.view), "zelu://app/");
  EXPECT_TRUE(page.wait_for("document.querySelector('.window')"));
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
