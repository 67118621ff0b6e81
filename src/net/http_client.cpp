/*
 * Sends POST requests through libcurl's blocking easy interface and hands the reply to a receiver
 * as it arrives. A streaming request is checked, given its header list, run on a handle borrowed
 * from a shared pool, and the handle is then returned. During the transfer libcurl calls the
 * header and body callbacks, which share one Transfer on the caller's stack; whichever comes first
 * to a usable head announces the status, once. The non-streaming call takes the same path with a
 * receiver that gathers the body in memory. Percent-encoding and status texts are independent
 * helpers.
 */
#include "net/http_client.h"

#include <curl/curl.h>

#include <array>
#include <cstdio>
#include <mutex>

namespace zelu {
namespace {

// Global set-up has to come before other libcurl use and should not run twice at once. Threads
// building clients together wait here until the first has finished it.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Our own words for the failures that matter to a user; the library's generic
// text (which never names the address) for the rest.
std::string describe(CURLcode code) {
  // A view is enough: it points at literals or at libcurl's constant error strings, and is copied
  // into the result before returning.
  std::string_view words;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST: words = "could not resolve the host name"; break;
    case CURLE_COULDNT_RESOLVE_PROXY: words = "could not resolve the proxy name"; break;
    case CURLE_COULDNT_CONNECT: words = "could not connect to the server"; break;
    case CURLE_OPERATION_TIMEDOUT: words = "operation timed out"; break;
    case CURLE_SSL_CONNECT_ERROR: words = "TLS handshake failed"; break;
    case CURLE_PEER_FAILED_VERIFICATION: words = "the server's TLS certificate was not accepted"; break;
    case CURLE_SEND_ERROR: words = "connection broken while sending"; break;
    case CURLE_RECV_ERROR: words = "connection broken while receiving"; break;
    case CURLE_GOT_NOTHING: words = "the server closed the connection without a reply"; break;
    case CURLE_PARTIAL_FILE: words = "the connection closed before the body was complete"; break;
    case CURLE_WEIRD_SERVER_REPLY: words = "the server's reply is not valid HTTP"; break;
    case CURLE_URL_MALFORMAT: words = "invalid request address"; break;
    case CURLE_UNSUPPORTED_PROTOCOL: words = "unsupported address scheme"; break;
    case CURLE_OUT_OF_MEMORY: words = "out of memory"; break;
    default: words = curl_easy_strerror(code); break;
  }
  // The number is kept beside the words, so a timeout reads "operation timed out (curl error 28)".
  std::string text(words);
  text += " (curl error ";
  text += std::to_string(static_cast<int>(code));
  text += ')';
  return text;
}

// State of one request, reached by both callbacks through their user pointer. It owns neither
// pointer. head_done records that the receiver has been told the status; stopped records that the
// receiver ended the transfer, which libcurl itself would report as a write error.
struct Transfer {
  HttpReplyReceiver* receiver = nullptr;
  CURL* easy = nullptr;
  bool head_done = false;
  bool stopped = false;
};

// Tells the receiver the status, at most once: the flag is set before on_head runs, so a refusal
// is not followed by a second announcement. False means the calling callback must return 0 to
// abort.
bool finish_head(Transfer& t) {
  if (t.head_done) return true;
  long code = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
  t.head_done = true;
  if (!t.receiver->on_head(static_cast<int>(code))) {
    t.stopped = true;
    return false;
  }
  return true;
}

// libcurl passes one complete header line at a time, without a terminating zero. Returning
// anything but the line's length aborts the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t.head_done) return n;  // trailers
  // The blank line ends a head; an interim 1xx head is followed by another.
  if ((n == 2 && data[0] == '\r' && data[1] == '\n') || (n == 1 && data[0] == '\n')) {
    long code = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    // With a 100 head followed by a 200 head, the first blank line is passed over and the second
    // announces 200.
    if (code >= 200 && !finish_head(t)) return 0;
  }
  return n;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Makes sure on_head comes before the first on_body, even if no header line has announced the
  // status. The piece handed on points into libcurl's buffer, so a receiver that wants to keep it
  // must copy it.
  if (!finish_head(t)) return 0;
  if (!t.receiver->on_body(std::string_view(data, n))) {
    t.stopped = true;
    return 0;
  }
  return n;
}

// Accepts every status and every piece, so a 404 comes back as a response with its body and not as
// a failure.
class Collector final : public HttpReplyReceiver {
public:
  bool on_head(int status) override {
    response.status = status;
    return true;
  }
  bool on_body(std::string_view piece) override {
    response.body.append(piece);
    return true;
  }
  HttpResponse response;
};

}  // namespace

bool is_valid_header_value(std::string_view value) {
  // The unsigned type matters: where char is signed, UTF-8 bytes from 0x80 up would be negative
  // and fail the first test. An empty value passes.
  for (unsigned char c : value)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

std::string percent_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Works byte by byte, so a UTF-8 "é" becomes "%C3%A9" and a space "%20". A percent sign is
  // encoded too, so encoding a text twice changes it twice. Unsigned bytes keep the table index
  // between 0 and 15.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

// The views point at literals and stay valid for good. Codes not listed, such as 306, fall through
// to nothing.
std::optional<std::string_view> http_reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return std::nullopt;
  }
}

std::string http_status_text(int status) {
  // Room for any int: the longest, "-2147483648 ", takes 13 bytes with its terminator. Short codes
  // are padded, so 7 gives "007 ".
  char code[16];
  std::snprintf(code, sizeof code, "%03d ", status);
  std::string text(code);
  text += http_reason_phrase(status).value_or("<unknown status code>");
  return text;
}

// Idle easy handles keep their live connections; a request takes the one
// used last, so back-to-back requests to one host reuse its connection.
// Name lookups and TLS sessions are shared between all handles.
struct SharedHttpClient::Shared {
  // Limits idle handles, not requests under way: if ten requests end together with the pool empty,
  // eight handles are kept and two are closed.
  static constexpr std::size_t kMaxIdle = 8;

  // The callbacks are given this object's address, so it must not move; the client holds it
  // through a pointer. Connections are not put in the share, so they stay with the handle that
  // opened them.
  Shared() {
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  // Handles go before the share. Only idle ones are known here, so no request may still be running
  // when the client is destroyed.
  ~Shared() {
    for (CURL* easy : idle) curl_easy_cleanup(easy);
    curl_share_cleanup(share);
  }

  // One mutex for each kind of shared data, so a name lookup does not block TLS session use. The
  // access type is ignored: readers exclude one another as well.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data) % kLocks].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data) % kLocks].unlock();
  }

  // The caller has the handle to itself until give_back. A new one is made outside the lock, and
  // the result is null when libcurl cannot create it.
  CURL* take() {
    {
      std::lock_guard guard(pool_mutex);
      if (!idle.empty()) {
        CURL* easy = idle.back();
        idle.pop_back();
        return easy;
      }
    }
    return curl_easy_init();
  }
  void give_back(CURL* easy) {
    // Clears the options, among them pointers to the finished request's Transfer and header list,
    // but keeps live connections open for the next request.
    curl_easy_reset(easy);
    {
      std::lock_guard guard(pool_mutex);
      if (idle.size() < kMaxIdle) {
        idle.push_back(easy);
        return;
      }
    }
    // Reached when the pool is full. Closing connections can take time, so it happens after the
    // lock is released.
    curl_easy_cleanup(easy);
  }

  static constexpr std::size_t kLocks = CURL_LOCK_DATA_LAST;
  CURLSH* share = nullptr;
  std::array<std::mutex, kLocks> locks;
  std::mutex pool_mutex;
  std::vector<CURL*> idle;
};

// Global set-up must precede the creation of the share.
SharedHttpClient::SharedHttpClient(HttpLimits limits) : limits_(limits) {
  init_curl_once();
  shared_ = std::make_unique<Shared>();
}

// Defined here because destroying the unique_ptr needs the full definition of Shared, which the
// header only declares.
SharedHttpClient::~SharedHttpClient() = default;

// Blocks the calling thread until the transfer ends, with the receiver called on that same thread.
// The request's body is not copied by libcurl, so its storage must stay unchanged until this
// returns.
std::optional<HttpFailure> SharedHttpClient::post_streaming(const HttpRequest& request,
                                                            HttpReplyReceiver& receiver) {
  // Names go through the same test as values and must not be empty. Both checks come before
  // anything is allocated, so a refusal has nothing to release.
  for (const HttpHeader& h : request.headers) {
    if (!is_valid_header_value(h.value) || !is_valid_header_value(h.name) || h.name.empty())
      return HttpFailure{HttpStage::request, "invalid header value"};
  }
  // The length 5 is given explicitly because the set begins with a zero byte, which would
  // otherwise end it at once. A zero inside the address would also cut it short at c_str() below.
  if (request.url.find_first_of(std::string_view("\0\r\n \t", 5)) != std::string::npos)
    return HttpFailure{HttpStage::request, "invalid request address"};

  curl_slist* headers = nullptr;
  bool header_alloc_failed = false;
  auto add_header = [&](const std::string& line) {
    // The line is copied into the list. A failed append returns null and leaves the old list
    // intact, so the old head is kept for freeing.
    curl_slist* next = curl_slist_append(headers, line.c_str());
    if (!next) header_alloc_failed = true;
    else headers = next;
  };
  // "Name;" is the library's form of a header whose value is empty ("Name:"
  // alone would remove the header). A value of spaces alone counts as empty
  // to the library as well (and to a server, which drops them).
  for (const HttpHeader& h : request.headers) {
    // For a header X-Tag, the value "a" gives "X-Tag: a" and an empty one gives "X-Tag;".
    const bool blank = h.value.find_first_not_of(' ') == std::string::npos;
    add_header(blank ? h.name + ";" : h.name + ": " + h.value);
  }
  // The body is sent at once; no waiting for an interim "100 Continue".
  add_header("Expect:");
  // Checked once after all the lines, so that a request lacking one of its headers is not sent.
  if (header_alloc_failed) {
    curl_slist_free_all(headers);
    return HttpFailure{HttpStage::request, "out of memory"};
  }

  CURL* easy = shared_->take();
  if (!easy) {
    curl_slist_free_all(headers);
    return HttpFailure{HttpStage::request, "could not create a transfer"};
  }
  Transfer t;
  t.receiver = &receiver;
  t.easy = easy;

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_SHARE, shared_->share);
  // Keeps libcurl from using signals for timeouts, which would not work with several threads
  // making requests.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_POST, 1L);
  // Never a null pointer: the library would then read the body from stdin.
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data() ? request.body.data() : "");
  // The size is passed because the body is a view: it need not end in a zero byte and may contain
  // some.
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, "zelu/0.1.0");
  // Milliseconds: the defaults give 120000 and 15000. Time spent connecting also counts towards
  // the total.
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(limits_.total.count()));
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect.count()));
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);

  CURLcode code = curl_easy_perform(easy);
  // Covers a transfer that ended well without either callback announcing a status, so the receiver
  // still gets its on_head.
  if (code == CURLE_OK && !t.head_done) finish_head(t);

  // Resetting a handle does not detach it from the share, so that is done here before it goes back
  // to the pool. The header list is freed last, once the reset has dropped the handle's pointer to
  // it.
  curl_easy_setopt(easy, CURLOPT_SHARE, nullptr);
  shared_->give_back(easy);
  curl_slist_free_all(headers);

  // A stop by the receiver outranks the error code, since aborting from a callback makes libcurl
  // report a failure.
  if (code == CURLE_OK || t.stopped) return std::nullopt;
  // A refused connection gives "error sending request: could not connect to the server (curl error
  // 7)"; a timeout after the head is reported as a body failure.
  HttpStage stage = t.head_done ? HttpStage::body : HttpStage::request;
  std::string description = stage == HttpStage::body ? "error reading response body: "
                                                     : "error sending request: ";
  description += describe(code);
  return HttpFailure{stage, std::move(description)};
}

std::variant<HttpResponse, HttpFailure> SharedHttpClient::post(const HttpRequest& request) {
  Collector collector;
  // On failure, any status and partial body already collected are dropped with the collector.
  if (auto failure = post_streaming(request, collector)) return std::move(*failure);
  return std::move(collector.response);
}

}  // namespace zelu
