/*
 * Runs a small HTTP/1.1 server on a loopback port that records what it is asked and answers from a
 * script. One thread accepts connections and starts a worker for each; the worker reads a request,
 * records it, takes the next queued reply (or the fallback once the queue is empty) and writes it
 * with the scripted delays, framing and ending. All threads share one State under a single mutex,
 * and its condition variable cuts delays and stalls short at shutdown. The destructor joins every
 * thread before State goes away. A separate class holds a port on which connecting fails.
 */
#include "mock_http/mock_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace zelu::mock {
namespace {

// Folds ASCII letters only, independent of the locale, which is enough for header names.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// send() may take only part of the data, so the loop goes on with the remainder. MSG_NOSIGNAL
// turns a write to a connection the client has closed into an error return; without it SIGPIPE
// could end the test process.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string_view reason_for(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

// The first header that matches wins when a name is repeated.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return std::nullopt;
}

Reply Reply::text(int status, std::string body, std::string content_type) {
  Reply r;
  r.status = status;
  r.headers.emplace_back("Content-Type", std::move(content_type));
  r.pieces.push_back(std::move(body));
  return r;
}

Reply Reply::json(int status, std::string body) { return text(status, std::move(body), "application/json"); }

// Cuts are offsets into the body, and each resulting piece is sent as its own chunk. Offsets that
// do not advance or that reach the end are skipped: a 10-byte body with cuts 3, 3, 12, 7 gives the
// ranges 0-3, 3-7 and 7-10. An empty body still gives one empty piece.
Reply Reply::sse(std::string_view body, const std::vector<std::size_t>& cuts) {
  Reply r;
  r.framing = Framing::chunked;
  r.headers.emplace_back("Content-Type", "text/event-stream");
  r.headers.emplace_back("Cache-Control", "no-cache");
  std::size_t start = 0;
  for (std::size_t cut : cuts) {
    if (cut <= start || cut >= body.size()) continue;
    r.pieces.emplace_back(body.substr(start, cut - start));
    start = cut;
  }
  if (start < body.size() || r.pieces.empty()) r.pieces.emplace_back(body.substr(start));
  return r;
}

// Appends without replacing, so a Content-Type added here goes out next to the one text() has set.
Reply& Reply::header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

struct MockHttpServer::State {
  int listen_fd = -1;
  std::uint16_t port = 0;
  std::thread acceptor;

  // Guards the fields below. The listening socket and the port are set before the acceptor starts
  // and stay unchanged while threads run, so they are read without it.
  mutable std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::deque<Reply> queue;
  Reply fallback = Reply::text(500, "no scripted reply");
  std::vector<RecordedRequest> requests;
  // Sockets whose worker has not closed them yet. A worker removes and closes its socket under one
  // lock, so the destructor cannot shut down a descriptor number that has since been reused.
  std::vector<int> open_fds;
  std::vector<std::thread> workers;
  int connections = 0;
  // Times of the latest reply whose pieces were all written; each such reply replaces the list.
  std::vector<std::chrono::steady_clock::time_point> piece_times;

  // Waits for `d` or until the server stops; false when stopping.
  bool pause(std::chrono::microseconds d) {
    std::unique_lock lock(mutex);
    if (d.count() <= 0) return !stopping;
    // The wait releases the mutex, and the predicate keeps a spurious wakeup from shortening the
    // delay.
    wake.wait_for(lock, d, [&] { return stopping; });
    return !stopping;
  }

  void accept_loop() {
    for (;;) {
      int fd = ::accept(listen_fd, nullptr, nullptr);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      // Without this, small pieces could be held back and merged, and the scripted cuts and delays
      // would not show on the wire.
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard lock(mutex);
      // The destructor may already have gone through open_fds. A connection added now would never
      // be shut down, and joining its worker could hang.
      if (stopping) {
        ::close(fd);
        return;
      }
      open_fds.push_back(fd);
      int number = ++connections;
      workers.emplace_back([this, fd, number] { serve(fd, number); });
    }
  }

  // Reads one request; false when the connection ended or is unusable.
  bool read_request(int fd, std::string& buffer, RecordedRequest& req) {
    // The buffer outlives one request: bytes received beyond its end are the start of the next one
    // on the same connection.
    std::size_t head_end;
    char chunk[65536];
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    std::string_view head(buffer.data(), head_end);
    std::size_t line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    // The target lies between the first and the last space: "GET /a?b=1 HTTP/1.1" has them at 3
    // and 10, giving path "/a" and query "b=1". With fewer than two spaces the request is refused.
    std::size_t sp1 = request_line.find(' ');
    std::size_t sp2 = request_line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 <= sp1) return false;
    req.method = std::string(request_line.substr(0, sp1));
    std::string_view target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t q = target.find('?');
    req.path = std::string(target.substr(0, q));
    req.query = q == std::string_view::npos ? "" : std::string(target.substr(q + 1));
    std::size_t content_length = 0;
    bool expect_continue = false;
    // The head excludes the blank line that ends it, so a request without headers has no line
    // break here at all.
    std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      std::size_t end = head.find("\r\n", pos);
      if (end == std::string_view::npos) end = head.size();
      std::string_view line = head.substr(pos, end - pos);
      std::size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        std::string name(line.substr(0, colon));
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        if (iequals(name, "content-length")) {
          content_length = 0;
          for (char c : value) {
            // Checking the bound before multiplying keeps the value far from overflow.
            if (c < '0' || c > '9' || content_length > (std::size_t{1} << 40)) return false;
            content_length = content_length * 10 + static_cast<std::size_t>(c - '0');
          }
        }
        if (iequals(name, "expect") && iequals(value, "100-continue")) expect_continue = true;
        req.headers.emplace_back(std::move(name), std::string(value));
      }
      pos = end + 2;
    }
    // The head is a view into this buffer, so everything needed from it must be copied out before
    // the erase.
    buffer.erase(0, head_end + 4);
    // A client that sent this expectation may hold its body back until told to go on. If the body
    // has already arrived, no interim answer is needed.
    if (expect_continue && buffer.size() < content_length &&
        !write_all(fd, "HTTP/1.1 100 Continue\r\n\r\n"))
      return false;
    while (buffer.size() < content_length) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    req.body = buffer.substr(0, content_length);
    buffer.erase(0, content_length);
    return true;
  }

  // Writes one reply; false when the connection is to be closed afterwards.
  bool send_reply(int fd, const Reply& reply) {
    if (!pause(reply.head_delay)) return false;
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                       std::string(reason_for(reply.status)) + "\r\n";
    for (const auto& [n, v] : reply.headers) head += n + ": " + v + "\r\n";
    std::size_t total = 0;
    // The length must cover all pieces, as it goes out before the first of them.
    for (const auto& p : reply.pieces) total += p.size();
    switch (reply.framing) {
      case Reply::Framing::content_length:
        head += "Content-Length: " + std::to_string(total) + "\r\n";
        break;
      case Reply::Framing::chunked: head += "Transfer-Encoding: chunked\r\n"; break;
      case Reply::Framing::close: head += "Connection: close\r\n"; break;
    }
    head += "\r\n";
    if (!write_all(fd, head)) return false;
    std::vector<std::chrono::steady_clock::time_point> times;
    times.reserve(reply.pieces.size());
    for (const auto& piece : reply.pieces) {
      if (!pause(reply.piece_delay)) return false;
      bool ok;
      if (reply.framing == Reply::Framing::chunked) {
        if (piece.empty()) continue;  // an empty chunk would end the body
        char size[32];
        // Chunk sizes are hexadecimal: a 26-byte piece is preceded by "1a".
        int n = std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        ok = write_all(fd, std::string(size, static_cast<std::size_t>(n)) + piece + "\r\n");
      } else {
        ok = write_all(fd, piece);
      }
      times.push_back(std::chrono::steady_clock::now());
      if (!ok) return false;
    }
    {
      // Stored before the ending is played, so the times can be read while a reply stalls, and a
      // client that has seen the final chunk finds them in place.
      std::lock_guard lock(mutex);
      piece_times = std::move(times);
    }
    switch (reply.ending) {
      case Reply::Ending::stall: {
        // Leaves the connection open and silent, without the final chunk of a chunked body, until
        // the server stops.
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return stopping; });
        return false;
      }
      case Reply::Ending::reset: {
        // Lingering with a zero timeout makes the close in serve() send a reset instead of an
        // orderly end.
        linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        return false;
      }
      case Reply::Ending::complete:
        if (reply.framing == Reply::Framing::chunked && !write_all(fd, "0\r\n\r\n")) return false;
        // With close framing only the end of the connection marks the end of the body.
        return reply.framing != Reply::Framing::close;
    }
    return false;
  }

  void serve(int fd, int number) {
    std::string buffer;
    for (;;) {
      RecordedRequest req;
      req.connection = number;
      if (!read_request(fd, buffer, req)) break;
      Reply reply;
      {
        // Recording and choosing the reply share one lock, so replies are handed out in the order
        // requests are recorded, even across connections. Recording comes before sending, so a
        // client that has its answer finds its request listed.
        std::lock_guard lock(mutex);
        requests.push_back(req);
        if (!queue.empty()) {
          reply = std::move(queue.front());
          queue.pop_front();
        } else {
          reply = fallback;
        }
      }
      if (!send_reply(fd, reply)) break;
    }
    std::lock_guard lock(mutex);
    auto it = std::find(open_fds.begin(), open_fds.end(), fd);
    if (it != open_fds.end()) {
      open_fds.erase(it);
      ::close(fd);
    }
  }
};

// Port 0 lets the system pick a free port, which getsockname then reports. The socket already
// listens before the thread starts, so clients may connect as soon as the constructor returns. The
// thread can hold a plain pointer because the destructor joins it before releasing the state.
MockHttpServer::MockHttpServer() : state_(std::make_shared<State>()) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("mock server: socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    throw std::runtime_error("mock server: bind/listen failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  state_->listen_fd = fd;
  state_->port = ntohs(addr.sin_port);
  state_->acceptor = std::thread([s = state_.get()] { s->accept_loop(); });
}

// The order matters. Stopping is set under the lock so that no waiter misses the wakeup, and
// shutting the sockets down ends blocked reads and writes while leaving the close to each worker.
// The acceptor is joined before its socket is closed and before the workers are collected, since
// it is the one that adds them.
MockHttpServer::~MockHttpServer() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    for (int fd : state_->open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  state_->wake.notify_all();
  ::shutdown(state_->listen_fd, SHUT_RDWR);
  state_->acceptor.join();
  ::close(state_->listen_fd);
  {
    std::lock_guard lock(state_->mutex);
    workers.swap(state_->workers);
  }
  // Joined without the lock, because each worker needs it to close its socket before it ends.
  for (auto& w : workers) w.join();
}

std::uint16_t MockHttpServer::port() const { return state_->port; }

std::string MockHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

void MockHttpServer::push(Reply reply) {
  std::lock_guard lock(state_->mutex);
  state_->queue.push_back(std::move(reply));
}

void MockHttpServer::set_fallback(Reply reply) {
  std::lock_guard lock(state_->mutex);
  state_->fallback = std::move(reply);
}

std::vector<RecordedRequest> MockHttpServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::size_t MockHttpServer::connection_count() const {
  std::lock_guard lock(state_->mutex);
  return static_cast<std::size_t>(state_->connections);
}

std::vector<std::chrono::steady_clock::time_point> MockHttpServer::piece_times() const {
  std::lock_guard lock(state_->mutex);
  return state_->piece_times;
}

// The socket is bound but never listens, so connections are refused while the port stays reserved
// for the life of the object.
RefusingPort::RefusingPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("refusing port: bind failed");
  port_ = ntohs(addr.sin_port);
}

RefusingPort::~RefusingPort() { ::close(fd_); }

std::string RefusingPort::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace zelu::mock
