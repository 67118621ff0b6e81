#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/result.h"

namespace zelu::platform::linux_shell {

// The largest answer handed to a page as a script value. WebKit makes every
// such value in the program's own JavaScript heap as well, on the main loop:
// a stream of large ones (the notebook listing 10,000 notes) kept that heap's
// collector stopping the main loop for 5 to 20 ms at a time.
inline constexpr std::size_t kLargestScriptReplyBytes = std::size_t(64) << 10;

// The most of a held answer one request takes. WebKit hands a page an
// answer of our scheme in 8 KiB pieces, and a reply to any call of the
// program's pages waits behind all of them: an 8 MB listing in one answer
// held the popup's calls back for up to 170 ms, in slices of 512 KiB for
// some 25 ms, while the listing takes some 15 % longer (smaller slices cost
// it more).
inline constexpr std::size_t kHeldSliceBytes = std::size_t(1) << 19;

// The large answers of one window's page, held until the page takes them
// from our URI scheme (see held_reply_path): a page gets a handle instead of
// the answer, and each request for the address the handle names answers with
// the next slice of the text (at most kHeldSliceBytes; the page asks again
// until it has the handle's bytes) and the last one lets it go. An answer
// the page never comes for is dropped after `keep` since it was held or last
// taken from (see drop_expired), and all of them when the page goes away.
// Main thread only.
class HeldReplies {
public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  struct Handle {
    std::uint64_t id;
    // Random: only the page that was answered knows the address.
    std::string key;
    std::size_t bytes;
  };

  explicit HeldReplies(std::chrono::steady_clock::duration keep = std::chrono::seconds(60),
                       Clock clock = &std::chrono::steady_clock::now);

  Handle hold(std::string text);

  // The next slice of the answer `id` (the rest of it, whole, for an answer
  // no longer than a slice), letting it go with the last one; or the worded
  // refusal for the page.
  Result<std::string> take(std::uint64_t id, std::string_view key);

  // Lets go of the answers held longer than `keep`; true when some are still
  // held (the sweep is to come again).
  bool drop_expired();

  // True once when an answer is held and no sweep is due: the caller then
  // arranges for drop_expired to be called until it answers false.
  bool take_sweep();

  // The page went away (reloaded, navigated, its web process ended): none of
  // its answers can be taken any more, and answers still on their way to it
  // (see page()) are not held.
  void page_went_away();
  // Counts the pages this holder has served.
  std::uint64_t page() const { return page_; }

  std::size_t held() const { return answers_.size(); }
  std::size_t held_bytes() const;
  std::chrono::steady_clock::duration keep() const { return keep_; }

private:
  struct Answer {
    std::string text;
    std::string key;
    std::chrono::steady_clock::time_point held_at;
    // How much of `text` the page has taken.
    std::size_t taken = 0;
  };
  std::chrono::steady_clock::duration keep_;
  Clock clock_;
  std::uint64_t next_id_ = 1;
  std::uint64_t page_ = 0;
  bool sweeping_ = false;
  std::map<std::uint64_t, Answer> answers_;
};

// The path, below our origin, at which a page takes a held answer:
// "/__held/<id>/<key>".
inline constexpr std::string_view kHeldReplyPrefix = "/__held/";
std::string held_reply_path(const HeldReplies::Handle& handle);

// The answer a request for `path` (below kHeldReplyPrefix) asks for, or the
// refusal (a malformed path included).
Result<std::string> take_held_reply(HeldReplies& held, std::string_view path);

}  // namespace zelu::platform::linux_shell
