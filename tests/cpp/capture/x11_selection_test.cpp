// Reading the current selection from another X client (run under Xvfb).
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include "platform/hotkeys.h"
#include "platform/selection.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

namespace zelu {
namespace {

void run_on_main(std::function<void()> task) {
  g_idle_add(
      [](gpointer p) -> gboolean {
        auto* t = static_cast<std::function<void()>*>(p);
        (*t)();
        delete t;
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)));
}

// The peer program, with its standard output read line by line.
class Peer {
public:
  Peer(const char* mode, const char* text) {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>(SELECTION_PEER), const_cast<char*>(mode),
                    const_cast<char*>(text), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, SELECTION_PEER, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    output_ = fdopen(out[0], "r");
    setvbuf(output_, nullptr, _IONBF, 0);  // poll() must see what is not read yet
  }
  ~Peer() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    fclose(output_);
  }
  // The next line, or "" when none comes within a generous time.
  std::string line() {
    pollfd p{fileno(output_), POLLIN, 0};
    if (poll(&p, 1, 20000) != 1) return {};
    char buf[256];
    if (!fgets(buf, sizeof buf, output_)) return {};
    std::string s(buf);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }

private:
  pid_t pid_ = 0;
  FILE* output_ = nullptr;
};

// Runs read_selection on a helper thread while the main loop runs here.
std::optional<std::string> read_on_helper(SelectionReader& reader) {
  auto result = std::async(std::launch::async, [&] { return reader.read_selection(); });
  while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  return result.get();
}

// The peer answers late on a busy machine: the waits are the test's own,
// long enough for any load (a selection that is there arrives at once).
constexpr SelectionTimings kPatient{std::chrono::seconds(5), std::chrono::seconds(60)};

class SelectionTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
};

TEST_F(SelectionTest, ThePrimarySelectionComesFirstAndNoKeyIsSent) {
  Peer peer("--primary", "Bernoulli: p + \xc2\xbd\xcf\x81v\xc2\xb2 = const");
  ASSERT_EQ(peer.line(), "ready");
  auto reader = make_selection_reader(run_on_main, kPatient);
  auto text = read_on_helper(*reader);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "Bernoulli: p + \xc2\xbd\xcf\x81v\xc2\xb2 = const");
}

TEST_F(SelectionTest, WithoutPrimaryTheCopyChordReachesTheFocusedWindowWhileTheShortcutIsHeld) {
  Peer peer("--copy", "copied from the peer");
  ASSERT_EQ(peer.line(), "ready");
  auto made = make_hotkey_service();
  ASSERT_TRUE(made.ok()) << made.error();
  auto hotkeys = std::move(made).value();
  auto reader = make_selection_reader(run_on_main, kPatient);

  std::optional<std::future<std::optional<std::string>>> result;
  ASSERT_TRUE(hotkeys
                  ->register_hotkey(Hotkey{Modifier::Control | Modifier::Shift, Key::KeyA},
                                    [&](HotkeyState s) {
                                      if (s == HotkeyState::Pressed && !result)
                                        result = std::async(std::launch::async, [&] {
                                          return reader->read_selection();
                                        });
                                    })
                  .ok());
  // The user presses Control+Shift+A and keeps holding it.
  Display* keyboard = XOpenDisplay(nullptr);
  for (KeySym k : {XK_Control_L, XK_Shift_L, XK_a})
    XTestFakeKeyEvent(keyboard, XKeysymToKeycode(keyboard, k), True, CurrentTime);
  XSync(keyboard, False);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (std::chrono::steady_clock::now() < end &&
         !(result && result->wait_for(std::chrono::milliseconds(0)) == std::future_status::ready)) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(result.has_value()) << "the shortcut was not seen";
  auto text = result->get();
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "copied from the peer");
  // The peer saw the user's Control and Shift, not the A (grabbed for the
  // shortcut), then the chord: C with Control alone, and copied.
  std::vector<std::string> seen;
  for (std::string l = peer.line(); !l.empty() && l != "copied"; l = peer.line()) seen.push_back(l);
  EXPECT_EQ(seen, (std::vector<std::string>{"key Control_L 0", "key Shift_L 4", "key Control_L 0",
                                            "key c 4"}));
  for (KeySym k : {XK_a, XK_Shift_L, XK_Control_L})
    XTestFakeKeyEvent(keyboard, XKeysymToKeycode(keyboard, k), False, CurrentTime);
  XSync(keyboard, False);
  XCloseDisplay(keyboard);
}

TEST_F(SelectionTest, NothingSelectedAnywhereReadsAsEmpty) {
  auto reader = make_selection_reader(run_on_main, kPatient);
  auto text = read_on_helper(*reader);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "");
}

}  // namespace
}  // namespace zelu
