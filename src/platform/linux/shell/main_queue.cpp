#include "platform/linux/shell/main_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>

#include "platform/linux/shell/main_loop_trace.h"

namespace zelu::platform::linux_shell {
namespace {

constexpr gint64 kSliceUs = 4000;

struct QueueSource {
  GSource base;
  MainQueue* queue;
};

}  // namespace

MainQueue::MainQueue() {
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  static GSourceFuncs funcs = {nullptr, nullptr, &MainQueue::dispatch, nullptr, nullptr, nullptr};
  source_ = g_source_new(&funcs, sizeof(QueueSource));
  reinterpret_cast<QueueSource*>(source_)->queue = this;
  g_source_set_priority(source_, G_PRIORITY_DEFAULT);
  g_source_set_name(source_, "main queue");
  g_source_add_unix_fd(source_, wake_fd_, G_IO_IN);
  g_source_attach(source_, nullptr);
}

MainQueue::~MainQueue() {
  g_source_destroy(source_);
  g_source_unref(source_);
  close(wake_fd_);
}

void MainQueue::wake() {
  const uint64_t one = 1;
  while (write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void MainQueue::post(std::function<void()> task, const char* what, std::string detail, std::size_t bytes) {
  bool wake_loop;
  {
    std::lock_guard lock(mu_);
    tasks_.push_back(Entry{std::move(task), what, std::move(detail), bytes});
    wake_loop = !woken_;
    woken_ = true;
  }
  if (wake_loop) wake();
}

int MainQueue::dispatch(GSource* source, int (*)(void*), void*) {
  reinterpret_cast<QueueSource*>(source)->queue->drain();
  return G_SOURCE_CONTINUE;
}

void MainQueue::drain() {
  uint64_t count;
  while (read(wake_fd_, &count, sizeof count) < 0 && errno == EINTR) {
  }
  // A burst of tasks (a fast stream's events, the pieces of a large event)
  // runs a few milliseconds at a time: then the loop turns to input, drawing
  // and the pages' messages before it goes on.
  const gint64 until = g_get_monotonic_time() + kSliceUs;
  for (;;) {
    if (g_get_monotonic_time() >= until) {
      wake();  // the rest on the loop's next turn
      return;
    }
    Entry entry;
    {
      std::lock_guard lock(mu_);
      if (tasks_.empty()) {
        woken_ = false;
        return;
      }
      entry = std::move(tasks_.front());
      tasks_.pop_front();
    }
    main_loop_trace::Scope scope(entry.what, entry.detail, entry.bytes);
    entry.task();
  }
}

}  // namespace zelu::platform::linux_shell
