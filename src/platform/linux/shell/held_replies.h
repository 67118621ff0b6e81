#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace zelu::platform::linux_shell {

// The largest piece of an answer handed to a page in one reply, and so the
// largest text WebKit turns into a script value and sends on the main loop
// at a time: on a loaded machine a piece of 256 KiB took up to 24 ms there,
// one of 64 KiB a quarter of that.
inline constexpr std::size_t kReplyPieceBytes = std::size_t(64) << 10;

// The large answers of one window's page, held until the page has taken them
// a piece at a time. A page gets a handle instead of the answer, then asks
// for each piece by the handle and its index; the last piece lets the answer
// go. An answer the page never comes for is dropped after `keep` (see
// drop_expired), and all of them when the page goes away. Main thread only.
class HeldReplies {
public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  struct Handle {
    std::uint64_t id;
    std::size_t pieces;
    std::size_t bytes;
  };

  explicit HeldReplies(std::size_t piece_bytes = kReplyPieceBytes,
                       std::chrono::steady_clock::duration keep = std::chrono::seconds(60),
                       Clock clock = &std::chrono::steady_clock::now);

  // Holds `text` (valid UTF-8) cut into pieces of at most the piece size,
  // none ending inside a character.
  Handle hold(std::string text);

  // A copy of piece `index` of the answer `id`, or the worded refusal for
  // the page. Taking the last piece lets the answer go.
  Result<std::string> piece(std::uint64_t id, std::uint64_t index);

  // Lets go of the answers last asked for longer ago than `keep`; true when
  // some are still held (the sweep is to come again).
  bool drop_expired();

  // True once when an answer is held and no sweep is due: the caller then
  // arranges for drop_expired to be called until it answers false.
  bool take_sweep();

  // The page went away (reloaded, navigated, its web process ended): none of
  // its answers can be asked for any more, and answers still on their way
  // to it (see page()) are not held.
  void page_went_away();
  // Counts the pages this holder has served.
  std::uint64_t page() const { return page_; }

  std::size_t held() const { return answers_.size(); }
  std::size_t held_bytes() const;
  std::chrono::steady_clock::duration keep() const { return keep_; }

private:
  struct Answer {
    std::string text;
    std::vector<std::pair<std::size_t, std::size_t>> pieces;  // offset, length
    std::chrono::steady_clock::time_point touched;
  };
  std::size_t piece_bytes_;
  std::chrono::steady_clock::duration keep_;
  Clock clock_;
  std::uint64_t next_id_ = 1;
  std::uint64_t page_ = 0;
  bool sweeping_ = false;
  std::map<std::uint64_t, Answer> answers_;
};

// The page's message that takes one piece: {"handle": id, "index": n}.
inline constexpr const char kReplyPieceOp[] = "reply.piece";

// The piece that message asks for, or the refusal (a malformed argument
// included, named).
Result<std::string> take_reply_piece(HeldReplies& held, const nlohmann::json& args);

}  // namespace zelu::platform::linux_shell
