#pragma once

// Parsing of a streamed answer: the body arrives in pieces split anywhere;
// it is decoded as one UTF-8 stream, cut into lines at LF (trailing CRs
// dropped), and the data of each "data: " line is read as the provider's
// stream record. Each piece of answer text becomes one "ai-stream-chunk".

#include <string>
#include <string_view>
#include <vector>

#include "commands/ask_ai/provider_requests.h"
#include "commands/ask_ai/provider_responses.h"
#include "core/utf8_stream.h"
#include "core/event_sink.h"

namespace zelu {

// Event payloads, compact JSON with the keys in alphabetical order.
std::string stream_start_payload(std::string_view stream_id);
std::string stream_chunk_payload(std::string_view stream_id, std::string_view text);
std::string stream_end_payload(std::string_view stream_id, std::string_view full_text);
std::string stream_error_payload(std::string_view stream_id, std::string_view error);

// What one data line holds.
enum class DataLineKind { unreadable, pieces, error };

// The records one stream reads its lines into, kept from line to line.
struct StreamRecords {
  ClaudeStreamEvent claude;
  ORStreamEvent openrouter;
  GeminiResponse gemini;
};

// Reads the data of one line (after "data: ") as `provider`'s stream record.
// `pieces` receives the answer texts in order (views into `records`);
// `error` the message of an error object, which wins over any text.
DataLineKind read_stream_data(Provider provider, std::string_view data, StreamRecords& records,
                              std::vector<std::string_view>& pieces, std::string& error);

class AnswerStreamParser {
public:
  AnswerStreamParser(Provider provider, std::string_view stream_id, EventSink& events);

  // Feeds body bytes as they arrive. Returns false once a data line carried
  // an error object; `error_message()` then holds the stream's failure text
  // and nothing further is read.
  bool feed(std::string_view bytes);

  const std::string& full_text() const { return full_text_; }
  const std::string& error_message() const { return error_; }

private:
  bool handle_line(std::string_view line);
  // Handles every complete line of `text` from `start` on (no LF before
  // `scan_from`); `start` ends at the first byte not yet handled.
  bool handle_lines(std::string_view text, std::size_t scan_from, std::size_t& start);

  Provider provider_;
  std::string_view stream_id_;
  std::string chunk_prefix_;  // {"stream_id":"...","text":
  EventSink& events_;
  Utf8StreamDecoder decoder_;
  std::string buffer_;
  std::size_t scanned_ = 0;  // bytes of buffer_ known to hold no LF
  std::string full_text_;
  std::string error_;
  StreamRecords records_;
  std::vector<std::string_view> pieces_;
  std::string piece_error_;
  bool failed_ = false;
};

}  // namespace zelu
