#pragma once

#include <cstddef>
#include <string_view>

namespace zelu::platform::linux_shell::main_loop_trace {

// A trace of the GTK main loop for the main-loop benchmark, off unless the
// environment variable ZELU_MAINLOOP_TRACE names a file when the shell
// starts. Then a 5 ms timer stamps the loop, and every stamp that comes late
// is written to that file as one JSON line with what ran since the stamp
// before it: the scopes below that took 0.5 ms or more, the time the loop
// spent waiting in poll, the main thread's CPU time and its time waiting for
// a CPU. One line a second gives the number of stamps and the longest gap.
void start_if_asked();

extern bool enabled;

// Marks one piece of main-thread work (a posted task, a page message, a
// script evaluation, a bridge reply, an asset request, a GDK event) while it
// runs. Costs one branch when the trace is off.
class Scope {
public:
  explicit Scope(const char* what, std::string_view detail = {}, std::size_t bytes = 0) {
    if (enabled) begin(what, detail, bytes);
  }
  ~Scope() {
    if (index_ >= 0) end();
  }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

private:
  void begin(const char* what, std::string_view detail, std::size_t bytes);
  void end();
  long index_ = -1;
};

}  // namespace zelu::platform::linux_shell::main_loop_trace
