#include "platform/linux/shell/script_reply.h"

#include <webkit2/webkit2.h>

#include <memory>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "platform/linux/shell/main_loop_trace.h"

namespace zelu::platform::linux_shell {
namespace {

// A larger answer goes to the page in pieces of at most this size.
constexpr std::size_t kReplyPieceBytes = std::size_t(256) << 10;

}  // namespace

ScriptReply::ScriptReply(MainQueue& queue, WebKitScriptMessageReply* reply, JSCContext* context)
    : queue_(queue), reply_(webkit_script_message_reply_ref(reply)),
      context_(JSC_CONTEXT(g_object_ref(context))) {}

ScriptReply::~ScriptReply() {
  // A call nobody answered still settles, so the page never waits forever.
  if (!answered_.exchange(true)) send(false, "no answer");
  WebKitScriptMessageReply* reply = reply_;
  JSCContext* context = context_;
  queue_.post([reply, context] {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  });
}

void ScriptReply::resolve(std::string value_json) {
  if (!answered_.exchange(true)) send(true, value_json.empty() ? "null" : std::move(value_json));
}

void ScriptReply::reject(std::string error_text) {
  if (!answered_.exchange(true)) send(false, std::move(error_text));
}

void ScriptReply::send(bool ok, std::string text) {
  // The last guard before the text becomes a script string.
  if (text.size() > kMaxReplyBytes) {
    ok = false;
    text = "the answer is too large for the page: " + std::to_string(text.size()) + " bytes, more than the " +
           std::to_string(kMaxReplyBytes >> 20) + " MiB limit";
  }
  // An error message travels as a C string: a NUL in it would cut it short.
  if (!ok)
    for (size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', at))
      text.replace(at, 1, "\xEF\xBF\xBD");
  WebKitScriptMessageReply* reply = webkit_script_message_reply_ref(reply_);
  JSCContext* context = JSC_CONTEXT(g_object_ref(context_));
  const std::size_t bytes = text.size();
  if (!ok || bytes <= kReplyPieceBytes) {
    queue_.post([reply, context, ok, text = std::move(text)] {
      if (ok) {
        JSCValue* v = jsc_value_new_string(context, text.c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
      } else {
        webkit_script_message_reply_return_error_message(reply, text.c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    }, "bridge reply", ok ? "value" : "error", bytes);
    return;
  }
  // A large answer becomes a script value a piece at a time, each piece a
  // task of its own, so the main loop turns to other work in between: the
  // page gets an array of strings that join to the JSON text.
  struct Pieces {
    std::string text;
    std::vector<std::string_view> views;
    JSCValue* array = nullptr;
  };
  auto pieces = std::make_shared<Pieces>();
  pieces->text = std::move(text);
  pieces->views = utf8_pieces(pieces->text, kReplyPieceBytes);
  const std::size_t count = pieces->views.size();
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t piece_bytes = pieces->views[i].size();
    queue_.post([pieces, context, i] {
      if (!pieces->array) pieces->array = jsc_value_new_array(context, G_TYPE_NONE);
      const std::string_view piece = pieces->views[i];
      GBytes* b = g_bytes_new_static(piece.data(), piece.size());
      JSCValue* v = jsc_value_new_string_from_bytes(context, b);
      g_bytes_unref(b);
      jsc_value_object_set_property_at_index(pieces->array, guint(i), v);
      g_object_unref(v);
    }, "bridge reply piece", std::to_string(i + 1) + "/" + std::to_string(count), piece_bytes);
  }
  queue_.post([pieces, reply, context] {
    webkit_script_message_reply_return_value(reply, pieces->array);
    g_object_unref(pieces->array);
    pieces->array = nullptr;
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }, "bridge reply", "pieces", bytes);
}

}  // namespace zelu::platform::linux_shell
