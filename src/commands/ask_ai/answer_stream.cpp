/*
 * Builds the JSON payloads of the stream events and turns a provider's streamed body into answer
 * text. feed takes the bytes, handle_lines cuts them at LF, and handle_line passes the data of a
 * line to read_stream_data, which reads it into the provider's record and returns views of the
 * text in it. Those texts are added to the full answer and emitted as chunk events. What remains
 * of an unfinished line waits in buffer_ for the next feed. An error object ends the parsing for
 * good through failed_.
 */
#include "commands/ask_ai/answer_stream.h"

#include <cstring>

#include "core/json_text.h"
#include "commands/ask_ai/provider_responses.h"

namespace zelu {
namespace {

// The keys go in unescaped, so they must be plain literals; only the values pass through the JSON
// writer. The caller chooses the key order. The 16 spare bytes cover the 13 of punctuation and
// quotes, and escapes may still make the string grow.
std::string two_key_payload(std::string_view k1, std::string_view v1, std::string_view k2, std::string_view v2) {
  std::string out;
  out.reserve(v1.size() + v2.size() + k1.size() + k2.size() + 16);
  out += "{\"";
  out += k1;
  out += "\":";
  write_json_string(out, v1);
  out += ",\"";
  out += k2;
  out += "\":";
  write_json_string(out, v2);
  out += '}';
  return out;
}

std::string_view stream_error_prefix(Provider provider) {
  switch (provider) {
    case Provider::claude: return "Claude stream error: ";
    case Provider::gemini: return "Gemini stream error: ";
    case Provider::openrouter: return "OpenRouter stream error: ";
  }
  return "";
}

}  // namespace

std::string stream_start_payload(std::string_view stream_id) {
  std::string out = "{\"stream_id\":";
  write_json_string(out, stream_id);
  out += '}';
  return out;
}

std::string stream_chunk_payload(std::string_view stream_id, std::string_view text) {
  return two_key_payload("stream_id", stream_id, "text", text);
}

std::string stream_end_payload(std::string_view stream_id, std::string_view full_text) {
  return two_key_payload("full_text", full_text, "stream_id", stream_id);
}

std::string stream_error_payload(std::string_view stream_id, std::string_view error) {
  return two_key_payload("error", error, "stream_id", stream_id);
}

DataLineKind read_stream_data(Provider provider, std::string_view data, StreamRecords& records,
                              std::vector<std::string_view>& pieces, std::string& error) {
  // The old views point into records, which the read below overwrites, so they are dropped first.
  pieces.clear();
  switch (provider) {
    case Provider::claude: {
      ClaudeStreamEvent& event = records.claude;
      if (!read_claude_stream_event_into(data, event)) return DataLineKind::unreadable;
      if (event.error) {
        error = event.error->message;
        return DataLineKind::error;
      }
      // Other event types are still readable: they yield an empty list, which emits nothing.
      if (event.type && *event.type == "content_block_delta" && event.delta && event.delta->text)
        pieces.push_back(*event.delta->text);
      return DataLineKind::pieces;
    }
    case Provider::openrouter: {
      ORStreamEvent& event = records.openrouter;
      if (!read_or_stream_event_into(data, event)) return DataLineKind::unreadable;
      if (event.error) {
        error = event.error->message;
        return DataLineKind::error;
      }
      if (event.choices)
        for (const auto& choice : *event.choices)
          if (choice.delta && choice.delta->content) pieces.push_back(*choice.delta->content);
      return DataLineKind::pieces;
    }
    case Provider::gemini: {
      GeminiResponse& chunk = records.gemini;
      if (!read_gemini_response_into(data, chunk)) return DataLineKind::unreadable;
      if (chunk.error) {
        error = chunk.error->message;
        return DataLineKind::error;
      }
      if (chunk.candidates)
        for (const auto& candidate : *chunk.candidates)
          for (const auto& part : candidate.content.parts)
            if (part.text) pieces.push_back(*part.text);
      return DataLineKind::pieces;
    }
  }
  return DataLineKind::unreadable;
}

// The start of a chunk payload is the same for the whole stream, so the id is escaped once here
// and only the text is added per piece. The sink is held by reference and must outlive the parser.
AnswerStreamParser::AnswerStreamParser(Provider provider, std::string_view stream_id, EventSink& events)
    : provider_(provider), stream_id_(stream_id), events_(events) {
  chunk_prefix_ = "{\"stream_id\":";
  write_json_string(chunk_prefix_, stream_id);
  chunk_prefix_ += ",\"text\":";
}

bool AnswerStreamParser::handle_lines(std::string_view text, std::size_t scan_from, std::size_t& start) {
  for (;;) {
    const void* hit = std::memchr(text.data() + scan_from, '\n', text.size() - scan_from);
    if (!hit) return true;
    std::size_t lf = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    // Stopping at start keeps a line made only of CRs from reaching back into the previous line.
    std::size_t end = lf;
    while (end > start && text[end - 1] == '\r') --end;
    bool go_on = handle_line(text.substr(start, end - start));
    // Moved on before the result is looked at, so start is past the line even when that line
    // failed.
    start = scan_from = lf + 1;
    if (!go_on) {
      failed_ = true;
      return false;
    }
  }
}

bool AnswerStreamParser::feed(std::string_view bytes) {
  // Failure is sticky: later bytes are refused and the first error message stays.
  if (failed_) return false;
  // The direct path needs a decoder with nothing pending and a piece that is valid UTF-8
  // throughout. A character split between pieces fails this test and goes through the decoder
  // below.
  if (decoder_.idle() && utf8_valid_prefix(bytes) == bytes.size()) {
    // The usual case: lines straight from the piece; only the line left
    // unfinished by the previous piece and this piece's own are copied.
    std::size_t start = 0;
    if (!buffer_.empty()) {
      const void* hit = std::memchr(bytes.data(), '\n', bytes.size());
      if (!hit) {
        buffer_.append(bytes);
        scanned_ = buffer_.size();
        return true;
      }
      const std::size_t lf = static_cast<std::size_t>(static_cast<const char*>(hit) - bytes.data());
      // Only the bytes up to the first LF are added, so the buffer holds exactly one line. With
      // "data: [DO" buffered and "NE]\ndata: x" arriving, lf is 3, the buffer becomes "data:
      // [DONE]\n", start is 4, and the "data: x" left over is buffered with scanned_ at 7.
      buffer_.append(bytes.data(), lf + 1);
      std::size_t buffered = 0;
      if (!handle_lines(buffer_, scanned_, buffered)) return false;
      buffer_.clear();
      start = lf + 1;
    }
    // scan_from is taken by value, so passing start twice is fine: only the reference moves.
    if (!handle_lines(bytes, start, start)) return false;
    buffer_.assign(bytes.substr(start));
    scanned_ = buffer_.size();
    return true;
  }
  std::size_t start = 0;
  decoder_.decode(bytes, buffer_);
  if (!handle_lines(buffer_, scanned_, start)) return false;
  // Erased only after the loop, since handle_lines works on a view of buffer_ that an earlier
  // change would invalidate.
  if (start > 0) buffer_.erase(0, start);
  scanned_ = buffer_.size();
  return true;
}

bool AnswerStreamParser::handle_line(std::string_view line) {
  constexpr std::string_view kData = "data: ";
  // Lines without the prefix, such as blank separators and "event:" lines, are skipped without
  // ending the stream.
  if (line.size() < kData.size() || line.compare(0, kData.size(), kData) != 0) return true;
  std::string_view data = line.substr(kData.size());
  // This end marker is not JSON, so it is caught before the record reader. It leaves the parser
  // open rather than closing it.
  if (data == "[DONE]") return true;
  switch (read_stream_data(provider_, data, records_, pieces_, piece_error_)) {
    // A record that cannot be read is skipped and the stream goes on; only an error object stops
    // it.
    case DataLineKind::unreadable: return true;
    case DataLineKind::error:
      error_.assign(stream_error_prefix(provider_));
      error_ += piece_error_;
      return false;
    case DataLineKind::pieces:
      // The pieces are views into records_, valid until the next line is read, so their text is
      // copied into full_text_ and the payload here.
      for (const auto& piece : pieces_) {
        full_text_ += piece;
        std::string payload;
        payload.reserve(chunk_prefix_.size() + piece.size() + 8);
        payload += chunk_prefix_;
        write_json_string_utf8(payload, piece);  // decoded stream text is valid UTF-8
        payload += '}';
        events_.emit("ai-stream-chunk", std::move(payload));
      }
      return true;
  }
  return true;
}

}  // namespace zelu
