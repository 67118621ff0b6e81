#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/linux/shell/held_replies.h"
#include "platform/linux/shell/main_queue.h"
#include "platform/web_shell.h"

typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCContext JSCContext;

namespace zelu::platform::linux_shell {

// The answer of one page message, given from any thread and handed to WebKit
// on the main thread. A reply dropped unanswered still settles the call.
//
// WebKit turns an answer into a script value in the program's own JavaScript
// heap, on the main loop, so an answer larger than kLargestScriptReplyBytes
// is not handed over itself: the page's window holds it (`held`) and the page
// gets {"handle", "path", "bytes"} instead, then takes the whole text from our
// URI scheme at that path (see AssetScheme::held_replies).
class ScriptReply final : public Reply {
public:
  ScriptReply(MainQueue& queue, WebKitScriptMessageReply* reply, JSCContext* context,
              std::weak_ptr<HeldReplies> held);
  ~ScriptReply() override;
  void resolve(std::string value_json) override;
  void reject(std::string error_text) override;

private:
  enum class Kind { json, error };
  void send(Kind kind, std::string text);
  MainQueue& queue_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::weak_ptr<HeldReplies> held_;
  std::uint64_t page_ = 0;  // the page of `held_` that asked
  std::atomic<bool> answered_{false};
};

}  // namespace zelu::platform::linux_shell
