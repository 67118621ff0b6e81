#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_icon.h"
#include "config/assets.h"
#include "config/permissions.h"
#include "config/windows.h"
#include "core/result.h"

namespace zelu::config {

inline constexpr int kStartupFailureExitCode = 101;
inline constexpr std::size_t kContextThreadStackBytes = 8u * 1024u * 1024u;
// The name of the thread that builds the context (at most 15 bytes).
inline constexpr std::string_view kContextThreadName = "create-context";
inline constexpr std::string_view kThreadCreateError = "unable to create thread with 8MiB stack";

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;
  std::string build_metadata;
};

// Strict "MAJOR.MINOR.PATCH[-pre][+build]"; throws std::invalid_argument.
SemVer parse_semver(std::string_view text);

struct ParsedUrl {
  std::string scheme, host, path;
  std::uint16_t port = 0;
};

// "scheme://host[:port][/path]"; throws std::invalid_argument.
ParsedUrl parse_url(std::string_view text);

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;
};

struct SecuritySettings {
  // The pages' policy (also sent as a header by the scheme handler).
  std::string_view content_security_policy;
  bool freeze_prototype = false;
  bool asset_protocol_enabled = false;   // pages cannot load files from disk
  bool isolation_frame = false;          // direct page-to-native message path
  bool inject_global_shell_object = false;
};

struct BuildSettings {
  ParsedUrl dev_url;                     // development builds only
  std::string_view frontend_dist = "../dist";
};

struct AppConfig {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  const std::array<WindowDefinition, 3>* windows = nullptr;
  SecuritySettings security;
  BuildSettings build;
  std::array<std::string_view, 5> bundle_icons{};
  std::map<std::string, std::string> plugins;  // empty
  bool tray_icon_configured = false;
};

// Everything the shell needs before the event loop: built once, immutable.
struct AppContext {
  AppConfig config;
  PackageInfo package_info;
  IconImage default_window_icon{};
  const AssetTable* assets = nullptr;  // the embedded table, not copied
  ResolvedPermissions permissions;
  std::vector<std::string> plugin_page_scripts;  // empty
};

// Builds the context from built-in data only. Throws on a broken built-in
// value (it cannot happen in a correct build).
AppContext generate_app_context(const AssetTable& assets);

// Body of the context thread.
AppContext create_context_on_thread(const AssetTable& assets);

// Runs create_context_on_thread on a thread of its own with an 8 MiB stack and
// waits for it. Errors: kThreadCreateError, or the one-line reason the
// builder failed.
Result<AppContext> build_app_context(const AssetTable& assets);

// build_app_context, and on failure the message on standard error and exit
// code 101.
AppContext build_app_context_or_exit(const AssetTable& assets);

}  // namespace zelu::config
