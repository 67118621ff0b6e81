/*
 * Times the default GLib main context from within. start_if_asked wraps the context's poll
 * function and GDK's event handler and adds a repeating timer, all working on one shared State.
 * Scopes on the main thread append items to its queue; on_tick compares the clocks and counters
 * with those of the tick before, writes a line if the gap is long, then drops finished items and
 * stores the new readings. enabled is set last because Scope uses State without checking for it.
 */
#include "platform/linux/shell/main_loop_trace.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <pthread.h>
#include <unistd.h>

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <string>
#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>

namespace zelu::platform::linux_shell::main_loop_trace {

bool enabled = false;

namespace {

constexpr guint kPeriodMs = 5;
constexpr long long kReportNs = 8'000'000;  // a stamp this late is written down
constexpr long long kKeepNs = 500'000;      // shorter scopes are not kept

long long now_ns(clockid_t clock = CLOCK_MONOTONIC) {
  timespec ts;
  clock_gettime(clock, &ts);
  return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

// `what` is kept as a bare pointer, so its text must outlive the item; `detail` is copied.
struct Item {
  const char* what;
  std::string detail;
  std::size_t bytes;
  long long start;
  long long end;  // 0 while it runs
  int depth;
};

struct State {
  int fd = -1;
  int schedstat = -1;
  pthread_t main_thread;
  GPollFunc inner_poll = nullptr;
  long long last_tick = 0, last_cpu = 0, last_runq = 0, poll_ns = 0;
  // Context switches of this thread: voluntary ones (it blocked) in and
  // outside the loop's poll, and involuntary ones (it was put off the CPU).
  long last_blocks = 0, last_preempts = 0, poll_blocks = 0;
  std::deque<Item> items;
  // Grows with each item popped at the front, so the index a Scope holds stays good: index 12 with
  // first_index 10 is items[2].
  long first_index = 0;  // the index of items.front()
  int depth = 0;
  long long second_start = 0, second_max = 0;
  long ticks = 0;
};

State* state = nullptr;

// Time this thread waited for a CPU, from the scheduler's statistics.
long long runqueue_ns() {
  if (state->schedstat < 0) return 0;
  char buf[128];
  // Reading at offset 0 gets current figures from the same descriptor on each call.
  const ssize_t n = pread(state->schedstat, buf, sizeof buf - 1, 0);
  if (n <= 0) return 0;
  buf[n] = '\0';
  unsigned long long on_cpu = 0, waiting = 0;
  if (std::sscanf(buf, "%llu %llu", &on_cpu, &waiting) != 2) return 0;
  return (long long)waiting;
}

void write_line(const nlohmann::json& line) {
  // Details may hold invalid UTF-8, on which dump would throw by default; replacing the bad bytes
  // keeps the line.
  std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  text += '\n';
  (void)!write(state->fd, text.data(), text.size());
}

std::pair<long, long> switches() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return {u.ru_nvcsw, u.ru_nivcsw};
}

// Waiting in poll is mostly the loop being idle, so its time and its voluntary switches are summed
// apart; on_tick subtracts the switches to find the blocking done elsewhere.
gint traced_poll(GPollFD* fds, guint n, gint timeout) {
  const long before = switches().first;
  const long long t0 = now_ns();
  const gint r = state->inner_poll(fds, n, timeout);
  state->poll_ns += now_ns() - t0;
  state->poll_blocks += switches().first - before;
  return r;
}

gboolean on_tick(gpointer) {
  State& s = *state;
  const long long now = now_ns();
  const long long cpu = now_ns(CLOCK_THREAD_CPUTIME_ID);
  const long long runq = runqueue_ns();
  const auto [blocks, preempts] = switches();
  const long long gap = now - s.last_tick;
  // The gap runs from the last tick and so includes the timer's own period: a tick 7 ms after the
  // last writes nothing, one after 9 ms does.
  if (gap >= kReportNs) {
    nlohmann::json items = nlohmann::json::array();
    for (const Item& item : s.items) {
      const long long end = item.end ? item.end : now;
      // A closed item can linger behind an open one at the front, so those that ended before the
      // last tick are left out here.
      if (end < s.last_tick) continue;
      // at_ms counts from the last tick and is negative for a scope begun earlier: one that
      // started 3 ms before it shows -3.
      items.push_back({{"what", item.what},
                       {"detail", item.detail},
                       {"bytes", item.bytes},
                       {"depth", item.depth},
                       {"at_ms", (item.start - s.last_tick) / 1e6},
                       {"ms", (end - item.start) / 1e6}});
    }
    write_line({{"t", now / 1e9},
                {"gap_ms", gap / 1e6},
                {"cpu_ms", (cpu - s.last_cpu) / 1e6},
                {"runq_ms", (runq - s.last_runq) / 1e6},
                {"poll_ms", s.poll_ns / 1e6},
                // Times the thread blocked outside the poll (0: whatever of the
                // gap it spent off the CPU outside the poll, it was waiting for one).
                {"blocks", blocks - s.last_blocks - s.poll_blocks},
                {"preempts", preempts - s.last_preempts},
                {"items", std::move(items)}});
  }
  // Closed scopes are done with; one still open (a nested loop) stays.
  while (!s.items.empty() && s.items.front().end) {
    s.items.pop_front();
    ++s.first_index;
  }
  ++s.ticks;
  // Comes before the one-second check so that this tick's gap counts in the second it closes.
  if (gap > s.second_max) s.second_max = gap;
  if (now - s.second_start >= 1'000'000'000LL) {
    write_line({{"t", now / 1e9}, {"second", true}, {"ticks", s.ticks}, {"max_gap_ms", s.second_max / 1e6}});
    s.second_start = now;
    s.second_max = 0;
    s.ticks = 0;
  }
  // The readings from the top of the function are stored, not new ones, so the time spent writing
  // lines falls into the next gap.
  s.last_tick = now;
  s.last_cpu = cpu;
  s.last_runq = runq;
  s.last_blocks = blocks;
  s.last_preempts = preempts;
  s.poll_ns = 0;
  s.poll_blocks = 0;
  return G_SOURCE_CONTINUE;
}

// Takes the place of GTK's own handler, so it must pass every event on to gtk_main_do_event or the
// widgets would get none.
void on_gdk_event(GdkEvent* event, gpointer) {
  const char* name = "event";
  if (GEnumClass* types = G_ENUM_CLASS(g_type_class_peek(GDK_TYPE_EVENT_TYPE))) {
    if (GEnumValue* v = g_enum_get_value(types, event->type)) name = v->value_nick;
  }
  Scope scope("gdk event", name);
  gtk_main_do_event(event);
}

}  // namespace

void start_if_asked() {
  const char* path = std::getenv("ZELU_MAINLOOP_TRACE");
  if (!path || !*path || state) return;
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::fprintf(stderr, "zelu: cannot open the main-loop trace %s\n", path);
    return;
  }
  state = new State;
  state->fd = fd;
  state->main_thread = pthread_self();
  const std::string stat = "/proc/thread-self/schedstat";
  // The path resolves to the thread that opens it, so this must run on the main thread; the
  // descriptor then stays with that thread.
  state->schedstat = open(stat.c_str(), O_RDONLY | O_CLOEXEC);
  // The old poll function is saved before traced_poll is installed, since traced_poll calls it to
  // do the actual waiting.
  state->inner_poll = g_main_context_get_poll_func(nullptr);
  g_main_context_set_poll_func(nullptr, &traced_poll);
  // g_type_class_peek finds only a class that is already loaded; this reference, never released,
  // keeps the event names available to on_gdk_event.
  g_type_class_ref(GDK_TYPE_EVENT_TYPE);
  gdk_event_handler_set(&on_gdk_event, nullptr, nullptr);
  // Baselines for the first tick, without which its gap would be counted from clock zero.
  state->last_tick = state->second_start = now_ns();
  state->last_cpu = now_ns(CLOCK_THREAD_CPUTIME_ID);
  state->last_runq = runqueue_ns();
  std::tie(state->last_blocks, state->last_preempts) = switches();
  GSource* tick = g_timeout_source_new(kPeriodMs);
  g_source_set_priority(tick, G_PRIORITY_DEFAULT);
  g_source_set_callback(tick, &on_tick, nullptr, nullptr);
  g_source_set_name(tick, "main-loop trace");
  g_source_attach(tick, nullptr);
  g_source_unref(tick);
  enabled = true;
}

void Scope::begin(const char* what, std::string_view detail, std::size_t bytes) {
  // The queue has no lock, so scopes on other threads are not recorded; index_ stays -1 and their
  // destructors skip end.
  if (!pthread_equal(pthread_self(), state->main_thread)) return;
  state->items.push_back(Item{what, std::string(detail), bytes, now_ns(), 0, state->depth++});
  index_ = state->first_index + long(state->items.size()) - 1;
}

void Scope::end() {
  State& s = *state;
  --s.depth;
  const long at = index_ - s.first_index;
  if (at < 0 || at >= long(s.items.size())) return;
  Item& item = s.items[size_t(at)];
  // An item is removed only from the back, so no other open scope's index shifts.
  item.end = now_ns();
  // Short work is not worth a line; drop it unless longer work nests in it.
  if (item.end - item.start < kKeepNs && at == long(s.items.size()) - 1) s.items.pop_back();
}

}  // namespace zelu::platform::linux_shell::main_loop_trace
