#include "platform/linux/shell/asset_scheme.h"

#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <system_error>
#include <thread>

#include "platform/linux/shell/main_loop_trace.h"
#include "platform/linux/shell/origin.h"

namespace zelu::platform::linux_shell {
namespace {

// A held answer may be megabytes, made on a worker thread: giving such a
// block back to the system (glibc trims the worker's heap, the kernel unmaps
// its pages) took 10 to 20 ms of the main loop each time. A body that large
// is let go on a thread of its own.
constexpr std::size_t kReleaseAsideBytes = std::size_t(1) << 20;

void release_body(gpointer p) {
  auto* body = static_cast<std::string*>(p);
  if (body->capacity() >= kReleaseAsideBytes) {
    try {
      std::thread([body] { delete body; }).detach();
      return;
    } catch (const std::system_error&) {
      // No thread to be had: let it go here.
    }
  }
  delete body;
}

void finish(WebKitURISchemeRequest* request, std::string body, const char* content_type, int status,
            const std::string& content_security_policy, bool cacheable) {
  auto* bytes = new std::string(std::move(body));
  GBytes* data = g_bytes_new_with_free_func(bytes->data(), bytes->size(), &release_body, bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(data)));
  webkit_uri_scheme_response_set_content_type(response, content_type);
  webkit_uri_scheme_response_set_status(response, guint(status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type);
  if (!content_security_policy.empty()) {
    soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy.c_str());
  }
  if (!cacheable) soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(data);
}

// The next slice of a held answer, for the window that was answered; a
// refusal comes as its words with status 404.
void serve_held_reply(WebKitURISchemeRequest* request, const AssetScheme& self, std::string_view path) {
  main_loop_trace::Scope scope("held answer request");
  HeldReplies* held = self.held_replies ? self.held_replies(webkit_uri_scheme_request_get_web_view(request)) : nullptr;
  auto answer = held ? take_held_reply(*held, path) : Result<std::string>::err("the page that asked has gone");
  if (answer) {
    finish(request, std::move(answer).value(), "application/json; charset=utf-8", 200, "", false);
  } else {
    finish(request, answer.error(), "text/plain; charset=utf-8", 404, "", false);
  }
}

void serve(WebKitURISchemeRequest* request, gpointer p) {
  const auto* self = static_cast<const AssetScheme*>(p);
  auto fail = [&] {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  };
  // Only our own host is served.
  if (!within_origin(self->origin, webkit_uri_scheme_request_get_uri(request))) return fail();
  const char* path = webkit_uri_scheme_request_get_path(request);
  const std::string_view where = path ? path : "";
  if (where.starts_with(kHeldReplyPrefix)) return serve_held_reply(request, *self, where);
  main_loop_trace::Scope scope("asset request", path ? path : "");
  std::optional<Asset> asset;
  if (self->assets) asset = self->assets(where);
  if (!asset) return fail();
  finish(request, std::move(asset->bytes), asset->content_type.c_str(), 200, self->content_security_policy, true);
  if (self->release_after_serving) release_asset_storage(*self);
}

}  // namespace

void release_asset_storage(const AssetScheme& scheme) {
  if (!scheme.storage || scheme.storage_size == 0) return;
  // Only pages that hold nothing but stored files: the program's other data
  // may share the first and the last.
  const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
  const std::uintptr_t begin = std::uintptr_t(scheme.storage);
  const std::uintptr_t first = (begin + page - 1) / page * page;
  const std::uintptr_t end = (begin + scheme.storage_size) / page * page;
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}

void register_asset_scheme(WebKitWebContext* context, const AssetScheme* scheme) {
  const char* name = scheme->scheme.c_str();
  webkit_web_context_register_uri_scheme(context, name, &serve, const_cast<AssetScheme*>(scheme), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, name);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name);
}

}  // namespace zelu::platform::linux_shell
