#include "platform/linux/shell/script_reply.h"

#include <webkit2/webkit2.h>

namespace zelu::platform::linux_shell {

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
  });
}

}  // namespace zelu::platform::linux_shell
