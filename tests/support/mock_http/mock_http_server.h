#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for tests and benchmarks. It records
// every request and answers with scripted replies, in order. A reply's body
// goes out in pieces (one socket write each, optionally paced), framed by
// Content-Length, chunked transfer encoding or the connection's close, and
// may end normally, stall (keep the connection open, send nothing more) or
// reset the connection. Connections are kept alive between requests.
//
//   zelu::mock::MockHttpServer server;
//   server.push(zelu::mock::Reply::sse("data: {...}\n\n", {5, 17}));
//   ... send requests to server.base_url() ...
//   auto seen = server.requests();  // method, path, query, headers, body
//
// Thread-safe. The destructor ends stalls and pauses at once and closes every
// connection.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelu::mock {

struct RecordedRequest {
  std::string method;
  std::string path;   // as sent, before any '?'
  std::string query;  // as sent, after the '?' (empty when there is none)
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::string body;
  int connection = 0;  // number of the TCP connection it came on, from 1

  // The first header of that name (compared without case), if any.
  std::optional<std::string> header(std::string_view name) const;
};

struct Reply {
  enum class Framing { content_length, chunked, close };
  enum class Ending { complete, stall, reset };

  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  Framing framing = Framing::content_length;
  std::vector<std::string> pieces;        // the body, one write per piece
  std::chrono::microseconds head_delay{0};   // before the head is written
  std::chrono::microseconds piece_delay{0};  // before every piece
  Ending ending = Ending::complete;       // what follows the last piece

  // A whole body with Content-Length.
  static Reply text(int status, std::string body, std::string content_type = "text/plain");
  static Reply json(int status, std::string body);
  // A 200 text/event-stream body in chunked encoding, cut before each offset
  // in `cuts` (ascending; offsets outside the body are ignored).
  static Reply sse(std::string_view body, const std::vector<std::size_t>& cuts = {});

  Reply& header(std::string name, std::string value);
};

class MockHttpServer {
public:
  MockHttpServer();
  ~MockHttpServer();
  MockHttpServer(const MockHttpServer&) = delete;
  MockHttpServer& operator=(const MockHttpServer&) = delete;

  std::uint16_t port() const;
  std::string base_url() const;  // "http://127.0.0.1:<port>"

  // Queues a reply; each request takes the next one. With the queue empty,
  // the fallback reply is served (by default a 500 "no scripted reply").
  void push(Reply reply);
  void set_fallback(Reply reply);

  std::vector<RecordedRequest> requests() const;
  std::size_t connection_count() const;
  // When each body piece of the last reply finished writing to the socket.
  std::vector<std::chrono::steady_clock::time_point> piece_times() const;

private:
  struct State;
  std::shared_ptr<State> state_;
};

// A loopback port held open but not listening: every connection to it is
// refused, and no other server can take the port while this object lives.
class RefusingPort {
public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  std::string base_url() const;  // "http://127.0.0.1:<port>"

private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace zelu::mock
