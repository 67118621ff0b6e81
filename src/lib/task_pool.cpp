/*
 * Feeds one locked queue to a fixed set of threads. Submitting wakes one sleeper, which takes the
 * oldest job and runs it outside the lock.
 */
#include "lib/task_pool.h"

#include <algorithm>

namespace zelu {

std::size_t TaskPool::default_worker_count() {
  std::size_t cores = std::thread::hardware_concurrency();
  // The core count may be reported as 0 when unknown; that and 4 cores give 8, while 64 gives 32.
  return std::clamp<std::size_t>(cores, 8, 32);
}

TaskPool::TaskPool(std::size_t workers) {
  // With zero workers, queued jobs would not run until someone joined.
  workers = std::max<std::size_t>(workers, 1);
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock so a worker about to sleep cannot miss the wake-up.
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void TaskPool::push(std::unique_ptr<JobBase> job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void TaskPool::work() {
  while (true) {
    std::unique_ptr<JobBase> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Reached with an empty queue just when stopping, so queued jobs drain first.
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      job->run();
    } catch (...) {
      // A task answers its own faults; nothing may end a worker.
    }
  }
}

TaskPool& process_task_pool() {
  static TaskPool* pool = new TaskPool();
  return *pool;
}

TaskPool& process_ordered_worker() {
  static TaskPool* worker = new TaskPool(1);
  return *worker;
}

TaskPool& process_capture_lane() {
  static TaskPool* lane = new TaskPool(1);
  return *lane;
}

}  // namespace zelu
