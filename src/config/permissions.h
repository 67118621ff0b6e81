#pragma once

#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace zelu::config {

// Built-in operations of the shell are named "<area>.<operation>", e.g.
// "window.show", "event.emit", "opener.open-url". The program's own named
// commands are not operations and are never checked here.

// One grant: windows whose label matches one of the patterns may call the
// operations of every referenced permission (a single permission such as
// "core:window:allow-show" or a named set such as "core:default"). Grants
// apply to our own embedded content only.
struct Grant {
  std::span<const std::string_view> window_patterns;
  std::span<const std::string_view> permissions;
};

// The two grants the pages get.
std::span<const Grant> window_grants();

// Operations a permission reference stands for; throws std::invalid_argument
// for a reference that does not exist.
std::vector<std::string_view> expand_permission(std::string_view reference);

// Every operation name the shell knows, granted or not.
std::span<const std::string_view> known_operations();

// Glob match of a window label (or URL) against a pattern: "*" any run of
// characters, "?" one character, everything else literal.
bool glob_match(std::string_view pattern, std::string_view text);

// The opener's URL scope: the URLs the open-URL operation may open.
bool opener_allows_url(std::string_view url);
inline constexpr std::string_view kOpenerScopeError = "url not allowed by the opener scope: ";

// The grants compiled into a table keyed by operation.
class ResolvedPermissions {
public:
  // Throws std::invalid_argument for an unknown permission reference or an
  // empty window pattern.
  static ResolvedPermissions resolve(std::span<const Grant> grants);

  bool allows(std::string_view operation, std::string_view window_label) const;
  std::size_t operation_count() const { return table_.size(); }

private:
  std::map<std::string, std::vector<std::string>, std::less<>> table_;
};

// The resolved form of window_grants(), built once.
const ResolvedPermissions& default_permissions();

// Whether a page at `page_uri` in the window `window_label` may call the
// operation. Refusals name the operation; a page outside our own origin is
// refused whatever the operation.
Status authorize_operation(const ResolvedPermissions& permissions, std::string_view operation,
                           std::string_view window_label, std::string_view page_uri);
Status authorize_operation(std::string_view operation, std::string_view window_label,
                           std::string_view page_uri);

// What a view does with a navigation of its top frame to `uri`: pages of our
// own origin load; a link the user followed to a URL inside the opener scope
// opens with the system's default handler (only in windows granted the
// opener); everything else is refused.
enum class NavigationAction { load, open_externally, refuse };
NavigationAction decide_navigation(std::string_view window_label, std::string_view uri, bool user_followed_link);

// Window-local events the shell sends to one page ("zelu://close-requested",
// "zelu://drag-drop") start with this; pages may not emit such names.
inline constexpr std::string_view kShellEventPrefix = "zelu://";

// An event name a page may emit or listen to: letters, digits, "-", "/", ":"
// and "_", not empty; emitting additionally refuses the shell's own prefix.
Status check_event_name(std::string_view name, bool for_emit);

// A named command (`kind: "invoke"`) is open to every window of our own
// origin and to nothing else.
Status authorize_command(std::string_view page_uri);

}  // namespace zelu::config
