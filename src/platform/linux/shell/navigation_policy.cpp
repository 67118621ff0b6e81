/*
 * Decides which navigations a web view may carry out. attach_navigation_policy connects two signal
 * handlers: on_decide_policy loads pages of the given origin and two blank addresses, blocks other
 * navigations and hands web, mail and phone links the user followed to a callback, while on_create
 * refuses new views. Returning TRUE tells WebKit the decision was made here; FALSE leaves it to
 * the default handling.
 */
#include "platform/linux/shell/navigation_policy.h"

#include <webkit2/webkit2.h>

#include <cstring>

#include "platform/linux/shell/origin.h"

namespace zelu::platform::linux_shell {
namespace {

struct Policy {
  std::string origin;
  std::function<void(const char*)> open_externally;
};

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer p) {
  auto* self = static_cast<Policy*>(p);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  const bool link = webkit_navigation_action_get_navigation_type(action) ==
                    WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  const guint modifiers = webkit_navigation_action_get_modifiers(action);
  // Ctrl or Shift counts as asking for a new window, so even a link within the origin is then not
  // loaded in this view.
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                          (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK));
  const bool external_scheme = uri_has_scheme(uri, {"http", "https", "mailto", "tel"});

  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && !new_window &&
      (within_origin(self->origin, uri) ||
       (uri && (std::strcmp(uri, "about:blank") == 0 || std::strcmp(uri, "about:srcdoc") == 0)))) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Everything else stays out of the view; a link the user followed goes to
  // the system's handler instead.
  webkit_policy_decision_ignore(decision);
  // Button 0 means no mouse button, as when a link is followed from the keyboard, and 1 is the
  // left one; a middle click (2) opens nothing.
  const bool left_button = webkit_navigation_action_get_mouse_button(action) <= 1;
  const bool meta_or_alt = modifiers & (GDK_META_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK);
  // The user gesture is required so that a script cannot launch outside programs by itself.
  if (external_scheme && (link || new_window) && left_button && !meta_or_alt &&
      webkit_navigation_action_is_user_gesture(action)) {
    if (self->open_externally) self->open_externally(uri);
  }
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // pages never open windows of their own
}

}  // namespace

void attach_navigation_policy(WebKitWebView* view, std::string origin,
                              std::function<void(const char* uri)> open_externally) {
  // The signal connection owns the policy: its destroy notify deletes it once the handler is
  // disconnected, which happens at the latest when the view is finalized.
  auto* policy = new Policy{std::move(origin), std::move(open_externally)};
  g_signal_connect_data(view, "decide-policy", G_CALLBACK(&on_decide_policy), policy,
                        +[](gpointer p, GClosure*) { delete static_cast<Policy*>(p); }, GConnectFlags(0));
  g_signal_connect(view, "create", G_CALLBACK(&on_create), nullptr);
}

}  // namespace zelu::platform::linux_shell
