#include <gtest/gtest.h>

#include <glib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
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

// Runs the default main context until `done` or `limit` passes.
template <class Done>
void spin(Done done, std::chrono::seconds limit = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
}

sockaddr_un socket_address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

// A plain connection to the instance socket, as any local program can open
// one. Never blocks: while the listener's queue is full it retries for a
// while, then gives up (-1).
int connect_to(const std::string& path) {
  const sockaddr_un addr = socket_address(path);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return fd;
    const int error = errno;
    close(fd);
    if (error != EAGAIN) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  } while (std::chrono::steady_clock::now() < end);
  return -1;
}

// Whether the other end has hung up on `fd` (without waiting).
bool hung_up(int fd) {
  char c;
  const ssize_t n = recv(fd, &c, 1, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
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

TEST(SingleInstance, IdleConnectionsDoNotHoldALaterLaunch) {
  RuntimeDir dir;
  const std::string path = dir.path + "/com.zelu.test-sim";
  std::vector<std::string> got;
  auto first = platform::claim_single_instance("com.zelu.test", std::string("first\0", 6), [&](std::string m) {
    got.push_back(std::move(m));
  });
  ASSERT_TRUE(first.ok());

  // Hundreds of connections that say nothing, or half a message, and stay
  // open; then a real launch.
  constexpr int kIdle = 300;
  std::vector<int> idle;
  std::atomic<bool> done{false};
  bool handed_over = false;
  std::string error;
  std::thread crowd([&] {
    for (int i = 0; i < kIdle; ++i) {
      int fd = connect_to(path);
      if (fd < 0) break;
      if (i % 3 == 0) (void)!send(fd, "/half|a|message", 15, MSG_NOSIGNAL);
      idle.push_back(fd);
    }
    auto r = platform::claim_single_instance("com.zelu.test", std::string("/cwd|zelu\0", 10), [](std::string) {});
    handed_over = r.ok() && r.value().handed_over;
    if (!r.ok()) error = r.error();
    done = true;
  });
  spin([&] { return done.load(); }, std::chrono::seconds(120));
  crowd.join();
  EXPECT_EQ(idle.size(), size_t(kIdle));
  EXPECT_TRUE(handed_over) << error;
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], std::string("/cwd|zelu\0", 10));

  // None of the idle ones is kept: each is hung up on before long.
  auto all_dropped = [&] {
    for (int fd : idle) {
      if (!hung_up(fd)) return false;
    }
    return true;
  };
  spin(all_dropped, std::chrono::seconds(120));
  EXPECT_TRUE(all_dropped());
  for (int fd : idle) close(fd);
  EXPECT_EQ(got.size(), 1u);  // no half message was taken for one
}

// A first instance that takes the message but never acknowledges it: the
// later launch says so, and does not start a second instance beside it.
TEST(SingleInstance, UnacknowledgedHandOverIsAnError) {
  enum class Peer { hangs_up_after_reading, never_answers };
  for (Peer peer : {Peer::hangs_up_after_reading, Peer::never_answers}) {
    SCOPED_TRACE(peer == Peer::hangs_up_after_reading ? "hangs up after reading" : "never answers");
    RuntimeDir dir;
    const std::string path = dir.path + "/com.zelu.test-sim";
    int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un addr = socket_address(path);
    ASSERT_EQ(bind(server, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(server, 8), 0);
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);

    std::atomic<bool> launched{false};
    std::thread first([&] {
      int c = accept(server, nullptr, nullptr);
      if (peer == Peer::hangs_up_after_reading) {
        char buf[256];
        while (recv(c, buf, sizeof buf, 0) > 0) {
        }
        close(c);
        return;
      }
      while (!launched) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      close(c);
    });
    auto r = platform::claim_single_instance("com.zelu.test", std::string("/cwd|zelu\0", 10), [](std::string) {});
    launched = true;
    first.join();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "another instance is running but did not acknowledge the hand-over");
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the first instance's socket was replaced";
    close(server);
  }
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
