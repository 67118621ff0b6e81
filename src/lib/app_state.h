#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "commands/ask_ai/system_prompt.h"
#include "core/event_sink.h"

namespace zelu {

class NotebookDb;
class GlobalShortcuts;
class SettingsStore;
class SharedHttpClient;
class ScreenCapture;
class TaskPool;
namespace platform {
class Opener;
class Desktop;
}

// The top-left corner, in physical desktop pixels, of the monitor that the
// capture overlay was last placed over.
struct MonitorOrigin {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// The overlay origin as one value: the main thread writes it, the capture
// reads it on its own lane, and neither can see half of a write.
class SharedMonitorOrigin {
public:
  SharedMonitorOrigin& operator=(MonitorOrigin origin) {
    packed_.store(std::uint64_t(std::uint32_t(origin.x)) << 32 | std::uint32_t(origin.y));
    return *this;
  }
  MonitorOrigin load() const {
    const std::uint64_t v = packed_.load();
    return MonitorOrigin{std::int32_t(std::uint32_t(v >> 32)), std::int32_t(std::uint32_t(v))};
  }

private:
  std::atomic<std::uint64_t> packed_{0};
};

// The time of the last accepted quick-ask trigger, behind its own lock.
class QuickAskClock {
public:
  using Clock = std::chrono::steady_clock;

  // Accepts a trigger when at least `gap` has passed since the last accepted
  // one (exactly `gap` is enough) and then records `now`. The first use starts
  // from `now` minus ten seconds, so the first trigger is always accepted.
  bool accept(Clock::time_point now,
              std::chrono::milliseconds gap = std::chrono::milliseconds(500)) {
    std::lock_guard lock(mutex_);
    if (!last_) last_ = now - std::chrono::seconds(10);
    if (now - *last_ < gap) return false;
    last_ = now;
    return true;
  }

private:
  std::mutex mutex_;
  std::optional<Clock::time_point> last_;
};

// What the commands reach through the application handle. The shell fills it
// in at set-up and keeps it for the life of the process; in tests, parts that
// a test does not use may stay null.
struct AppState {
  NotebookDb* db = nullptr;           // the one database connection (own lock)
  SettingsStore* settings = nullptr;  // the settings file
  SharedHttpClient* http = nullptr;   // shared by the AI commands
  EventSink* events = nullptr;        // broadcasts to every window
  platform::Opener* opener = nullptr; // default handlers, program starts
  ScreenCapture* screens = nullptr;   // null: the desktop's own screens
  // Runs the asynchronous commands: the program's is process_task_pool();
  // a pool of a test's own must end before the state does.
  TaskPool* tasks = nullptr;
  // Runs the ordered commands (database, settings) one at a time in
  // the order they arrived, off the main thread: the program's is
  // process_ordered_worker(). Null: they run inside the dispatcher.
  TaskPool* ordered = nullptr;
  // Runs the screen captures, one at a time, beside the ordered worker: a
  // capture never queues behind a long listing. The program's is
  // process_capture_lane(). Null: they run inside the dispatcher.
  TaskPool* capture = nullptr;
  PromptEnvironment prompt_env;       // the system prompt's sources; unset shortcuts: the settings
  platform::Desktop* desktop = nullptr; // the windows (main thread only)

  // Process-wide values. `silent_launch` is written once at set-up before any
  // command runs; `main_was_visible` and `overlay_origin` belong to the main
  // thread (the capture reads `overlay_origin` on its lane);
  // `last_quick_ask_at` carries its own lock.
  bool silent_launch = false;
  bool main_was_visible = false;
  SharedMonitorOrigin overlay_origin;
  QuickAskClock last_quick_ask_at;

  // The system-wide shortcuts, made at set-up (main thread only).
  GlobalShortcuts* shortcuts = nullptr;
};

bool is_silent_launch(const AppState& state);

}  // namespace zelu
