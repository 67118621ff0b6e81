/*
 * Carries one answer from whichever thread gives it to WebKit on the main queue. resolve, reject
 * and the destructor compete for one atomic flag, and the winner goes through send, which fixes
 * the final text and posts a closure. That closure hands over an error, a string, or a handle to
 * text kept in HeldReplies. Closures own references and copies instead of using the ScriptReply,
 * which may be gone when they run.
 */
#include "platform/linux/shell/script_reply.h"

#include <webkit2/webkit2.h>

#include <chrono>

#include "platform/linux/shell/main_loop_trace.h"

namespace zelu::platform::linux_shell {
namespace {

// Lets go of the answers the page never came for, until none is left.
void sweep_later(const std::weak_ptr<HeldReplies>& weak, std::chrono::steady_clock::duration keep) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(keep).count();
  // Runs at half the keeping time, at least one second apart: 30 s gives 15, while 1 s gives 0 and
  // is raised to 1.
  g_timeout_add_seconds_full(
      G_PRIORITY_LOW, guint(std::max<long long>(1, seconds / 2)),
      +[](gpointer p) -> gboolean {
        // The weak pointer lets the window's store die while the timer is pending; the next tick
        // then ends it, and the destroy notify frees the pointer.
        auto held = static_cast<std::weak_ptr<HeldReplies>*>(p)->lock();
        return held && held->drop_expired() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      new std::weak_ptr<HeldReplies>(weak), +[](gpointer p) { delete static_cast<std::weak_ptr<HeldReplies>*>(p); });
}

}  // namespace

ScriptReply::ScriptReply(MainQueue& queue, WebKitScriptMessageReply* reply, JSCContext* context,
                         std::weak_ptr<HeldReplies> held)
    : queue_(queue), reply_(webkit_script_message_reply_ref(reply)),
      context_(JSC_CONTEXT(g_object_ref(context))), held_(std::move(held)) {
  // Remembers which page asked, so that send can tell later whether the window has moved on to
  // another.
  if (auto h = held_.lock()) page_ = h->page();
}

ScriptReply::~ScriptReply() {
  // A call nobody answered still settles, so the page never waits forever.
  if (!answered_.exchange(true)) send(Kind::error, "no answer");
  WebKitScriptMessageReply* reply = reply_;
  JSCContext* context = context_;
  // Released on the queue because the last owner may be on another thread. An answer still queued
  // has references of its own.
  queue_.post([reply, context] {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  });
}

void ScriptReply::resolve(std::string value_json) {
  if (!answered_.exchange(true)) send(Kind::json, value_json.empty() ? "null" : std::move(value_json));
}

void ScriptReply::reject(std::string error_text) {
  if (!answered_.exchange(true)) send(Kind::error, std::move(error_text));
}

void ScriptReply::send(Kind kind, std::string text) {
  // The last guard before the text becomes a script string.
  if (text.size() > kMaxReplyBytes) {
    kind = Kind::error;
    text = "the answer is too large for the page: " + std::to_string(text.size()) + " bytes, more than the " +
           std::to_string(kMaxReplyBytes >> 20) + " MiB limit";
  }
  // An error message travels as a C string: a NUL in it would cut it short.
  if (kind == Kind::error)
    for (size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', at))
      text.replace(at, 1, "\xEF\xBF\xBD");
  WebKitScriptMessageReply* reply = webkit_script_message_reply_ref(reply_);
  JSCContext* context = JSC_CONTEXT(g_object_ref(context_));
  // Read before `text` is moved into the closure, as the size is also an argument of the same post
  // call.
  const std::size_t bytes = text.size();
  const bool held = kind == Kind::json && bytes > kLargestScriptReplyBytes;
  const char* detail = held ? "held" : kind == Kind::error ? "error" : "value";
  queue_.post([reply, context, kind, held, text = std::move(text), weak = held_, page = page_]() mutable {
    if (kind == Kind::error) {
      webkit_script_message_reply_return_error_message(reply, text.c_str());
    } else if (held) {
      auto holder = weak.lock();
      // Compared when the closure runs, not when the answer was given, because the page can change
      // in between.
      if (!holder || holder->page() != page) {
        // The page that asked has gone: nobody is left to take the answer.
        webkit_script_message_reply_return_error_message(reply, "the page that asked has gone");
      } else {
        const HeldReplies::Handle h = holder->hold(std::move(text));
        if (holder->take_sweep()) sweep_later(weak, holder->keep());
        const std::string handle = "{\"handle\":" + std::to_string(h.id) + ",\"path\":\"" + held_reply_path(h) +
                                   "\",\"bytes\":" + std::to_string(h.bytes) + "}";
        JSCValue* v = jsc_value_new_from_json(context, handle.c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
      }
    } else {
      // A small answer arrives as a string of JSON text, a held one as an object, so the page can
      // tell them apart by type.
      JSCValue* v = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }, "bridge reply", detail, bytes);
}

}  // namespace zelu::platform::linux_shell
