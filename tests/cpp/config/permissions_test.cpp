/*
 * Checks the rules for what a page in a given window may do, and the JavaScript text that carries
 * events into pages. Most tests walk a table of inputs, with expected answers written out by hand,
 * so a change of policy has to be made here as well. An operation is decided from its name, the
 * window label and the page address together, a command from the address alone. The script tests
 * compare exact text, because the page side has to parse what the native side builds.
 */
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

#include "config/bridge_script.h"
#include "config/permissions.h"
#include "config/web_origin.h"

using namespace zelu::config;

namespace {
// Both addresses have the same origin and differ only in the fragment, so the window label, not
// the address, has to account for the overlay's smaller set of grants.
constexpr const char* kPage = "zelu://app/";
constexpr const char* kOverlayPage = "zelu://app/#overlay";
}  // namespace

// Five calls are made per row: three for the windows with grants, each with its own address, and
// two for labels that must be refused whatever the operation is.
TEST(Permissions, TableOfGrantedAndRefusedOperations) {
  struct Case {
    const char* op;
    bool main, notebook, overlay;
  };
  const Case cases[] = {
      // what the interface uses
      {"event.listen", true, true, true},
      {"event.unlisten", true, true, true},
      {"event.emit", true, true, true},
      {"window.show", true, true, true},
      {"window.hide", true, true, true},
      {"window.start-dragging", true, true, true},
      {"window.internal-toggle-maximize", true, true, true},
      {"drag.start-drag", true, true, true},
      {"autostart.is-enabled", true, true, true},
      {"autostart.enable", true, true, true},
      {"autostart.disable", true, true, true},
      {"opener.open-url", true, true, false},
      {"opener.reveal-item-in-dir", true, true, false},
      // granted beyond what the interface uses
      {"window.set-size", true, true, true},
      {"webview.set-webview-zoom", true, true, true},
      {"store.save", true, true, true},
      {"tray.set-icon", true, true, true},
      {"path.join", true, true, true},
      // never granted
      {"window.destroy", false, false, false},
      {"window.set-title", false, false, false},
      {"window.maximize", false, false, false},
      {"window.create", false, false, false},
      {"webview.create-webview", false, false, false},
      {"webview.create-webview-window", false, false, false},
      {"opener.open-path", false, false, false},
      {"global-shortcut.register", false, false, false},
      {"app.default-window-icon", false, false, false},
      // unknown names
      {"window.fly", false, false, false},
      {"", false, false, false},
      {"get_notes", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    EXPECT_EQ(authorize_operation(c.op, "main", kPage).ok(), c.main);
    EXPECT_EQ(authorize_operation(c.op, "notebook", "zelu://app/#notebook").ok(), c.notebook);
    EXPECT_EQ(authorize_operation(c.op, "overlay", kOverlayPage).ok(), c.overlay);
    // No other window label has any grant.
    EXPECT_FALSE(authorize_operation(c.op, "_keepalive", kPage).ok());
    // The label "main2" begins with a granted one, so this fails if labels are compared by prefix
    // instead of as a whole.
    EXPECT_FALSE(authorize_operation(c.op, "main2", kPage).ok());
  }
}

TEST(Permissions, RefusalNamesTheOperation) {
  auto s = authorize_operation("window.destroy", "notebook", kPage);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find("window.destroy"), std::string::npos);
  // The first operation is refused in all windows, this one only in the overlay; both kinds of
  // refusal must name the operation.
  auto o = authorize_operation("opener.open-url", "overlay", kOverlayPage);
  ASSERT_FALSE(o.ok());
  EXPECT_NE(o.error().find("opener.open-url"), std::string::npos);
}

TEST(Permissions, ResolvedCountsAndKnownNames) {
  // 123 granted operations, none of them among the refused ones.
  EXPECT_EQ(default_permissions().operation_count(), 123u);
  // Copying the list into a set drops repeats, so equal sizes on the next line mean that each name
  // occurs once. The expected total is 123 granted plus 66 refused, 189 names.
  std::set<std::string> known(known_operations().begin(), known_operations().end());
  EXPECT_EQ(known.size(), known_operations().size()) << "no duplicate operation names";
  EXPECT_EQ(known.size(), 123u + 66u);
  std::size_t granted = 0;
  for (const auto& op : known) granted += default_permissions().allows(op, "main") ? 1 : 0;
  EXPECT_EQ(granted, 123u);
}

TEST(Permissions, ForeignContentIsRefusedEverything) {
  for (const char* uri : {"https://example.com/", "http://localhost:5174/", "zelu://other/", "zelu://app.evil/x",
                          "zelu://apple/", "file:///tmp/x.html", "about:blank", "", "ZELU://app/"}) {
    SCOPED_TRACE(uri);
    EXPECT_FALSE(authorize_operation("event.listen", "main", uri).ok());
    auto c = authorize_command(uri);
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error(), kForeignOriginError);
  }
  // The origin is accepted with or without the final slash, and a path, query or fragment after it
  // makes no difference.
  for (const char* uri : {"zelu://app", "zelu://app/", "zelu://app/#overlay", "zelu://app/index.html?x=1"}) {
    SCOPED_TRACE(uri);
    EXPECT_TRUE(authorize_command(uri).ok());
    EXPECT_TRUE(authorize_operation("event.emit", "overlay", uri).ok());
  }
}

TEST(Permissions, OpenerScope) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.com/a?b#c", true}, {"http://example.com", true}, {"mailto:someone@example.com", true},
      {"tel:+123", true},                  {"https://", true},           {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},      {"zelu://app/", false},       {"ftp://x", false},
      {"", false},                         {" https://x", false},        {"data:text/html,hi", false},
      {"httpx://x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(opener_allows_url(c.url), c.allowed) << c.url;
  }
}

TEST(Permissions, GlobMatch) {
  EXPECT_TRUE(glob_match("main", "main"));
  EXPECT_FALSE(glob_match("main", "mainx"));
  EXPECT_TRUE(glob_match("m*", "main"));
  EXPECT_TRUE(glob_match("*", ""));
  EXPECT_TRUE(glob_match("m?in", "main"));
  EXPECT_FALSE(glob_match("m?in", "min"));
  // Here the first star takes "XX" and the second "YY". Without the final "c" the next call fails,
  // because a pattern must cover the whole text.
  EXPECT_TRUE(glob_match("a*b*c", "aXXbYYc"));
  EXPECT_FALSE(glob_match("a*b*c", "aXXbYY"));
}

TEST(Permissions, ResolvingRejectsBrokenGrants) {
  const std::string_view windows[] = {"main"};
  const std::string_view unknown[] = {"core:window:allow-fly"};
  const std::string_view empty_pattern[] = {""};
  const std::string_view ok_perm[] = {"core:event:default"};
  const Grant bad_ref[] = {{windows, unknown}};
  const Grant bad_pattern[] = {{empty_pattern, ok_perm}};
  EXPECT_THROW(ResolvedPermissions::resolve(bad_ref), std::invalid_argument);
  EXPECT_THROW(ResolvedPermissions::resolve(bad_pattern), std::invalid_argument);
  // Reuses the valid half of each broken grant above, which shows that the throws came from the
  // unknown permission and the empty pattern. The resolved result covers just the window and the
  // event operations it was given.
  const Grant fine[] = {{windows, ok_perm}};
  auto r = ResolvedPermissions::resolve(fine);
  EXPECT_TRUE(r.allows("event.emit", "main"));
  EXPECT_FALSE(r.allows("event.emit", "notebook"));
  EXPECT_FALSE(r.allows("window.show", "main"));
}

TEST(Permissions, NavigationPolicy) {
  using A = NavigationAction;
  struct Case {
    const char* label;
    const char* uri;
    bool link;
    A want;
  };
  const Case cases[] = {
      {"main", "zelu://app/", false, A::load},
      {"overlay", "zelu://app/#overlay", false, A::load},
      {"notebook", "zelu://app/index.html", true, A::load},
      {"main", "https://example.com/", true, A::open_externally},
      {"notebook", "mailto:a@b.c", true, A::open_externally},
      {"main", "https://example.com/", false, A::refuse},  // a script moving the page away
      {"overlay", "https://example.com/", true, A::refuse},  // the overlay has no opener
      {"main", "file:///etc/passwd", true, A::refuse},
      {"notebook", "zelu://other/", true, A::refuse},
      {"main", "javascript:alert(1)", true, A::refuse},
      {"main", "about:blank", false, A::refuse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + c.uri);
    EXPECT_EQ(decide_navigation(c.label, c.uri, c.link), c.want);
  }
}

TEST(BridgeScript, ValuesTravelAsStringLiterals) {
  EXPECT_EQ(js_string_literal("main"), "\"main\"");
  EXPECT_EQ(js_string_literal("a\"b\\c\n"), "\"a\\\"b\\\\c\\n\"");
  // These three bytes are U+2028, which older JavaScript engines treat as a line end inside a
  // string literal, so it has to be escaped.
  EXPECT_EQ(js_string_literal("\xE2\x80\xA8"), "\"\\u2028\"");
  // A lone 0xFF is not valid UTF-8 and comes out as the replacement character.
  EXPECT_EQ(js_string_literal("\xff"), "\"\\ufffd\"");
  // The payload is JSON text passed as a string, so null travels as the four characters "null".
  // The leading test of window.__ZELU__ makes the script do nothing in a page without the bridge.
  EXPECT_EQ(event_dispatch_script("reload-notes", "null"),
            "window.__ZELU__ && window.__ZELU__.dispatchEvent(\"reload-notes\", \"null\");");
  EXPECT_EQ(event_dispatch_script("navigate", "\"idle\""),
            "window.__ZELU__ && window.__ZELU__.dispatchEvent(\"navigate\", \"\\\"idle\\\"\");");
  const std::string script = bridge_user_script("ma\"in");
  EXPECT_NE(script.find("label: \"ma\\\"in\","), std::string::npos) << script;
  EXPECT_NE(script.find("\"__ZELU__\""), std::string::npos);
}

// A payload over the piece size goes out as several scripts, none of them
// much larger than a piece; a small one stays the one plain script.
TEST(BridgeScript, LargeEventsGoOutInBoundedPieces) {
  EXPECT_EQ(event_dispatch_scripts("reload-notes", "null"),
            std::vector<std::string>{event_dispatch_script("reload-notes", "null")});
  // With its two quotes the payload has 10002 bytes. Nine pieces of 1024 take 9216 of them and the
  // last 786, which gives the ten scripts expected below.
  const std::string payload = "\"" + std::string(10000, 'x') + "\"";
  const std::vector<std::string> scripts = event_dispatch_scripts("ai-stream-end", payload, 1024);
  ASSERT_EQ(scripts.size(), 10u);
  for (const std::string& s : scripts) {
    // The extra 120 bytes leave room for the call around each piece and for the escaped quotes.
    EXPECT_LE(s.size(), 1024u + 120u) << s.substr(0, 80);
    EXPECT_TRUE(s.starts_with("window.__ZELU__ && window.__ZELU__.dispatchEventPart(")) << s.substr(0, 80);
  }
  // The event name closes the last script and is absent from the first, so a page can tell from it
  // that the payload is complete.
  EXPECT_TRUE(scripts.back().ends_with(", \"ai-stream-end\");"));
  EXPECT_EQ(scripts.front().find("ai-stream-end"), std::string::npos);
  EXPECT_NE(bridge_user_script("main").find("dispatchEventPart(id, piece, name)"), std::string::npos);
}

TEST(Permissions, EventNames) {
  struct Case {
    const char* name;
    bool listen, emit;
  };
  const Case cases[] = {
      {"reload-notes", true, true},           {"screenshot-captured", true, true},
      {"ai-stream-chunk", true, true},        {"a_b:c/d", true, true},
      {"zelu://close-requested", true, false}, {"zelu://drag-drop", true, false},
      {"", false, false},                     {"has space", false, false},
      {"quote\"", false, false},             {"new\nline", false, false},
      {"caf\xc3\xa9", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_event_name(c.name, false).ok(), c.listen);
    EXPECT_EQ(check_event_name(c.name, true).ok(), c.emit);
  }
}
