// The main queue: tasks posted from many threads at once all reach the GLib
// main loop, each thread's in the order posted, and a long burst leaves the
// loop's other sources their turn.
#include "platform/linux/shell/main_queue.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace zelu::platform::linux_shell {
namespace {

// Runs the default main context until `done` or the deadline; false on the deadline.
template <typename Done>
bool run_until(Done done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    if (!done()) g_usleep(200);
  }
  return true;
}

TEST(MainQueue, TasksFromManyThreadsAllRunOnTheLoopInEachThreadsOrder) {
  MainQueue queue;
  constexpr int kThreads = 8, kPerThread = 5000;
  std::vector<int> next(kThreads, 0);  // touched on the loop's thread only
  std::atomic<int> ran{0}, out_of_order{0};
  const auto loop_thread = std::this_thread::get_id();
  std::atomic<int> foreign{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        queue.post([&, t, i] {
          if (std::this_thread::get_id() != loop_thread) foreign++;
          if (next[t] != i) out_of_order++;
          next[t] = i + 1;
          ran++;
        });
        // Now and then the loop drains the queue empty in between.
        if (i % 997 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
    });
  }
  const bool all = run_until([&] { return ran.load() == kThreads * kPerThread; });
  for (auto& p : posters) p.join();
  EXPECT_TRUE(all) << "only " << ran.load() << " of " << kThreads * kPerThread << " tasks ran";
  EXPECT_EQ(out_of_order.load(), 0);
  EXPECT_EQ(foreign.load(), 0);
}

TEST(MainQueue, ALongBurstLetsOtherSourcesRunInBetween) {
  MainQueue queue;
  int ran = 0, ticks_during_burst = 0;
  constexpr int kTasks = 400;
  for (int i = 0; i < kTasks; ++i) {
    queue.post([&ran] {
      ++ran;
      g_usleep(100);  // 40 ms of work in all, several of the queue's slices
    });
  }
  struct Tick {
    int* ran;
    int* ticks;
  } tick{&ran, &ticks_during_burst};
  const guint id = g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer p) -> gboolean {
        auto* t = static_cast<Tick*>(p);
        if (*t->ran > 0 && *t->ran < kTasks) ++*t->ticks;
        return G_SOURCE_CONTINUE;
      },
      &tick, nullptr);
  EXPECT_TRUE(run_until([&] { return ran == kTasks; })) << "only " << ran << " tasks ran";
  g_source_remove(id);
  EXPECT_GT(ticks_during_burst, 0) << "the burst held the loop from start to end";
}

TEST(MainQueue, APostAfterTheQueueRanDryStillWakesTheLoop) {
  MainQueue queue;
  for (int round = 0; round < 200; ++round) {
    std::atomic<bool> ran{false};
    std::thread poster([&] { queue.post([&ran] { ran = true; }); });
    const bool woke = run_until([&] { return ran.load(); }, std::chrono::seconds(30));
    poster.join();
    ASSERT_TRUE(woke) << "round " << round << ": a task waited on a loop nobody woke";
  }
}

}  // namespace
}  // namespace zelu::platform::linux_shell
