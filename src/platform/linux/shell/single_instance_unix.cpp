// Single instance through a Unix stream socket in the user's runtime folder.
// A later launch connects, writes its hand-over message and waits for the
// first instance to close the connection once it has handled it.
#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/single_instance.h"

namespace zelu::platform {
namespace {

constexpr size_t kMaxMessage = 1 << 20;

bool same_user(int fd) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == getuid();
}

void set_timeout(int fd, int seconds) {
  timeval tv{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

class Listener final : public InstanceGuard {
public:
  Listener(int fd, std::string path, std::function<void(std::string)> on_message)
      : fd_(fd), path_(std::move(path)), on_message_(std::move(on_message)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~Listener() override {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    close(fd_);
    unlink(path_.c_str());
  }

private:
  struct Delivery {
    Listener* self;
    int fd;
    std::string bytes;
  };

  void serve() {
    while (!stop_) {
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (errno == EINTR) continue;
        if (stop_) return;
        continue;
      }
      if (!same_user(c)) {
        close(c);
        continue;
      }
      set_timeout(c, 5);
      std::string bytes;
      char buf[4096];
      bool complete = false;
      while (bytes.size() < kMaxMessage) {
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(buf, size_t(n));
        if (bytes.find('\0') != std::string::npos) {
          complete = true;
          break;
        }
      }
      if (!complete) {
        close(c);
        continue;
      }
      // Handled on the main loop; the connection is closed afterwards, which
      // lets the waiting launch end.
      auto* d = new Delivery{this, c, std::move(bytes)};
      g_main_context_invoke(nullptr, +[](gpointer p) -> gboolean {
        auto* job = static_cast<Delivery*>(p);
        if (job->self->on_message_) job->self->on_message_(std::move(job->bytes));
        const char ack = 1;
        write_all(job->fd, &ack, 1);
        close(job->fd);
        delete job;
        return G_SOURCE_REMOVE;
      }, d);
    }
  }

  int fd_;
  std::string path_;
  std::function<void(std::string)> on_message_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class NoGuard final : public InstanceGuard {};

// Hands the message over; true when a first instance of this user took it.
bool hand_over(const sockaddr_un& addr, const std::string& message) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || !same_user(fd)) {
    close(fd);
    return false;
  }
  set_timeout(fd, 10);
  bool ok = write_all(fd, message.data(), message.size());
  if (ok) {
    shutdown(fd, SHUT_WR);
    char ack;
    ssize_t n;
    do n = recv(fd, &ack, 1, 0); while (n < 0 && errno == EINTR);
  }
  close(fd);
  return ok;
}

}  // namespace

Result<InstanceClaim> claim_single_instance(std::string_view identifier, std::string message,
                                            std::function<void(std::string)> on_message) {
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) {
    // Nowhere private to meet: start as a full instance.
    return InstanceClaim{std::make_unique<NoGuard>(), false};
  }
  const std::string path = std::string(runtime) + "/" + std::string(identifier) + "-sim";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return InstanceClaim{std::make_unique<NoGuard>(), false};
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

  // Serialises launches that start at the same moment.
  const std::string lock_path = path + ".lock";
  int lock = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock >= 0) flock(lock, LOCK_EX);
  auto unlock = [&] {
    if (lock >= 0) close(lock);
  };

  if (hand_over(addr, message)) {
    unlock();
    return InstanceClaim{nullptr, true};
  }

  // No first instance answers: remove a stale socket of ours and listen.
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == getuid()) {
    unlink(path.c_str());
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    unlock();
    return InstanceClaim{std::make_unique<NoGuard>(), false};
  }
  const mode_t old = umask(0077);
  const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  umask(old);
  if (!bound || listen(fd, 8) != 0) {
    // Someone else's file holds the name: start as a full instance.
    close(fd);
    unlock();
    return InstanceClaim{std::make_unique<NoGuard>(), false};
  }
  unlock();
  return InstanceClaim{std::make_unique<Listener>(fd, path, std::move(on_message)), false};
}

}  // namespace zelu::platform
