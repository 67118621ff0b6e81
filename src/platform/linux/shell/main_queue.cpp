#include "platform/linux/shell/main_queue.h"

#include <glib.h>

#include "platform/linux/shell/main_loop_trace.h"

namespace zelu::platform::linux_shell {
namespace {

constexpr gint64 kSliceUs = 4000;

}  // namespace

void MainQueue::post(std::function<void()> task, const char* what, std::string detail, std::size_t bytes) {
  std::lock_guard lock(mu_);
  tasks_.push_back(Entry{std::move(task), what, std::move(detail), bytes});
  if (!scheduled_) {
    scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, this, nullptr);
  }
}

int MainQueue::drain(void* p) {
  auto* self = static_cast<MainQueue*>(p);
  // A burst of tasks (a fast stream's events, the pieces of a large answer)
  // runs a few milliseconds at a time: then the loop turns to input, drawing
  // and the pages' messages before it goes on.
  const gint64 until = g_get_monotonic_time() + kSliceUs;
  for (;;) {
    if (g_get_monotonic_time() >= until) return G_SOURCE_CONTINUE;
    Entry entry;
    {
      std::lock_guard lock(self->mu_);
      if (self->tasks_.empty()) {
        self->scheduled_ = false;
        return G_SOURCE_REMOVE;
      }
      entry = std::move(self->tasks_.front());
      self->tasks_.pop_front();
    }
    main_loop_trace::Scope scope(entry.what, entry.detail, entry.bytes);
    entry.task();
  }
}

}  // namespace zelu::platform::linux_shell
