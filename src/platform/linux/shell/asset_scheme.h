#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "platform/linux/shell/held_replies.h"
#include "platform/web_shell.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace zelu::platform::linux_shell {

// Serves the embedded page under our own scheme: any path of our origin is
// answered by the asset lookup (every file of the table, however many),
// with its content type and the content security policy. A path below
// kHeldReplyPrefix is answered from the held answers of the asking view's
// window, never from the files, and never kept in a cache.
struct AssetScheme {
  std::string scheme;
  std::string origin;  // "zelu://app": requests for any other host fail
  AssetLookup assets;
  std::string content_security_policy;
  // The held answers of the window showing `view`, or null.
  std::function<HeldReplies*(WebKitWebView* view)> held_replies;
  // The stored files in the program image (may stay empty), and whether their
  // pages go back to the system after each answer: from the moment every
  // window has its page, the few later requests (a font, the icon) read
  // them from the program file again.
  const void* storage = nullptr;
  std::size_t storage_size = 0;
  bool release_after_serving = false;
};

// Gives the whole pages of the stored files back to the system. They stay
// readable: the next read takes them from the program file again.
void release_asset_storage(const AssetScheme& scheme);

// Registers `scheme` with `context`, as secure and CORS-enabled. `scheme`
// must outlive the context.
void register_asset_scheme(WebKitWebContext* context, const AssetScheme* scheme);

}  // namespace zelu::platform::linux_shell
