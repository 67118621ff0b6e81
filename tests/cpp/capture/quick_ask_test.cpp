// Quick ask and the new-chat shortcut against a scripted desktop.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "lib/quick_ask.h"

namespace zelu {
namespace {

using namespace std::chrono_literals;

// Checks which steps quick ask and the new-chat shortcut take, and in which order, with the
// window, desktop and selection replaced by fakes. The fakes share one log, and the tests compare
// its full contents, so an extra, missing or reordered call fails. Helper threads write to the log
// as well, hence its mutex and condition variable. Posted tasks sit in a queue until the test runs
// them, so a test waits for the "post" line, calls run_posted and then compares.
struct Log {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
    changed.notify_all();
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

struct FakeWindow final : platform::Window {
  FakeWindow(std::string l, Log& log) : label_(std::move(l)), log_(log) {}
  const std::string& label() const override { return label_; }
  bool exists() const override { return true; }
  void show() override { visible = true, log_.add(label_ + ".show"); }
  void hide() override { visible = false, log_.add(label_ + ".hide"); }
  void unminimize() override { log_.add(label_ + ".unminimize"); }
  void set_always_on_top(bool on) override { log_.add(label_ + (on ? ".top" : ".untop")); }
  void set_focus() override { log_.add(label_ + ".focus"); }
  void set_size_physical(platform::Size) override {}
  void set_size_logical(double, double) override {}
  void set_position_physical(platform::Point) override {}
  void set_position_logical(double, double) override {}
  std::optional<bool> is_visible() const override { return visible; }
  std::optional<platform::Point> outer_position() const override { return std::nullopt; }
  std::optional<platform::Size> outer_size() const override { return std::nullopt; }
  std::optional<double> scale_factor() const override { return 1.0; }
  std::optional<platform::Monitor> current_monitor() const override { return std::nullopt; }
  void set_close_handler(std::function<bool()>) override {}
  std::string label_;
  Log& log_;
  bool visible = false;
};

struct FakeDesktop final : platform::Desktop {
  explicit FakeDesktop(Log& l) : log(l), main(std::make_shared<FakeWindow>("main", l)) {}
  std::shared_ptr<platform::Window> window(std::string_view label) override {
    return label == "main" ? main : nullptr;
  }
  std::shared_ptr<platform::Window> create_window(const platform::WindowSpec&) override {
    return nullptr;
  }
  // The empty braces give an empty optional, not a list with no monitors in it.
  std::optional<std::vector<platform::Monitor>> available_monitors() override { return {}; }
  std::optional<platform::Monitor> primary_monitor() override { return std::nullopt; }
  std::optional<platform::Point> cursor_position() override { return std::nullopt; }
  // The "main thread" is the test: posted tasks wait until run_posted().
  void post(std::function<void()> task) override {
    // The task is queued before "post" is logged, so a test woken by that line finds the task
    // waiting.
    std::lock_guard lock(mutex);
    posted.push_back(std::move(task));
    log.add("post");
  }
  void emit(std::string_view event, std::string payload) override {
    log.add("emit " + std::string(event) + " " + payload);
  }
  void run_posted() {
    for (;;) {
      std::function<void()> task;
      {
        // The lock ends before the task runs. A task that posts another one would otherwise block
        // on this non-recursive mutex; as it is, the loop picks the new task up in the same call.
        std::lock_guard lock(mutex);
        if (posted.empty()) return;
        task = std::move(posted.front());
        posted.pop_front();
      }
      task();
    }
  }
  Log& log;
  std::shared_ptr<FakeWindow> main;
  std::mutex mutex;
  std::deque<std::function<void()>> posted;
};

struct FakeSelection final : SelectionReader {
  explicit FakeSelection(Log& l) : log(l) {}
  std::optional<std::string> read_selection() override {
    log.add("read");
    return answer;
  }
  Log& log;
  // The quote must arrive escaped in the emitted JSON string, while the two UTF-8 bytes of the
  // accented letter pass through unchanged.
  std::optional<std::string> answer = std::string("x\"y \xc3\xa9");
};

// Waits until the log holds `count` lines equal to `line` (work of helper threads).
bool wait_for(Log& log, const std::string& line, long count = 1) {
  std::unique_lock lock(log.mutex);
  // The predicate runs with the log's mutex held, so it reads the lines directly; calling
  // snapshot() here would deadlock. Lines are counted from the start of the log, so waiting for a
  // second "post" needs a count of 2, not another wait for 1.
  return log.changed.wait_for(lock, 30s, [&] {
    return std::count(log.lines.begin(), log.lines.end(), line) >= count;
  });
}

// Members are built in this order: the log comes first because the fakes keep references to it,
// and the context comes last because it is made from the desktop and the state.
struct Fixture {
  Log log;
  FakeDesktop desktop{log};
  AppState state;
  FakeSelection selection{log};
  WindowContext ctx{desktop, state};
};

TEST(QuickAsk, ReadsTheSelectionThenShowsThePopupAtQuickAsk) {
  Fixture f;
  const auto t0 = std::chrono::steady_clock::now();
  toggle_quick_ask(f.ctx, f.selection, t0);
  ASSERT_TRUE(wait_for(f.log, "post"));
  EXPECT_EQ(f.log.snapshot(),
            (std::vector<std::string>{"read", "emit selected-text \"x\\\"y \xc3\xa9\"", "post"}));
  f.desktop.run_posted();  // show_main_at: "navigate" first, the popup 50 ms later
  ASSERT_TRUE(wait_for(f.log, "post", 2));
  f.desktop.run_posted();
  EXPECT_EQ(f.log.snapshot(),
            (std::vector<std::string>{"read", "emit selected-text \"x\\\"y \xc3\xa9\"", "post",
                                      "emit navigate \"quick-ask\"", "post", "main.show", "main.top",
                                      "main.focus", "main.unminimize"}));
}

TEST(QuickAsk, TriggersWithinHalfASecondCountOnce) {
  Fixture f;
  f.desktop.main->visible = true;  // each accepted trigger hides the popup, no thread
  const auto t0 = std::chrono::steady_clock::now();
  struct Step {
    std::chrono::milliseconds at;
    bool acts;
  } steps[] = {{0ms, true}, {1ms, false}, {499ms, false}, {500ms, true}, {999ms, false},
               {1000ms, true}};
  // The steps share one fixture, so each is judged against the last accepted trigger. The refusal
  // at 499 ms does not restart the half second, or 500 ms would be refused too; 999 ms is then 499
  // ms after the trigger at 500 ms and is refused.
  for (const auto& s : steps) {
    f.log.lines.clear();
    // An accepted trigger leaves the window hidden. Without this reset the next accepted one would
    // take the path that reads the selection.
    f.desktop.main->visible = true;
    toggle_quick_ask(f.ctx, f.selection, t0 + s.at);
    const std::vector<std::string> hid{"main.untop", "main.hide"};
    EXPECT_EQ(f.log.snapshot(), s.acts ? hid : std::vector<std::string>()) << s.at.count() << " ms";
  }
}

TEST(QuickAsk, NoSyntheticInputMeansNothingHappens) {
  Fixture f;
  f.selection.answer = std::nullopt;
  quick_ask_with_selection(f.ctx, f.selection);
  // An empty optional from the reader stops the work after "read": no event is emitted and no task
  // is posted.
  EXPECT_EQ(f.log.snapshot(), (std::vector<std::string>{"read"}));
}

TEST(NewChatShortcut, ActsOnlyWhileThePopupIsVisible) {
  Fixture f;
  // The fake window starts hidden, so this first call must leave the log empty.
  on_new_chat_shortcut(f.ctx);
  EXPECT_TRUE(f.log.snapshot().empty());
  f.desktop.main->visible = true;
  on_new_chat_shortcut(f.ctx);
  EXPECT_EQ(f.log.snapshot(), (std::vector<std::string>{"emit new-chat null", "main.focus"}));
}

}  // namespace
}  // namespace zelu
