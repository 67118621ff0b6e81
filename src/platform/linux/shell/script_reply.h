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
// WebKit turns an answer into a script value on the main loop in one go, so
// an answer larger than a piece is not handed over itself: the page's window
// holds it (`held`) and the page gets {"handle", "pieces", "bytes"} instead,
// then takes it with one "reply.piece" message a piece, each answered with
// the piece as a string.
class ScriptReply final : public Reply {
public:
  ScriptReply(MainQueue& queue, WebKitScriptMessageReply* reply, JSCContext* context,
              std::weak_ptr<HeldReplies> held);
  ~ScriptReply() override;
  void resolve(std::string value_json) override;
  void reject(std::string error_text) override;
  // Resolves with `text` as a script string as it stands (a piece of a held
  // answer), not read as JSON.
  void resolve_piece(std::string text);

private:
  enum class Kind { json, piece, error };
  void send(Kind kind, std::string text);
  MainQueue& queue_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::weak_ptr<HeldReplies> held_;
  std::uint64_t page_ = 0;  // the page of `held_` that asked
  std::atomic<bool> answered_{false};
};

}  // namespace zelu::platform::linux_shell
