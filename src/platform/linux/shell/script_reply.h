#pragma once

#include <atomic>
#include <string>

#include "platform/linux/shell/main_queue.h"
#include "platform/web_shell.h"

typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCContext JSCContext;

namespace zelu::platform::linux_shell {

// The answer of one page message, given from any thread and handed to WebKit
// on the main thread. A reply dropped unanswered still settles the call.
class ScriptReply final : public Reply {
public:
  ScriptReply(MainQueue& queue, WebKitScriptMessageReply* reply, JSCContext* context);
  ~ScriptReply() override;
  void resolve(std::string value_json) override;
  void reject(std::string error_text) override;

private:
  void send(bool ok, std::string text);
  MainQueue& queue_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> answered_{false};
};

}  // namespace zelu::platform::linux_shell
