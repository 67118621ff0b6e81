// Single instance through a Unix stream socket in the user's runtime folder.
// A later launch connects, writes its hand-over message and waits for the
// first instance to answer with one acknowledgement byte once it has handled
// the message.
//
// The first instance serves its clients on the GLib main loop, all at once:
// non-blocking sockets, each client given a short time to send its message
// and the oldest dropped when too many wait, so that idle connections can
// neither hold a later launch nor exhaust the program.
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <memory>

#include "platform/single_instance.h"

namespace zelu::platform {
namespace {

constexpr size_t kMaxMessage = 1 << 20;
// A launch writes its message right after connecting; a client that has not
// sent it whole by then is dropped.
constexpr guint kClientDeadlineMs = 2000;
// Clients waiting at the same time; beyond it the oldest is dropped.
constexpr size_t kMaxClients = 64;
// Accepted per wake-up, so that a flood of connections does not hold the loop.
constexpr int kAcceptsPerWake = 32;
// How long a later launch waits for the first instance to handle its
// message (which runs on the first instance's main loop).
constexpr int kAcknowledgementSeconds = 10;
constexpr char kAck = 1;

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
    g_unix_set_fd_nonblocking(fd_, TRUE, nullptr);
    watch_accept();
  }
  ~Listener() override {
    if (accept_source_) g_source_remove(accept_source_);
    if (resume_source_) g_source_remove(resume_source_);
    while (!clients_.empty()) drop(clients_.begin());
    close(fd_);
    unlink(path_.c_str());
  }

private:
  struct Client {
    Listener* self = nullptr;
    int fd = -1;
    guint io = 0;
    guint deadline = 0;
    std::string bytes;
    std::list<std::unique_ptr<Client>>::iterator at;
  };
  using ClientList = std::list<std::unique_ptr<Client>>;

  void watch_accept() {
    accept_source_ = g_unix_fd_add(fd_, G_IO_IN, &Listener::on_accept, this);
  }

  static gboolean on_accept(gint, GIOCondition, gpointer p) {
    auto* self = static_cast<Listener*>(p);
    for (int i = 0; i < kAcceptsPerWake; ++i) {
      int c = accept4(self->fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (c < 0) {
        if (errno == EINTR) continue;
        if (errno == EMFILE || errno == ENFILE) {
          // Out of descriptors: make room by dropping the oldest client, or
          // stop listening for a moment rather than spin on the socket.
          if (!self->clients_.empty()) {
            self->drop(self->clients_.begin());
            continue;
          }
          self->accept_source_ = 0;
          self->resume_source_ = g_timeout_add(100, &Listener::on_resume, self);
          return G_SOURCE_REMOVE;
        }
        break;  // nothing more waiting (EAGAIN), or a connection that went away
      }
      if (!same_user(c)) {
        close(c);
        continue;
      }
      self->add(c);
    }
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_resume(gpointer p) {
    auto* self = static_cast<Listener*>(p);
    self->resume_source_ = 0;
    self->watch_accept();
    return G_SOURCE_REMOVE;
  }

  void add(int fd) {
    if (clients_.size() >= kMaxClients) drop(clients_.begin());
    auto client = std::make_unique<Client>();
    Client* c = client.get();
    c->self = this;
    c->fd = fd;
    c->io = g_unix_fd_add(fd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), &Listener::on_readable, c);
    c->deadline = g_timeout_add(kClientDeadlineMs, &Listener::on_deadline, c);
    clients_.push_back(std::move(client));
    c->at = std::prev(clients_.end());
  }

  void drop(ClientList::iterator it) {
    Client* c = it->get();
    if (c->io) g_source_remove(c->io);
    if (c->deadline) g_source_remove(c->deadline);
    close(c->fd);
    clients_.erase(it);
  }

  static gboolean on_deadline(gpointer p) {
    auto* c = static_cast<Client*>(p);
    c->deadline = 0;
    c->self->drop(c->at);
    return G_SOURCE_REMOVE;
  }

  static gboolean on_readable(gint, GIOCondition, gpointer p) {
    auto* c = static_cast<Client*>(p);
    Listener* self = c->self;
    char buf[4096];
    for (;;) {
      ssize_t n = recv(c->fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
      if (n <= 0) break;  // closed before its message was whole, or failed
      const size_t before = c->bytes.size();
      c->bytes.append(buf, size_t(n));
      if (c->bytes.find('\0', before) != std::string::npos) {
        self->deliver(c);  // read up to its NUL by the receiver
        return G_SOURCE_REMOVE;
      }
      if (c->bytes.size() >= kMaxMessage) break;
    }
    c->io = 0;
    self->drop(c->at);
    return G_SOURCE_REMOVE;
  }

  // Hands the message on, then acknowledges it and hangs up, which lets the
  // waiting launch end.
  void deliver(Client* c) {
    std::string bytes = std::move(c->bytes);
    const int fd = c->fd;
    g_source_remove(c->deadline);
    clients_.erase(c->at);  // the caller's watch ends with the G_SOURCE_REMOVE it returns
    if (on_message_) on_message_(std::move(bytes));
    (void)!send(fd, &kAck, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    close(fd);
  }

  int fd_;
  std::string path_;
  std::function<void(std::string)> on_message_;
  guint accept_source_ = 0;
  guint resume_source_ = 0;
  ClientList clients_;  // oldest first
};

class NoGuard final : public InstanceGuard {};

enum class HandOver { nobody_listens, acknowledged, unacknowledged };

HandOver hand_over(const sockaddr_un& addr, const std::string& message) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return HandOver::nobody_listens;
  // Before connecting: a first instance whose queue is full makes the
  // connection wait as well.
  set_timeout(fd, kAcknowledgementSeconds);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int error = errno;
    close(fd);
    // A connection that timed out waits on a first instance that does not
    // take it; refused, missing or forbidden means nobody of ours listens.
    return error == EAGAIN || error == EWOULDBLOCK || error == ETIMEDOUT || error == EINPROGRESS
               ? HandOver::unacknowledged
               : HandOver::nobody_listens;
  }
  if (!same_user(fd)) {
    close(fd);
    return HandOver::nobody_listens;  // not ours to talk to
  }
  char ack = 0;
  ssize_t n = 0;
  if (write_all(fd, message.data(), message.size())) {
    shutdown(fd, SHUT_WR);
    do n = recv(fd, &ack, 1, 0); while (n < 0 && errno == EINTR);
  }
  close(fd);
  return n == 1 && ack == kAck ? HandOver::acknowledged : HandOver::unacknowledged;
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

  switch (hand_over(addr, message)) {
    case HandOver::acknowledged:
      unlock();
      return InstanceClaim{nullptr, true};
    case HandOver::unacknowledged:
      // A first instance is there: starting beside it would make two.
      unlock();
      return Result<InstanceClaim>::err("another instance is running but did not acknowledge the hand-over");
    case HandOver::nobody_listens:
      break;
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
  if (!bound || listen(fd, SOMAXCONN) != 0) {
    // Someone else's file holds the name: start as a full instance.
    close(fd);
    unlock();
    return InstanceClaim{std::make_unique<NoGuard>(), false};
  }
  unlock();
  return InstanceClaim{std::make_unique<Listener>(fd, path, std::move(on_message)), false};
}

}  // namespace zelu::platform
