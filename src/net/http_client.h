#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zelu {

// Time limits of an HTTP client. `total` runs from the start of a request
// until its whole body has been read (a streamed body included); `connect`
// covers name resolution and the TCP/TLS connection. Zero means no limit.
struct HttpLimits {
  std::chrono::milliseconds total{std::chrono::seconds(120)};
  std::chrono::milliseconds connect{std::chrono::seconds(15)};
};

struct HttpHeader {
  std::string name;
  std::string value;
};

// One POST request. Headers are sent in the order given, after the ones the
// client adds itself (Host, Accept, Content-Length).
struct HttpRequest {
  std::string url;
  std::vector<HttpHeader> headers;
  std::string_view body;
};

struct HttpResponse {
  int status = 0;
  std::string body;
};

// Where a request failed: before the head of the reply arrived (nothing
// usable came back), or while its body was being read.
enum class HttpStage { request, body };

// A failure. The description is built from our own words and the transfer
// library's error code only: it never carries the address, its query, a
// header value or anything the server sent.
struct HttpFailure {
  HttpStage stage = HttpStage::request;
  std::string description;
};

// Receives a reply as it arrives. Returning false from either call stops the
// transfer at once; the request then ends without a failure.
class HttpReplyReceiver {
public:
  virtual ~HttpReplyReceiver() = default;
  // The head of the final reply (not of an interim 1xx one) is complete.
  virtual bool on_head(int status) = 0;
  // One piece of the body, in order, as soon as it has been received.
  virtual bool on_body(std::string_view piece) = 0;
};

// The process's HTTP client: thread-safe, used by any number of threads at
// once; connections, TLS sessions and name lookups are shared and reused
// between requests. Building one is cheap, so a command that wants a client
// of its own makes a fresh one with `SharedHttpClient(shared.limits())`.
class SharedHttpClient {
public:
  explicit SharedHttpClient(HttpLimits limits = HttpLimits{});
  ~SharedHttpClient();
  SharedHttpClient(const SharedHttpClient&) = delete;
  SharedHttpClient& operator=(const SharedHttpClient&) = delete;

  const HttpLimits& limits() const { return limits_; }

  // POSTs and streams the reply into `receiver`. Returns nothing when the
  // body was read to its end or the receiver stopped it.
  std::optional<HttpFailure> post_streaming(const HttpRequest& request, HttpReplyReceiver& receiver);

  // POSTs and reads the whole reply, whatever its status.
  std::variant<HttpResponse, HttpFailure> post(const HttpRequest& request);

private:
  struct Shared;
  HttpLimits limits_;
  std::unique_ptr<Shared> shared_;
};

// True when `value` can be sent as a header value: no control characters
// (CR and LF would let it add headers of its own; tab and DEL are refused too).
bool is_valid_header_value(std::string_view value);

// RFC 3986 percent-encoding of everything but the unreserved characters, so
// the result can stand as one path segment or one query value.
std::string percent_encode(std::string_view text);

// The standard reason phrase of an HTTP status code, or nothing for a code
// without one.
std::optional<std::string_view> http_reason_phrase(int status);

// "401 Unauthorized"; "599 <unknown status code>" for a code without a phrase.
std::string http_status_text(int status);

// Description of a reply body that is not what the caller expected to decode.
inline constexpr std::string_view kHttpDecodeFailure = "error decoding response body";

}  // namespace zelu
