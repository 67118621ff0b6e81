#include "platform/linux/shell/held_replies.h"

#include "core/text.h"

namespace zelu::platform::linux_shell {

HeldReplies::HeldReplies(std::size_t piece_bytes, std::chrono::steady_clock::duration keep, Clock clock)
    : piece_bytes_(piece_bytes), keep_(keep), clock_(std::move(clock)) {}

HeldReplies::Handle HeldReplies::hold(std::string text) {
  const std::uint64_t id = next_id_++;
  Answer& answer = answers_[id];
  answer.text = std::move(text);
  for (std::string_view piece : utf8_pieces(answer.text, piece_bytes_)) {
    answer.pieces.emplace_back(std::size_t(piece.data() - answer.text.data()), piece.size());
  }
  answer.touched = clock_();
  return Handle{id, answer.pieces.size(), answer.text.size()};
}

Result<std::string> HeldReplies::piece(std::uint64_t id, std::uint64_t index) {
  using R = Result<std::string>;
  auto it = answers_.find(id);
  if (it == answers_.end()) {
    if (id == 0 || id >= next_id_) return R::err("no answer was ever held under the handle " + std::to_string(id));
    return R::err("the answer held under the handle " + std::to_string(id) +
                  " is gone: it was taken whole, its page went away, or it waited more than " +
                  std::to_string(std::chrono::duration_cast<std::chrono::seconds>(keep_).count()) +
                  " s for its next piece");
  }
  Answer& answer = it->second;
  if (index >= answer.pieces.size()) {
    return R::err("the answer held under the handle " + std::to_string(id) + " has " +
                  std::to_string(answer.pieces.size()) + " pieces; there is no piece " + std::to_string(index));
  }
  const auto [offset, length] = answer.pieces[index];
  std::string out = answer.text.substr(offset, length);
  if (index + 1 == answer.pieces.size()) {
    answers_.erase(it);
  } else {
    answer.touched = clock_();
  }
  return out;
}

bool HeldReplies::drop_expired() {
  const auto now = clock_();
  std::erase_if(answers_, [&](const auto& entry) { return now - entry.second.touched > keep_; });
  sweeping_ = !answers_.empty();
  return sweeping_;
}

bool HeldReplies::take_sweep() {
  if (sweeping_ || answers_.empty()) return false;
  sweeping_ = true;
  return true;
}

void HeldReplies::page_went_away() {
  answers_.clear();
  ++page_;
}

std::size_t HeldReplies::held_bytes() const {
  std::size_t bytes = 0;
  for (const auto& [id, answer] : answers_) bytes += answer.text.size();
  return bytes;
}

Result<std::string> take_reply_piece(HeldReplies& held, const nlohmann::json& args) {
  std::uint64_t numbers[2] = {};
  const char* keys[2] = {"handle", "index"};
  for (int i = 0; i < 2; ++i) {
    auto it = args.find(keys[i]);
    const bool whole = it != args.end() && it->is_number_integer() &&
                       (it->is_number_unsigned() || it->get<std::int64_t>() >= 0);
    if (!whole) {
      return Result<std::string>::err(std::string("invalid args for ") + kReplyPieceOp + ": " + keys[i]);
    }
    numbers[i] = it->get<std::uint64_t>();
  }
  return held.piece(numbers[0], numbers[1]);
}

}  // namespace zelu::platform::linux_shell
