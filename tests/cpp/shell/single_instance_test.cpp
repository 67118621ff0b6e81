#include <gtest/gtest.h>

#include <glib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/single_instance.h"

namespace zelu {
namespace {

namespace fs = std::filesystem;

// A runtime folder of its own for each test.
struct RuntimeDir {
  RuntimeDir() {
    char tmpl[] = "/tmp/zelu-si-XXXXXX";
    path = mkdtemp(tmpl);
    setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
  }
  ~RuntimeDir() { fs::remove_all(path); }
  std::string path;
};

// Runs the default main context until `done` or a few seconds pass.
template <class Done>
void spin(Done done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
}

TEST(SingleInstance, LaterLaunchHandsOverItsMessage) {
  RuntimeDir dir;
  std::vector<std::string> got;
  auto first = platform::claim_single_instance("com.zelu.test", std::string("first\0", 6), [&](std::string m) {
    got.push_back(std::move(m));
  });
  ASSERT_TRUE(first.ok());
  ASSERT_FALSE(first.value().handed_over);
  const auto mode = fs::status(dir.path + "/com.zelu.test-sim").permissions() & fs::perms::all;
  EXPECT_EQ(mode & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);

  // The second launch waits until the first has handled its message.
  std::atomic<bool> second_done{false};
  bool handed_over = false;
  std::thread second([&] {
    auto r = platform::claim_single_instance("com.zelu.test", std::string("/cwd|zelu|--silent\0", 20),
                                             [](std::string) {});
    handed_over = r.ok() && r.value().handed_over;
    second_done = true;
  });
  spin([&] { return second_done.load(); });
  second.join();
  EXPECT_TRUE(handed_over);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], std::string("/cwd|zelu|--silent\0", 20));
}

TEST(SingleInstance, StaleSocketIsReplaced) {
  RuntimeDir dir;
  {
    // A socket file nobody listens on, as a killed first instance leaves it.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = dir.path + "/com.zelu.test-sim";
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
  }
  std::vector<std::string> got;
  auto again = platform::claim_single_instance("com.zelu.test", std::string("y\0", 2), [&](std::string m) {
    got.push_back(std::move(m));
  });
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again.value().handed_over);
  // And it is the first instance now: a later launch reaches it.
  std::atomic<bool> done{false};
  std::thread later([&] {
    (void)platform::claim_single_instance("com.zelu.test", std::string("z\0", 2), [](std::string) {});
    done = true;
  });
  spin([&] { return done.load(); });
  later.join();
  EXPECT_EQ(got.size(), 1u);
}

TEST(SingleInstance, MessagesOfAnotherUserAreIgnored) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  RuntimeDir dir;
  chmod(dir.path.c_str(), 0777);  // so that the other user can reach the socket at all
  std::vector<std::string> got;
  auto first = platform::claim_single_instance("com.zelu.test", std::string("first\0", 6), [&](std::string m) {
    got.push_back(std::move(m));
  });
  ASSERT_TRUE(first.ok());
  chmod((dir.path + "/com.zelu.test-sim").c_str(), 0777);

  pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    // A launch of this program would not even talk to another user's
    // instance; a hostile client writes the message straight away.
    auto r = platform::claim_single_instance("com.zelu.test", std::string("mine\0", 5), [](std::string) {});
    if (!r.ok() || r.value().handed_over) _exit(4);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = dir.path + "/com.zelu.test-sim";
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(5);
    const char message[] = "/tmp|zelu|--intruder";
    // The first instance may already have hung up on us: no SIGPIPE.
    (void)!send(fd, message, sizeof message, MSG_NOSIGNAL);  // the closing NUL included
    char ack;
    (void)!read(fd, &ack, 1);
    _exit(0);
  }
  int status = 0;
  spin([&] { return waitpid(child, &status, WNOHANG) == child; });
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  spin([&] { return std::chrono::steady_clock::now() > until; });  // anything sent is handled by now
  EXPECT_TRUE(got.empty());
}

}  // namespace
}  // namespace zelu
