#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace zelu::platform::linux_shell {

// Carries tasks from any thread to the GLib main loop. Tasks run in the order
// they were posted, whichever thread posted them.
class MainQueue {
public:
  void post(std::function<void()> task);

private:
  static int drain(void* self);
  std::mutex mu_;
  std::deque<std::function<void()>> tasks_;
  bool scheduled_ = false;
};

}  // namespace zelu::platform::linux_shell
