#include "platform/linux/shell/main_queue.h"

#include <glib.h>

namespace zelu::platform::linux_shell {

void MainQueue::post(std::function<void()> task) {
  std::lock_guard lock(mu_);
  tasks_.push_back(std::move(task));
  if (!scheduled_) {
    scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, this, nullptr);
  }
}

int MainQueue::drain(void* p) {
  auto* self = static_cast<MainQueue*>(p);
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(self->mu_);
      if (self->tasks_.empty()) {
        self->scheduled_ = false;
        return G_SOURCE_REMOVE;
      }
      task = std::move(self->tasks_.front());
      self->tasks_.pop_front();
    }
    task();
  }
}

}  // namespace zelu::platform::linux_shell
