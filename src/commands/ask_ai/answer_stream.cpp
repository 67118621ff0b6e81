#include "commands/ask_ai/answer_stream.h"

#include <cstring>

#include "commands/ask_ai/json_text.h"
#include "commands/ask_ai/provider_responses.h"

namespace zelu {
namespace {

std::string two_key_payload(std::string_view k1, std::string_view v1, std::string_view k2, std::string_view v2) {
  std::string out;
  out.reserve(v1.size() + v2.size() + k1.size() + k2.size() + 16);
  out += "{\"";
  out += k1;
  out += "\":";
  append_json_string(out, v1);
  out += ",\"";
  out += k2;
  out += "\":";
  append_json_string(out, v2);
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
  append_json_string(out, stream_id);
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

DataLineKind read_stream_data(Provider provider, std::string_view data, std::vector<std::string>& pieces,
                              std::string& error) {
  pieces.clear();
  switch (provider) {
    case Provider::claude: {
      auto event = read_claude_stream_event(data);
      if (!event) return DataLineKind::unreadable;
      if (event->error) {
        error = std::move(event->error->message);
        return DataLineKind::error;
      }
      if (event->type && *event->type == "content_block_delta" && event->delta && event->delta->text)
        pieces.push_back(std::move(*event->delta->text));
      return DataLineKind::pieces;
    }
    case Provider::openrouter: {
      auto event = read_or_stream_event(data);
      if (!event) return DataLineKind::unreadable;
      if (event->error) {
        error = std::move(event->error->message);
        return DataLineKind::error;
      }
      if (event->choices)
        for (auto& choice : *event->choices)
          if (choice.delta && choice.delta->content) pieces.push_back(std::move(*choice.delta->content));
      return DataLineKind::pieces;
    }
    case Provider::gemini: {
      auto chunk = read_gemini_response(data);
      if (!chunk) return DataLineKind::unreadable;
      if (chunk->error) {
        error = std::move(chunk->error->message);
        return DataLineKind::error;
      }
      if (chunk->candidates)
        for (auto& candidate : *chunk->candidates)
          for (auto& part : candidate.content.parts)
            if (part.text) pieces.push_back(std::move(*part.text));
      return DataLineKind::pieces;
    }
  }
  return DataLineKind::unreadable;
}

AnswerStreamParser::AnswerStreamParser(Provider provider, std::string_view stream_id, EventSink& events)
    : provider_(provider), stream_id_(stream_id), events_(events) {}

bool AnswerStreamParser::feed(std::string_view bytes) {
  if (failed_) return false;
  decoder_.decode(bytes, buffer_);
  std::size_t start = 0;
  for (;;) {
    const void* hit = std::memchr(buffer_.data() + scanned_, '\n', buffer_.size() - scanned_);
    if (!hit) break;
    std::size_t lf = static_cast<std::size_t>(static_cast<const char*>(hit) - buffer_.data());
    std::size_t end = lf;
    while (end > start && buffer_[end - 1] == '\r') --end;
    bool go_on = handle_line(std::string_view(buffer_.data() + start, end - start));
    start = lf + 1;
    scanned_ = start;
    if (!go_on) {
      failed_ = true;
      return false;
    }
  }
  if (start > 0) {
    buffer_.erase(0, start);
  }
  scanned_ = buffer_.size();
  return true;
}

bool AnswerStreamParser::handle_line(std::string_view line) {
  constexpr std::string_view kData = "data: ";
  if (line.size() < kData.size() || line.compare(0, kData.size(), kData) != 0) return true;
  std::string_view data = line.substr(kData.size());
  if (data == "[DONE]") return true;
  switch (read_stream_data(provider_, data, pieces_, piece_error_)) {
    case DataLineKind::unreadable: return true;
    case DataLineKind::error:
      error_.assign(stream_error_prefix(provider_));
      error_ += piece_error_;
      return false;
    case DataLineKind::pieces:
      for (const auto& piece : pieces_) {
        full_text_ += piece;
        events_.emit("ai-stream-chunk", stream_chunk_payload(stream_id_, piece));
      }
      return true;
  }
  return true;
}

}  // namespace zelu
