// A large answer held for its page and taken from the address its handle
// names, in slices when it is larger than one: given back exactly, only with
// its key, refused in words when it is not there, and let go of when the page
// has taken it, never comes for it, or goes away.
#include "platform/linux/shell/held_replies.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace zelu::platform::linux_shell {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  HeldReplies::Clock clock() {
    return [this] { return now; };
  }
};

TEST(HeldReplies, TheAddressGivesTheAnswerBackExactlyOnce) {
  HeldReplies held;
  const std::string text = "[{\"text\":\"\xE2\x82\xAC \xF0\x9F\x98\x80\"}]\0tail"s;
  const auto h = held.hold(text);
  EXPECT_EQ(h.bytes, text.size());
  const std::string path = held_reply_path(h);
  EXPECT_EQ(path, "/__held/" + std::to_string(h.id) + "/" + h.key);
  auto got = take_held_reply(held, path);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got.value(), text);
  EXPECT_EQ(held.held(), 0u) << "taking the answer lets it go";
  auto again = take_held_reply(held, path);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().find("is gone: it was taken"), std::string::npos) << again.error();
}

TEST(HeldReplies, ALargeAnswerComesInSlicesInOrderAndGoesWithTheLast) {
  FakeClock clock;
  HeldReplies held(60s, clock.clock());
  // Two and a half slices of seven-byte pieces, so that each slice ends
  // inside a character of four bytes.
  std::string text;
  while (text.size() < kHeldSliceBytes * 5 / 2) text += "\"\xF0\x9F\x98\x80\",";
  const auto h = held.hold(text);
  const std::string path = held_reply_path(h);
  std::string got;
  std::vector<std::size_t> sizes;
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(held.held(), 1u) << "held until its last slice is taken (slice " << i << ")";
    // A wrong key in between neither takes a slice nor loses one.
    EXPECT_FALSE(held.take(h.id, "not-the-key"));
    // Each slice keeps the answer another `keep`.
    clock.now += 50s;
    EXPECT_TRUE(held.drop_expired());
    auto slice = take_held_reply(held, path);
    ASSERT_TRUE(slice) << slice.error();
    sizes.push_back(slice.value().size());
    got += slice.value();
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{kHeldSliceBytes, kHeldSliceBytes, text.size() - 2 * kHeldSliceBytes}));
  EXPECT_EQ(got, text);
  for (std::size_t end : {kHeldSliceBytes, 2 * kHeldSliceBytes}) {
    EXPECT_EQ(static_cast<unsigned char>(text[end]) & 0xC0, 0x80) << "a slice ends inside a character at " << end;
  }
  EXPECT_EQ(held.held(), 0u) << "the last slice lets it go";
  auto again = take_held_reply(held, path);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().find("is gone: it was taken"), std::string::npos) << again.error();
}

TEST(HeldReplies, EachAnswerHasAKeyOfItsOwn) {
  HeldReplies held;
  const auto a = held.hold("a");
  const auto b = held.hold("b");
  EXPECT_NE(a.key, b.key);
  EXPECT_GE(a.key.size(), 32u);
}

TEST(HeldReplies, WhatIsNotHeldOrNotAskedForRightIsRefusedInWords) {
  FakeClock clock;
  HeldReplies held(60s, clock.clock());
  const auto taken = held.hold("abcd");
  ASSERT_TRUE(held.take(taken.id, taken.key));
  const auto forgotten = held.hold("abcdefgh");
  clock.now += 30s;
  const auto waiting = held.hold("efgh");
  clock.now += 31s;
  EXPECT_TRUE(held.drop_expired());
  const std::string id = std::to_string(waiting.id);
  struct Case {
    const char* what;
    std::string path;
    const char* words;
  } cases[] = {
      {"taken", held_reply_path(taken), "is gone: it was taken, its page went away, or it waited more than 60 s"},
      {"waited too long", held_reply_path(forgotten), "is gone"},
      {"never held", "/__held/99/" + waiting.key, "no answer was ever held under the handle 99"},
      {"no handle", "/__held/0/" + waiting.key, "no answer was ever held under the handle 0"},
      {"another key", "/__held/" + id + "/" + taken.key, "the key does not match"},
      {"no key", "/__held/" + id + "/", "the key does not match"},
      {"no slash after the handle", "/__held/" + id, "not the address of a held answer"},
      {"a handle that is not a number", "/__held/x" + id + "/" + waiting.key, "not the address of a held answer"},
      {"a negative handle", "/__held/-1/" + waiting.key, "not the address of a held answer"},
      {"another prefix", "/index.html", "not the address of a held answer"},
  };
  for (const Case& c : cases) {
    auto got = take_held_reply(held, c.path);
    ASSERT_FALSE(got) << c.what;
    EXPECT_NE(got.error().find(c.words), std::string::npos) << c.what << ": " << got.error();
  }
  // A refused request takes nothing away from what is still held.
  auto last = take_held_reply(held, held_reply_path(waiting));
  ASSERT_TRUE(last) << last.error();
  EXPECT_EQ(last.value(), "efgh");
}

TEST(HeldReplies, ASweepLetsGoOfWhatThePageNeverCameFor) {
  FakeClock clock;
  HeldReplies held(60s, clock.clock());
  EXPECT_FALSE(held.take_sweep());  // nothing held, nothing to sweep
  const auto a = held.hold("abcdefgh");
  EXPECT_TRUE(held.take_sweep());
  (void)held.hold("abcdefgh");
  EXPECT_FALSE(held.take_sweep()) << "one sweep at a time";
  clock.now += 30s;
  EXPECT_TRUE(held.drop_expired());
  EXPECT_EQ(held.held(), 2u);
  clock.now += 31s;
  EXPECT_FALSE(held.drop_expired());
  EXPECT_EQ(held.held(), 0u);
  EXPECT_EQ(held.held_bytes(), 0u);
  EXPECT_FALSE(held.take(a.id, a.key));
  (void)held.hold("abcd");
  EXPECT_TRUE(held.take_sweep()) << "a new answer after the last sweep ended gets one again";
}

TEST(HeldReplies, APageThatGoesAwayTakesItsAnswersWithIt) {
  HeldReplies held;
  const auto a = held.hold("abcdefgh");
  const auto b = held.hold("ijklmnop");
  const auto page = held.page();
  held.page_went_away();
  EXPECT_NE(held.page(), page);
  EXPECT_EQ(held.held(), 0u);
  EXPECT_EQ(held.held_bytes(), 0u);
  EXPECT_FALSE(held.take(a.id, a.key));
  EXPECT_FALSE(held.take(b.id, b.key));
  // The next page's handles are new ones.
  const auto c = held.hold("qrst");
  EXPECT_GT(c.id, b.id);
}

}  // namespace
}  // namespace zelu::platform::linux_shell
