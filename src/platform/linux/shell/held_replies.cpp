/*
 * Keeps large answer texts in a map, under rising ids, until a page collects them by address. hold
 * stores a text with a fresh random key; take_held_reply splits a request path back into id and
 * key and passes them to take, which gives out the text in slices and erases the entry with the
 * last one. Expiry runs from outside: take_sweep tells a caller to begin calling drop_expired,
 * whose answer says whether to go on.
 */
#include "platform/linux/shell/held_replies.h"

#include <charconv>

#include "core/uuid.h"

namespace zelu::platform::linux_shell {

HeldReplies::HeldReplies(std::chrono::steady_clock::duration keep, Clock clock)
    : keep_(keep), clock_(std::move(clock)) {}

HeldReplies::Handle HeldReplies::hold(std::string text) {
  // Ids start at 1 and are not reused, which lets take tell a handle that was never given out (0,
  // or next_id_ and above) from one whose answer is gone.
  const std::uint64_t id = next_id_++;
  Answer& answer = answers_[id];
  answer.text = std::move(text);
  answer.key = new_uuid_v4();
  answer.held_at = clock_();
  return Handle{id, answer.key, answer.text.size()};
}

Result<std::string> HeldReplies::take(std::uint64_t id, std::string_view key) {
  using R = Result<std::string>;
  auto it = answers_.find(id);
  if (it == answers_.end()) {
    if (id == 0 || id >= next_id_) return R::err("no answer was ever held under the handle " + std::to_string(id));
    return R::err("the answer held under the handle " + std::to_string(id) +
                  " is gone: it was taken, its page went away, or it waited more than " +
                  std::to_string(std::chrono::duration_cast<std::chrono::seconds>(keep_).count()) +
                  " s to be taken");
  }
  // A wrong key takes nothing away: the page that was answered still can.
  if (it->second.key != key) return R::err("the key does not match the answer held under the handle " + std::to_string(id));
  Answer& answer = it->second;
  // A text of 1,200,000 bytes goes out as 524,288, 524,288 and 151,424. With exactly 524,288 left
  // the test fails, so that rest is the last slice and no empty one follows.
  if (answer.text.size() - answer.taken > kHeldSliceBytes) {
    std::string slice = answer.text.substr(answer.taken, kHeldSliceBytes);
    answer.taken += kHeldSliceBytes;
    answer.held_at = clock_();
    return slice;
  }
  // The last slice keeps the whole text's block, so that it is let go with
  // the answer's body, not here on the main loop.
  std::string out = std::move(answer.text);
  out.erase(0, answer.taken);
  answers_.erase(it);
  return out;
}

bool HeldReplies::drop_expired() {
  const auto now = clock_();
  std::erase_if(answers_, [&](const auto& entry) { return now - entry.second.held_at > keep_; });
  sweeping_ = !answers_.empty();
  return sweeping_;
}

bool HeldReplies::take_sweep() {
  if (sweeping_ || answers_.empty()) return false;
  sweeping_ = true;
  return true;
}

void HeldReplies::page_went_away() {
  // next_id_ keeps counting, so an old page's handle cannot match a later answer. sweeping_ stays
  // as it is: a sweep under way ends itself through drop_expired.
  answers_.clear();
  ++page_;
}

std::size_t HeldReplies::held_bytes() const {
  std::size_t bytes = 0;
  for (const auto& [id, answer] : answers_) bytes += answer.text.size();
  return bytes;
}

std::string held_reply_path(const HeldReplies::Handle& handle) {
  return std::string(kHeldReplyPrefix) + std::to_string(handle.id) + "/" + handle.key;
}

Result<std::string> take_held_reply(HeldReplies& held, std::string_view path) {
  const auto refuse = [&] { return Result<std::string>::err("not the address of a held answer: " + std::string(path)); };
  if (!path.starts_with(kHeldReplyPrefix)) return refuse();
  const std::string_view rest = path.substr(kHeldReplyPrefix.size());
  const std::size_t slash = rest.find('/');
  if (slash == 0 || slash == std::string_view::npos) return refuse();
  std::uint64_t id = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + slash, id);
  // The number must fill the whole segment: "7/abc" gives id 7 and key "abc", while "7x/abc" or an
  // id too large for 64 bits is refused.
  if (ec != std::errc() || end != rest.data() + slash) return refuse();
  return held.take(id, rest.substr(slash + 1));
}

}  // namespace zelu::platform::linux_shell
