/*
 * Decides which shell operations a window's page may call, where its top frame may navigate and
 * which event names it may use. Constant tables hold the operation names, and expand_permission
 * turns a permission reference into names from them. ResolvedPermissions::resolve runs the grants
 * through it and builds a table from operation to window patterns, which allows consults through
 * glob_match. authorize_operation and decide_navigation look at the origin first and only then at
 * that table, and an operation with no entry there is refused. The default table is built once on
 * first use and then shared read-only.
 */
#include "config/permissions.h"

#include <array>
#include <stdexcept>

#include "config/web_origin.h"

namespace zelu::config {
namespace {

using sv = std::string_view;

// The size of each of these arrays must equal its number of names: too small does not compile, but
// too large silently adds empty names at the end, which would then be expanded like real
// operations.
constexpr std::array<sv, 8> kAppDefault{"app.version", "app.name", "app.shell-version", "app.identifier",
                                        "app.bundle-type", "app.register-listener", "app.remove-listener",
                                        "app.supports-multiple-windows"};
constexpr std::array<sv, 4> kEventDefault{"event.listen", "event.unlisten", "event.emit", "event.emit-to"};
constexpr std::array<sv, 5> kImageDefault{"image.new", "image.from-bytes", "image.from-path", "image.rgba",
                                          "image.size"};
constexpr std::array<sv, 22> kMenuDefault{
    "menu.new", "menu.append", "menu.prepend", "menu.insert", "menu.remove", "menu.remove-at", "menu.items",
    "menu.get", "menu.popup", "menu.create-default", "menu.set-as-app-menu", "menu.set-as-window-menu",
    "menu.text", "menu.set-text", "menu.is-enabled", "menu.set-enabled", "menu.set-accelerator",
    "menu.set-as-windows-menu-for-nsapp", "menu.set-as-help-menu-for-nsapp", "menu.is-checked",
    "menu.set-checked", "menu.set-icon"};
constexpr std::array<sv, 8> kPathDefault{"path.resolve-directory", "path.resolve", "path.normalize", "path.join",
                                         "path.dirname", "path.extname", "path.basename", "path.is-absolute"};
constexpr std::array<sv, 1> kResourcesDefault{"resources.close"};
constexpr std::array<sv, 12> kTrayDefault{
    "tray.new", "tray.get-by-id", "tray.remove-by-id", "tray.set-icon", "tray.set-menu", "tray.set-tooltip",
    "tray.set-title", "tray.set-visible", "tray.set-temp-dir-path", "tray.set-icon-as-template",
    "tray.set-icon-with-as-template", "tray.set-show-menu-on-left-click"};
constexpr std::array<sv, 4> kWebviewDefault{"webview.get-all-webviews", "webview.webview-position",
                                            "webview.webview-size", "webview.internal-toggle-devtools"};
constexpr std::array<sv, 28> kWindowDefault{
    "window.get-all-windows", "window.scale-factor", "window.inner-position", "window.outer-position",
    "window.inner-size", "window.outer-size", "window.is-fullscreen", "window.is-minimized",
    "window.is-maximized", "window.is-focused", "window.is-decorated", "window.is-resizable",
    "window.is-maximizable", "window.is-minimizable", "window.is-closable", "window.is-visible",
    "window.is-enabled", "window.title", "window.current-monitor", "window.primary-monitor",
    "window.monitor-from-point", "window.available-monitors", "window.cursor-position", "window.theme",
    "window.is-always-on-top", "window.activity-name", "window.scene-identifier",
    "window.internal-toggle-maximize"};
constexpr std::array<sv, 14> kStoreDefault{"store.load", "store.get-store", "store.set", "store.get",
                                           "store.has", "store.delete", "store.clear", "store.reset",
                                           "store.keys", "store.values", "store.entries", "store.length",
                                           "store.reload", "store.save"};
constexpr std::array<sv, 3> kAutostartDefault{"autostart.enable", "autostart.disable", "autostart.is-enabled"};
constexpr std::array<sv, 1> kDragDefault{"drag.start-drag"};
constexpr std::array<sv, 2> kOpenerDefault{"opener.open-url", "opener.reveal-item-in-dir"};

// Known to the shell but granted by no permission the pages hold.
constexpr std::array<sv, 66> kNeverGranted{
    // windows (40)
    "window.create", "window.destroy", "window.center", "window.maximize", "window.unmaximize",
    "window.toggle-maximize", "window.request-user-attention", "window.set-title", "window.set-decorations",
    "window.set-shadow", "window.set-effects", "window.set-resizable", "window.set-enabled",
    "window.set-focusable", "window.set-maximizable", "window.set-minimizable", "window.set-closable",
    "window.set-fullscreen", "window.set-simple-fullscreen", "window.set-icon", "window.set-skip-taskbar",
    "window.set-cursor-grab", "window.set-cursor-visible", "window.set-cursor-icon",
    "window.set-cursor-position", "window.set-ignore-cursor-events", "window.set-min-size",
    "window.set-max-size", "window.set-size-constraints", "window.set-always-on-bottom",
    "window.set-content-protected", "window.set-background-color", "window.set-badge-count",
    "window.set-badge-label", "window.set-overlay-icon", "window.set-progress-bar",
    "window.set-visible-on-all-workspaces", "window.set-title-bar-style", "window.set-theme",
    "window.start-resize-dragging",
    // web views (13)
    "webview.create-webview", "webview.create-webview-window", "webview.webview-close",
    "webview.webview-hide", "webview.webview-show", "webview.set-webview-size",
    "webview.set-webview-position", "webview.set-webview-focus", "webview.set-webview-auto-resize",
    "webview.set-webview-background-color", "webview.reparent", "webview.print",
    "webview.clear-all-browsing-data",
    // application (7)
    "app.app-hide", "app.app-show", "app.default-window-icon", "app.set-app-theme", "app.set-dock-visibility",
    "app.fetch-data-store-identifiers", "app.remove-data-store",
    // opener (1) and system-wide shortcuts (5)
    "opener.open-path", "global-shortcut.register", "global-shortcut.register-all",
    "global-shortcut.unregister", "global-shortcut.unregister-all", "global-shortcut.is-registered"};

// Single window and web-view permissions: "core:window:allow-show" -> "window.show".
constexpr std::array<sv, 13> kSinglePermissions{
    "window.show", "window.hide", "window.close", "window.minimize", "window.unminimize",
    "window.set-always-on-top", "window.set-focus", "window.set-position", "window.set-size",
    "window.start-dragging", "webview.set-webview-zoom", "opener.open-url", "opener.reveal-item-in-dir"};

template <std::size_t N>
void append(std::vector<sv>& out, const std::array<sv, N>& ops) {
  out.insert(out.end(), ops.begin(), ops.end());
}

// These labels contain no wildcards, so each pattern fits exactly one label. The overlay is absent
// from the second list and therefore gets no opener operation.
constexpr std::array<sv, 3> kAllWindows{"main", "notebook", "overlay"};
constexpr std::array<sv, 2> kLinkWindows{"main", "notebook"};
constexpr std::array<sv, 15> kCommonPermissions{
    "core:default",
    "core:window:allow-show", "core:window:allow-hide", "core:window:allow-close",
    "core:window:allow-minimize", "core:window:allow-unminimize", "core:window:allow-set-always-on-top",
    "core:window:allow-set-focus", "core:window:allow-set-position", "core:window:allow-set-size",
    "core:window:allow-start-dragging",
    "core:webview:allow-set-webview-zoom",
    "store:default", "drag:default", "autostart:default"};
constexpr std::array<sv, 1> kLinkPermissions{"opener:default"};

// A Grant holds spans, not copies, so the arrays it refers to need static storage like those
// above.
const std::array<Grant, 2> kGrants{Grant{kAllWindows, kCommonPermissions}, Grant{kLinkWindows, kLinkPermissions}};

// glob_match must use up the whole text, so these patterns are anchored at the start. Bytes are
// compared exactly, which means the scheme has to be in lower case.
constexpr std::array<sv, 4> kOpenerScope{"mailto:*", "tel:*", "http://*", "https://*"};

}  // namespace

std::span<const Grant> window_grants() { return kGrants; }

// The returned views point into the constant tables and not into ref, so they stay valid after a
// temporary reference string is gone. The recursive call below relies on this.
std::vector<std::string_view> expand_permission(std::string_view ref) {
  std::vector<sv> out;
  if (ref == "core:default") {
    // Each area is expanded through its own set, so a name added to an area's array reaches
    // core:default too. The nine areas give 92 names.
    for (sv area : {"path", "event", "window", "webview", "app", "image", "resources", "menu", "tray"}) {
      auto part = expand_permission(std::string("core:") + std::string(area) + ":default");
      out.insert(out.end(), part.begin(), part.end());
    }
    return out;
  }
  if (ref == "core:path:default") append(out, kPathDefault);
  else if (ref == "core:event:default") append(out, kEventDefault);
  else if (ref == "core:window:default") append(out, kWindowDefault);
  else if (ref == "core:webview:default") append(out, kWebviewDefault);
  else if (ref == "core:app:default") append(out, kAppDefault);
  else if (ref == "core:image:default") append(out, kImageDefault);
  else if (ref == "core:resources:default") append(out, kResourcesDefault);
  else if (ref == "core:menu:default") append(out, kMenuDefault);
  else if (ref == "core:tray:default") append(out, kTrayDefault);
  else if (ref == "store:default") append(out, kStoreDefault);
  else if (ref == "drag:default") append(out, kDragDefault);
  else if (ref == "autostart:default") append(out, kAutostartDefault);
  else if (ref == "opener:default") append(out, kOpenerDefault);
  // An empty list means that no named set matched. This works because each set has at least one
  // name; an empty set would fall through and be reported as unknown.
  if (!out.empty()) return out;

  // "core:<area>:allow-<op>" or "<plugin>:allow-<op>"
  constexpr sv kCore = "core:";
  sv rest = ref.starts_with(kCore) ? ref.substr(kCore.size()) : ref;
  const auto colon = rest.find(':');
  // For "core:window:allow-show" the rest is "window:allow-show" with its colon at 6. Skipping 7
  // characters, the colon and "allow-", starts the operation at 13 and gives "window.show".
  if (colon != sv::npos && rest.substr(colon + 1).starts_with("allow-")) {
    const std::string op = std::string(rest.substr(0, colon)) + "." + std::string(rest.substr(colon + 7));
    for (sv single : kSinglePermissions) {
      // Returns the view from the table rather than one of the local op, which is destroyed on
      // return. A well-formed name that is not in the table ends in the throw below.
      if (single == op) return {single};
    }
  }
  throw std::invalid_argument("unknown permission: " + std::string(ref));
}

// The list is built on the first call and lives until the program ends, so the span stays valid.
// The five sets give 112 names, the zoom operation 1, the single window permissions 10 and the
// ungranted names 66, in all 189.
std::span<const std::string_view> known_operations() {
  static const std::vector<sv> all = [] {
    std::vector<sv> v;
    for (auto ref : {"core:default", "store:default", "drag:default", "autostart:default", "opener:default"}) {
      auto part = expand_permission(ref);
      v.insert(v.end(), part.begin(), part.end());
    }
    v.push_back("webview.set-webview-zoom");
    // Only the window entries are added here: the opener entries already came with opener:default
    // and the zoom operation was added above, so taking the whole array would list them twice.
    for (sv single : kSinglePermissions) {
      if (single.starts_with("window.")) v.push_back(single);
    }
    v.insert(v.end(), kNeverGranted.begin(), kNeverGranted.end());
    return v;
  }();
  return all;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative wildcard match with one back-track point.
  std::size_t p = 0, t = 0, star = sv::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // Remember the star and the text position, and first let the star cover nothing.
      star = p++;
      mark = t;
    } else if (star != sv::npos) {
      // On a mismatch the latest star takes one more character and matching resumes right after
      // it. For "*ab" on "aab", 'b' fails against the second 'a', so the star covers the first 'a'
      // and the retry from position 1 succeeds. Earlier stars need no retry, hence the single
      // saved position.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up, and stars left at the end stand for nothing: "tel:*" accepts "tel:". Any
  // other leftover pattern character means no match.
  return p == pattern.size();
}

bool opener_allows_url(std::string_view url) {
  for (sv pattern : kOpenerScope) {
    if (glob_match(pattern, url)) return true;
  }
  return false;
}

// Patterns from several grants add up for the same operation, so a grant can widen access but not
// take it away. If a pattern or reference is bad, the throw discards the partly filled table.
ResolvedPermissions ResolvedPermissions::resolve(std::span<const Grant> grants) {
  ResolvedPermissions out;
  for (const Grant& g : grants) {
    for (sv pattern : g.window_patterns) {
      if (pattern.empty()) throw std::invalid_argument("empty window label pattern");
    }
    for (sv ref : g.permissions) {
      for (sv op : expand_permission(ref)) {
        // Indexing creates the entry, so a grant without window patterns would still add its
        // operations to operation_count, while allows would refuse them for every window.
        auto& patterns = out.table_[std::string(op)];
        for (sv pattern : g.window_patterns) {
          bool seen = false;
          // Keeps each pattern once per operation, even when two references or grants lead to the
          // same operation.
          for (const auto& have : patterns) seen = seen || have == pattern;
          if (!seen) patterns.emplace_back(pattern);
        }
      }
    }
  }
  return out;
}

bool ResolvedPermissions::allows(std::string_view operation, std::string_view window_label) const {
  // The map's transparent comparator lets find take the string_view directly, without building a
  // std::string for each check.
  auto it = table_.find(operation);
  if (it == table_.end()) return false;
  for (const auto& pattern : it->second) {
    if (glob_match(pattern, window_label)) return true;
  }
  return false;
}

const ResolvedPermissions& default_permissions() {
  // Initialisation of a local static is thread-safe, so concurrent first callers wait for one
  // result. If resolve throws, the exception reaches the caller and the next call tries again.
  static const ResolvedPermissions resolved = ResolvedPermissions::resolve(window_grants());
  return resolved;
}

Status authorize_operation(const ResolvedPermissions& permissions, std::string_view operation,
                           std::string_view window_label, std::string_view page_uri) {
  // The origin comes before the table, so a foreign page gets the same error whether or not the
  // operation exists.
  if (!is_own_origin(page_uri)) return Status::err(std::string(kForeignOriginError));
  if (!permissions.allows(operation, window_label)) {
    return Status::err("not allowed: " + std::string(operation) + " on window " + std::string(window_label));
  }
  return ok_status();
}

Status authorize_operation(std::string_view operation, std::string_view window_label, std::string_view page_uri) {
  return authorize_operation(default_permissions(), operation, window_label, page_uri);
}

NavigationAction decide_navigation(std::string_view window_label, std::string_view uri, bool user_followed_link) {
  if (is_own_origin(uri)) return NavigationAction::load;
  if (user_followed_link && opener_allows_url(uri) && default_permissions().allows("opener.open-url", window_label)) {
    return NavigationAction::open_externally;
  }
  return NavigationAction::refuse;
}

Status check_event_name(std::string_view name, bool for_emit) {
  bool valid = !name.empty();
  for (char ch : name) {
    // Explicit ranges keep the result independent of the locale, and the bytes of non-ASCII
    // characters fall outside them.
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' ||
                    ch == '/' || ch == ':' || ch == '_';
    valid = valid && ok;
  }
  if (!valid) {
    return Status::err("invalid event name: only letters, digits, '-', '/', ':' and '_' are allowed");
  }
  if (for_emit && name.starts_with(kShellEventPrefix)) {
    return Status::err("not allowed: event.emit of the shell's own event " + std::string(name));
  }
  return ok_status();
}

// Takes neither a window label nor a command name: the grants play no part here, and the page's
// origin alone decides.
Status authorize_command(std::string_view page_uri) {
  if (!is_own_origin(page_uri)) return Status::err(std::string(kForeignOriginError));
  return ok_status();
}

}  // namespace zelu::config
