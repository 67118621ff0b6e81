#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace zelu::platform::linux_shell {

// Carries tasks from any thread to the GLib main loop. Tasks run in the order
// they were posted, whichever thread posted them, a few milliseconds of them
// at a time so that the loop's other sources get their turn in between. `what`, `detail` and
// `bytes` name the task in the main-loop trace.
class MainQueue {
public:
  void post(std::function<void()> task, const char* what = "posted task", std::string detail = {},
            std::size_t bytes = 0);

private:
  struct Entry {
    std::function<void()> task;
    const char* what;
    std::string detail;
    std::size_t bytes;
  };
  static int drain(void* self);
  std::mutex mu_;
  std::deque<Entry> tasks_;
  bool scheduled_ = false;
};

}  // namespace zelu::platform::linux_shell
