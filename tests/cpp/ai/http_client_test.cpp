/*
 * Tests SharedHttpClient alone against the mock server: what it puts on the wire, when it reuses a
 * connection and how it describes failures. post() returns either an HttpResponse or an
 * HttpFailure, so the tests check which one they have before reading it. A status such as 404 is
 * still a response. A refused header or a transport error is a failure, and its stage tells
 * whether the request or the reading of the body went wrong.
 */
#include <gtest/gtest.h>

#include <thread>

#include "mock_http/mock_http_server.h"
#include "net/http_client.h"

namespace zelu {
namespace {

using mock::MockHttpServer;
using mock::Reply;

// The request holds a view of body, not a copy, so the text passed in must live until post()
// returns; string literals do. The path is appended as it stands and may carry a query.
HttpRequest post_to(const MockHttpServer& server, std::string path, std::string_view body = "{}") {
  HttpRequest r;
  r.url = server.base_url() + path;
  r.headers = {{"x-one", "1"}, {"content-type", "application/json"}};
  r.body = body;
  return r;
}

// Three requests, the last from another thread, must share one connection, and a 404 in between
// must not break it.
TEST(HttpClient, PostsHeadersInOrderAndReusesTheConnection) {
  MockHttpServer server;
  server.push(Reply::json(200, R"({"a":1})"));
  server.push(Reply::text(404, "missing"));
  server.push(Reply::json(201, "{}"));
  SharedHttpClient client;
  auto first = client.post(post_to(server, "/p?q=1", "{\"x\":\"\xC3\xA9\"}"));
  // Asserted, not just expected, because std::get throws if the other alternative is held.
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(first));
  EXPECT_EQ(std::get<HttpResponse>(first).status, 200);
  EXPECT_EQ(std::get<HttpResponse>(first).body, R"({"a":1})");
  auto second = client.post(post_to(server, "/p"));
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(second));
  EXPECT_EQ(std::get<HttpResponse>(second).status, 404);
  EXPECT_EQ(std::get<HttpResponse>(second).body, "missing");
  // A second thread using the same client.
  std::thread([&] { EXPECT_TRUE(std::holds_alternative<HttpResponse>(client.post(post_to(server, "/t")))); }).join();

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/p");
  EXPECT_EQ(seen[0].query, "q=1");
  EXPECT_EQ(seen[0].body, "{\"x\":\"\xC3\xA9\"}");
  std::vector<std::string> names;
  // Looks for both spellings of the content type. If the client added its own header beside ours,
  // it would appear as a third entry and fail the comparison.
  for (const auto& [n, v] : seen[0].headers)
    if (n == "x-one" || n == "content-type" || n == "Content-Type") names.push_back(n);
  EXPECT_EQ(names, (std::vector<std::string>{"x-one", "content-type"}));
  EXPECT_FALSE(seen[0].header("expect"));
  EXPECT_EQ(seen[0].connection, seen[1].connection);
  EXPECT_EQ(seen[1].connection, seen[2].connection);
  EXPECT_EQ(server.connection_count(), 1u);
}

// With no body set, the request must still state a length of 0, not leave the header out.
TEST(HttpClient, EmptyBodyIsSentEmpty) {
  MockHttpServer server;
  server.push(Reply::json(200, "{}"));
  SharedHttpClient client;
  HttpRequest r;
  r.url = server.base_url() + "/e";
  auto out = client.post(r);  // no body at all: a view without data
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(out));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body, "");
  EXPECT_EQ(server.requests()[0].header("content-length"), "0");
}

// libcurl takes a header with nothing after the colon as an order to remove it, so a blank value
// needs its own handling to reach the server. Values made of spaces arrive as empty.
TEST(HttpClient, EmptyAndBlankHeaderValuesAreStillSent) {
  MockHttpServer server;
  SharedHttpClient client;
  for (const std::string& value : std::vector<std::string>{"", " ", "   "}) {
    server.push(Reply::json(200, "{}"));
    HttpRequest r = post_to(server, "/");
    r.headers.insert(r.headers.begin(), {"x-api-key", value});
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(client.post(r)));
    EXPECT_EQ(server.requests().back().header("x-api-key"), "") << "[" << value << "]";
  }
}

TEST(HttpClient, RefusesControlCharactersInHeadersBeforeSending) {
  MockHttpServer server;
  SharedHttpClient client;
  // Covers a line break with a further header, a bare newline, a tab, a NUL and DEL. The length 2
  // is needed to keep the NUL, since a string built from the plain literal would end before it.
  for (const std::string& bad : std::vector<std::string>{"k\r\nx-injected: 1", "k\n", "k\t", std::string("k\0", 2), "k\x7f"}) {
    HttpRequest r = post_to(server, "/");
    r.headers.push_back({"x-api-key", bad});
    auto out = client.post(r);
    ASSERT_TRUE(std::holds_alternative<HttpFailure>(out));
    EXPECT_EQ(std::get<HttpFailure>(out).stage, HttpStage::request);
    // The description must not repeat the refused value, which here stands in the place of a key.
    EXPECT_EQ(std::get<HttpFailure>(out).description.find(bad), std::string::npos);
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(server.connection_count(), 0u);
}

TEST(HttpClient, FailureStagesAndDescriptions) {
  using namespace std::chrono_literals;
  // Limits short enough for a test, long enough for a loaded machine to
  // deliver the head in time.
  SharedHttpClient quick(HttpLimits{1000ms, 1000ms});
  {
    MockHttpServer server;
    // The replies are taken in order: the first post gets a head and one line and then silence,
    // the second gets no head for five seconds. Both end in the same timeout, but the stage
    // differs.
    Reply stall = Reply::sse("data: x\n");
    stall.ending = Reply::Ending::stall;
    server.push(stall);
    Reply late = Reply::json(200, "{}");
    late.head_delay = 5s;
    server.push(late);
    auto body_stage = quick.post(post_to(server, "/a?key=SECRET"));
    ASSERT_TRUE(std::holds_alternative<HttpFailure>(body_stage));
    EXPECT_EQ(std::get<HttpFailure>(body_stage).stage, HttpStage::body);
    // Comparing the whole description, not a part of it, also shows that the URL with its query is
    // not quoted.
    EXPECT_EQ(std::get<HttpFailure>(body_stage).description,
              "error reading response body: operation timed out (curl error 28)");
    auto head_stage = quick.post(post_to(server, "/b?key=SECRET"));
    ASSERT_TRUE(std::holds_alternative<HttpFailure>(head_stage));
    EXPECT_EQ(std::get<HttpFailure>(head_stage).stage, HttpStage::request);
    EXPECT_EQ(std::get<HttpFailure>(head_stage).description, "error sending request: operation timed out (curl error 28)");
  }
  mock::RefusingPort refusing;
  HttpRequest r;
  r.url = refusing.base_url() + "/v?key=SECRET";
  auto refused = quick.post(r);
  ASSERT_TRUE(std::holds_alternative<HttpFailure>(refused));
  // Refers into refused, which must outlive it and keep holding the failure.
  const auto& f = std::get<HttpFailure>(refused);
  EXPECT_EQ(f.stage, HttpStage::request);
  EXPECT_EQ(f.description, "error sending request: could not connect to the server (curl error 7)");
}

}  // namespace
}  // namespace zelu
