#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace zelu {

// A fixed set of worker threads running submitted tasks in the order they
// were submitted. Tasks are detached: nothing waits for one and nothing
// cancels one. Destroying the pool runs what is still queued, then joins.
class TaskPool {
public:
  explicit TaskPool(std::size_t workers = default_worker_count());
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  template <class F>
  void submit(F task) {
    push(std::make_unique<Job<F>>(std::move(task)));
  }

  std::size_t worker_count() const { return workers_.size(); }

  // Enough workers that several long answer streams leave room for the
  // short file and classification tasks.
  static std::size_t default_worker_count();

private:
  struct JobBase {
    virtual ~JobBase() = default;
    virtual void run() = 0;
  };
  template <class F>
  struct Job final : JobBase {
    explicit Job(F f) : fn(std::move(f)) {}
    void run() override { fn(); }
    F fn;
  };

  void push(std::unique_ptr<JobBase> job);
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::unique_ptr<JobBase>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// The process-wide pool on which the program's command tasks run. It is never
// destroyed: a task still waiting on the network when the process ends does
// not hold up the exit.
TaskPool& process_task_pool();

// The process-wide ordered worker: one thread, so the commands it runs keep
// the order in which they were submitted. Never destroyed either.
TaskPool& process_ordered_worker();

// The process-wide capture lane: one thread of its own for the screen
// captures (the X connection is kept on it). Never destroyed either.
TaskPool& process_capture_lane();

}  // namespace zelu
