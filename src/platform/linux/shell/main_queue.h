#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

typedef struct _GSource GSource;

namespace zelu::platform::linux_shell {

// Carries tasks from any thread to the GLib main loop. Tasks run in the order
// they were posted, whichever thread posted them, a few milliseconds of them
// at a time so that the loop's other sources get their turn in between. `what`, `detail` and
// `bytes` name the task in the main-loop trace.
//
// A posting thread takes only this queue's own lock, for the push, and wakes
// the loop through an event descriptor that the loop polls: it never takes the
// main context's lock, so a poster that is put off the CPU at a bad moment
// cannot hold the loop up.
class MainQueue {
public:
  MainQueue();  // on the main thread, once the main context exists
  ~MainQueue();
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  void post(std::function<void()> task, const char* what = "posted task", std::string detail = {},
            std::size_t bytes = 0);

private:
  struct Entry {
    std::function<void()> task;
    const char* what;
    std::string detail;
    std::size_t bytes;
  };
  static int dispatch(GSource* source, int (*callback)(void*), void* user_data);
  void drain();
  void wake();
  std::mutex mu_;
  std::deque<Entry> tasks_;
  bool woken_ = false;  // a wake-up is on its way or the queue is being drained
  int wake_fd_ = -1;
  GSource* source_ = nullptr;
};

}  // namespace zelu::platform::linux_shell
