// Costs of the command bridge: a synchronous call through the table, the
// argument reading of a large image argument, and an asynchronous call's
// round trip through the worker pool.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <unistd.h>

#include "commands/file_drop/temp_images.h"
#include "core/base64.h"
#include "lib/command_builder.h"
#include "lib/dispatch.h"
#include "lib/task_pool.h"

namespace {

using nlohmann::json;
using namespace zelu;

// Building the message and its responder is part of each iteration, so the figure is for the whole
// call and not for the table search alone.
void BM_SyncCallThroughTable(benchmark::State& st) {
  AppState state;
  int answers = 0;
  for (auto _ : st) {
    InvokeMessage m;
    m.command = "is_silent_launch";
    m.responder = Responder([&](Answer) { ++answers; });
    benchmark::DoNotOptimize(dispatch_command(state, m));
  }
  benchmark::DoNotOptimize(answers);
}
BENCHMARK(BM_SyncCallThroughTable);

// A text argument of `range(0)` bytes read and handed to an implementation.
void BM_ReadLargeTextArgument(benchmark::State& st) {
  // Counted inside the implementation, so the reported throughput covers only text that really
  // arrived there. The lambda holds it by reference, so it must outlive the spec.
  std::size_t bytes = 0;
  CommandSpec spec = command("bench_command", CommandMode::Sync, CommandHandles::None,
                             [&](AppState&, std::string data) {
                               bytes += data.size();
                               return Unit{};
                             },
                             arg<ArgKind::Text>("dataUri"));
  AppState state;
  const std::string payload(static_cast<std::size_t>(st.range(0)), 'A');
  for (auto _ : st) {
    // Building the JSON argument copies the payload, up to 4 MiB, and would hide the cost being
    // measured. A fresh message also gives each call untouched arguments.
    st.PauseTiming();
    InvokeMessage m;
    m.command = "bench_command";
    m.args = json{{"dataUri", payload}};
    st.ResumeTiming();
    benchmark::DoNotOptimize(spec.run(state, m));
  }
  st.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ReadLargeTextArgument)->Arg(1 << 10)->Arg(4 << 20);

void BM_AsyncRoundTrip(benchmark::State& st) {
  // Declared before the state that points to it, and so destroyed after it.
  TaskPool pool;
  AppState state;
  state.tasks = &pool;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  for (auto _ : st) {
    // Needs no lock: the previous answer has already been waited for, and the next call has not
    // been sent.
    done = false;
    InvokeMessage m;
    m.command = "read_image_as_base64";
    m.args = json{{"path", "/nonexistent/zelu-bench.png"}};
    m.responder = Responder([&](Answer) {
      std::lock_guard lock(mu);
      done = true;
      // Notifying under the lock keeps the waiting thread from moving on until the worker has
      // finished with cv.
      cv.notify_one();
    });
    dispatch_command(state, m);
    std::unique_lock lock(mu);
    // The predicate covers an answer that comes before the wait begins; a bare wait would then
    // sleep for good.
    cv.wait(lock, [&] { return done; });
  }
}
// The work is done on a pool thread while this one sleeps, so this thread's CPU time would leave
// most of it out.
BENCHMARK(BM_AsyncRoundTrip)->UseRealTime();

void BM_SaveTempImage(benchmark::State& st) {
  const std::string uri = "data:image/png;base64," + base64_encode(std::string(static_cast<std::size_t>(st.range(0)), '\x7f'));
  std::vector<std::string> written;
  for (auto _ : st) {
    Result<std::string> path = save_temp_image(uri);
    if (!path) {
      st.SkipWithError(path.error().c_str());
      // SkipWithError does not leave the loop by itself. The files written so far are still
      // removed below.
      break;
    }
    // Removal waits until the timed loop is over, so files of 1 MiB each pile up on disk during
    // the run.
    written.push_back(path.value());
  }
  for (const std::string& p : written) unlink(p.c_str());
  // Counts image bytes, not the base64 text, which is a third longer.
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * st.range(0));
}
BENCHMARK(BM_SaveTempImage)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
