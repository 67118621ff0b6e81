// AI answer streaming costs:
//  1. in-process parsing of a 10 MB recorded-style stream (MB/s),
//  2. a 2,000-chunk answer over loopback from the mock server: ask_ai_stream
//     side by side with the curl program reading the same stream,
//  3. per-chunk delivery latency from the server's socket write to the
//     "ai-stream-chunk" event.
// Usage: ai_bench CURL_PATH

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "commands/ask_ai/answer_stream.h"
#include "commands/ask_ai/ask_ai.h"
#include "mock_http/mock_http_server.h"

// POSIX leaves this declaration to the program. curl_once hands it to posix_spawn so that curl
// runs with this process's environment.
extern char** environ;

namespace {

using namespace zelu;
using Clock = std::chrono::steady_clock;

// Does next to nothing per event, so the timings show the parser and the transport rather than the
// receiver. Each run makes a fresh one, which lets the event count be checked against a single
// answer.
struct CountingSink : EventSink {
  void emit(std::string_view, std::string payload) override {
    ++events;
    bytes += payload.size();
  }
  std::size_t events = 0, bytes = 0;
};

// Keeps one time per chunk event and ignores the others, because the latency part pairs these
// times by index with the server's write times.
struct TimingSink : EventSink {
  void emit(std::string_view event, std::string) override {
    if (event == "ai-stream-chunk") times.push_back(Clock::now());
  }
  std::vector<Clock::time_point> times;
};

// Words of an answer, with some non-ASCII text and JSON escapes in it.
std::string piece_text(std::size_t i) {
  static const char* words[] = {"The ", "derivative ", "of ", "x\\u00b2 ", "is ", "**2x**", ", ", "by ",
                                "the ", "power rule — ", "see ", "\\n\\n", "$\\\\frac{d}{dx}$ ", "ü ", "日本 "};
  std::string t;
  // Picks four words by a fixed pattern, so each build of a stream is identical. For i = 1 the
  // indexes are 7, 10, 13 and 16 % 15 = 1: "by ", "see ", "ü ", "derivative ".
  for (std::size_t k = 0; k < 4; ++k) t += words[(i * 7 + k * 3) % 15];
  return t;
}

// The blank line at the end is what closes a server-sent event; without it this event would run
// into the next one.
std::string claude_line(std::size_t i) {
  return "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"" +
         piece_text(i) + "\"}}\n\n";
}
std::string openrouter_line(std::size_t i) {
  return "data: {\"id\":\"gen-1718000000-abcdef\",\"provider\":\"OpenAI\",\"model\":\"openai/gpt-4o\",\"object\":\"chat.completion.chunk\",\"created\":1718000000,\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":\"" +
         piece_text(i) + "\"},\"finish_reason\":null,\"logprobs\":null}]}\n\n";
}
std::string gemini_line(std::size_t i) {
  return "data: {\"candidates\": [{\"content\": {\"parts\": [{\"text\": \"" + piece_text(i) +
         "\"}],\"role\": \"model\"},\"index\": 0}],\"usageMetadata\": {\"promptTokenCount\": 8,\"totalTokenCount\": 20},\"modelVersion\": \"gemini-1.5-flash\"}\n\n";
}

// Appends whole events until the target is reached, so the result overshoots it by part of an
// event; the extra 512 bytes reserved leave room for that. A ping that carries no answer text
// follows events 0, 50, 100 and so on, whichever provider's format is built.
std::string build_stream(std::string (*line)(std::size_t), std::size_t target_bytes) {
  std::string s;
  s.reserve(target_bytes + 512);
  for (std::size_t i = 0; s.size() < target_bytes; ++i) {
    s += line(i);
    if (i % 50 == 0) s += "event: ping\ndata: {\"type\": \"ping\"}\n\n";
  }
  return s;
}

struct Throughput {
  double best, median;
};

// Parser and sink are made anew for each run, so nothing left from one pass reaches the next.
// Building them happens before the clock starts.
Throughput parse_mb_per_s(Provider provider, const std::string& stream) {
  std::vector<double> runs;
  for (int rep = 0; rep < 15; ++rep) {
    CountingSink sink;
    AnswerStreamParser parser(provider, "bench", sink);
    auto t0 = Clock::now();
    constexpr std::size_t kPiece = 16 * 1024;  // what a socket read delivers
    // Pieces are cut by size alone, so a cut can fall inside an event or even inside a UTF-8
    // character, and the parser has to carry the rest over to the next feed. substr shortens the
    // last piece by itself.
    for (std::size_t off = 0; off < stream.size(); off += kPiece)
      parser.feed(std::string_view(stream).substr(off, kPiece));
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    // A parser that recognised nothing would look very fast, so a run without events ends the
    // program instead of giving a figure.
    if (sink.events == 0) std::abort();
    // Decimal megabytes: 10,000,000 bytes in 0.02 s give 500 MB/s.
    runs.push_back(stream.size() / secs / 1e6);
  }
  std::sort(runs.begin(), runs.end());
  // After the ascending sort the fastest run is last, and index 15 / 2 = 7 is the middle one.
  return {runs.back(), runs[runs.size() / 2]};
}

// Takes a copy, so sorting leaves the caller's order alone. The vector must not be empty; with an
// even count the upper of the two middle values is returned.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Nearest-rank value for p from 0 to 1. With 6,000 values and p = 0.99 the position is 0.99 * 5999
// + 0.5 = 5939.51, cut to index 5939; p = 1 gives the largest. An empty vector is not allowed, as
// size() - 1 would wrap around.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  std::size_t i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[i];
}

// Wall time of one run of curl reading the stream to /dev/null.
double curl_once(const char* curl, const std::string& url) {
  std::vector<std::string> args = {curl, "-s", "-N", "-o", "/dev/null", "-X", "POST", "-H", "content-type: application/json",
                                   "--data", "{}", url};
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must stay unchanged until the process has
  // been spawned. The null pointer added next marks the end of the list.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto t0 = Clock::now();
  pid_t pid;
  // posix_spawn does no PATH search, so curl has to be given as a path to the program and not as a
  // bare name.
  if (posix_spawn(&pid, curl, nullptr, nullptr, argv.data(), environ) != 0) {
    std::perror("posix_spawn curl");
    std::exit(1);
  }
  int status = 0;
  // Waiting before the clock is read again makes the time cover curl's start, transfer and exit,
  // and it also reaps the child.
  waitpid(pid, &status, 0);
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  // A curl that failed or was killed could finish early and pass for a fast run, so the benchmark
  // stops here.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "curl failed\n");
    std::exit(1);
  }
  return secs;
}

}  // namespace

int main(int argc, char** argv) {
  const char* curl = argc > 1 ? argv[1] : "/usr/bin/curl";

  // 1. Parsing in process.
  std::printf("SSE parsing incl. chunk events, 10 MB stream in 16 KiB pieces, 15 runs (goal >= 500 MB/s):\n");
  struct Kind {
    const char* name;
    Provider provider;
    std::string (*line)(std::size_t);
  };
  // Each provider has its own line builder, and the two must match: the parser is told which
  // format to expect.
  for (const Kind& k : {Kind{"anthropic", Provider::claude, claude_line},
                        Kind{"openrouter", Provider::openrouter, openrouter_line},
                        Kind{"gemini", Provider::gemini, gemini_line}}) {
    std::string stream = build_stream(k.line, 10 * 1000 * 1000);
    Throughput t = parse_mb_per_s(k.provider, stream);
    std::printf("  %-10s best %5.0f MB/s, median %5.0f MB/s (%zu bytes)\n", k.name, t.best, t.median, stream.size());
  }
  // The flag is looked for only in second place, so a curl path has to come before it even though
  // curl is not run.
  if (argc > 2 && std::string(argv[2]) == "--parse-only") return 0;

  // 2. A 2,000-chunk answer over loopback, ours and curl's, in the same run.
  mock::MockHttpServer server;
  // Has to be set before the first ask_ai_stream call. setenv copies the string, so the temporary
  // may go away.
  setenv("ZELU_OPENROUTER_BASE_URL", server.base_url().c_str(), 1);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < 2000; ++i) lines.push_back(openrouter_line(i));
  mock::Reply reply;
  reply.framing = mock::Reply::Framing::chunked;
  reply.headers.emplace_back("Content-Type", "text/event-stream");
  // One piece per event, which gives the latency part one write time for each chunk event.
  reply.pieces = lines;
  server.set_fallback(reply);

  // Lives outside the loops so that later requests can use the connection opened by the first one.
  SharedHttpClient http;
  PromptEnvironment env;
  const int runs = 15;
  std::vector<double> ours, theirs, curl_empty;
  // One extra round: round 0 is left out of both lists, so each keeps 15 values. Alternating the
  // two programs lets a slow spell of the machine touch both series.
  for (int i = 0; i < runs + 1; ++i) {
    CountingSink sink;
    auto t0 = Clock::now();
    Status st = ask_ai_stream("bench", Provider::openrouter, "k", {}, "q", std::nullopt, std::nullopt, std::nullopt, http,
                              sink, env);
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    // The 2,000 pieces give 2,000 chunk events and the answer adds two more. A lost or doubled
    // chunk therefore fails the run instead of changing its time unnoticed.
    if (!st.ok() || sink.events != 2002) {
      std::fprintf(stderr, "stream failed: %s\n", st.ok() ? "wrong event count" : st.error().c_str());
      return 1;
    }
    if (i > 0) ours.push_back(secs);  // the first run opens the connection
    double c = curl_once(curl, server.base_url() + "/api/v1/chat/completions");
    if (i > 0) theirs.push_back(c);
  }
  // Nearly nothing is transferred here, so these runs show what curl costs for starting,
  // connecting and exiting.
  mock::MockHttpServer tiny;
  tiny.set_fallback(mock::Reply::text(200, "ok"));
  for (int i = 0; i < runs; ++i) curl_empty.push_back(curl_once(curl, tiny.base_url() + "/"));
  const double o = median(ours) * 1e3, t = median(theirs) * 1e3, e = median(curl_empty) * 1e3;
  std::printf("2,000-chunk answer over loopback, median of %d (goal <= 1.1x curl):\n", runs);
  std::printf("  ask_ai_stream         %7.2f ms (request, parse, 2,002 events)\n", o);
  std::printf("  curl -N to /dev/null  %7.2f ms (process included; %.2f ms for an empty reply)\n", t, e);
  // With ours 30 ms, curl 40 ms and the empty reply 10 ms this prints 0.75x and 30 / (40 - 10) =
  // 1.00x. If the empty reply took as long as the stream, the second figure is printed as 0.00.
  std::printf("  ratio                 %7.2fx of curl's wall time, %.2fx of curl's time less its empty-reply time\n",
              o / t, t - e > 0 ? o / (t - e) : 0.0);

  // 3. Delivery latency: chunks written 200 us apart; socket write -> event.
  mock::Reply paced = reply;
  // The gap lets a chunk be delivered before the next is written, so the figure is not the wait in
  // a backlog. It makes each answer last about 2,000 * 200 us = 0.4 s.
  paced.piece_delay = std::chrono::microseconds(200);
  server.set_fallback(paced);
  std::vector<double> lat;
  for (int rep = 0; rep < 3; ++rep) {
    TimingSink sink;
    Status st = ask_ai_stream("bench", Provider::openrouter, "k", {}, "q", std::nullopt, std::nullopt, std::nullopt, http,
                              sink, env);
    auto written = server.piece_times();
    // The loop below subtracts entry by entry. With unequal counts it would pair a chunk with
    // another chunk's write, or read past the end.
    if (!st.ok() || written.size() != sink.times.size()) {
      std::fprintf(stderr, "latency run failed\n");
      return 1;
    }
    for (std::size_t i = 0; i < written.size(); ++i)
      lat.push_back(std::chrono::duration<double, std::micro>(sink.times[i] - written[i]).count());
  }
  std::printf("per-chunk latency, socket write -> event, %zu chunks (goal p99 < 1 ms):\n", lat.size());
  std::printf("  p50 %.0f us, p99 %.0f us, max %.0f us\n", percentile(lat, 0.5), percentile(lat, 0.99),
              percentile(lat, 1.0));
  return 0;
}
