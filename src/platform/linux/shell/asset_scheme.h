#pragma once

#include <string>

#include "platform/web_shell.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace zelu::platform::linux_shell {

// Serves the embedded page under our own scheme: any path of our origin is
// answered by the asset lookup (every file of the table, however many),
// with its content type and the content security policy.
struct AssetScheme {
  std::string scheme;
  std::string origin;  // "zelu://app": requests for any other host fail
  AssetLookup assets;
  std::string content_security_policy;
};

// Registers `scheme` with `context`, as secure and CORS-enabled. `scheme`
// must outlive the context.
void register_asset_scheme(WebKitWebContext* context, const AssetScheme* scheme);

}  // namespace zelu::platform::linux_shell
