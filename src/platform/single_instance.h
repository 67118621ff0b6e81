#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace zelu::platform {

// Keeps this process reachable by later launches until it is destroyed.
class InstanceGuard {
public:
  virtual ~InstanceGuard() = default;
};

struct InstanceClaim {
  // Empty when a running first instance took the hand-over.
  std::unique_ptr<InstanceGuard> guard;
  bool handed_over = false;
};

// Claims the single instance named by `identifier`. When another instance of
// the same user already runs, hands it `message` and reports handed_over once
// it has been handled. Otherwise this becomes the first instance: every later
// launch's message is passed to `on_message` on the GLib main loop.
Result<InstanceClaim> claim_single_instance(std::string_view identifier, std::string message,
                                            std::function<void(std::string)> on_message);

}  // namespace zelu::platform
