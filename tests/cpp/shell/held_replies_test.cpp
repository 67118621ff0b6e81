// A large answer held for its page and taken a piece at a time: put back
// exactly, refused in words when it is not there, and let go of when the
// page is done with it, never comes for it, or goes away.
#include "platform/linux/shell/held_replies.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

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

std::string take_all(HeldReplies& held, const HeldReplies::Handle& h, std::size_t max_piece) {
  std::string whole;
  for (std::size_t i = 0; i < h.pieces; ++i) {
    auto piece = held.piece(h.id, i);
    EXPECT_TRUE(piece) << "piece " << i << ": " << (piece ? "" : piece.error());
    if (!piece) return whole;
    EXPECT_LE(piece.value().size(), max_piece) << "piece " << i;
    EXPECT_FALSE(piece.value().empty()) << "piece " << i;
    whole += piece.value();
  }
  return whole;
}

TEST(HeldReplies, PiecesPutBackGiveTheAnswerExactly) {
  // Pieces of 8 bytes: characters of two, three and four bytes fall across
  // the cuts, and a NUL sits on one.
  const std::string euro = "\xE2\x82\xAC", smile = "\xF0\x9F\x98\x80";
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"ascii, not a multiple of the piece", std::string(61, 'x')},
      {"a four-byte character across a cut", "abcdef" + smile + "ghijklmn" + smile},
      {"a three-byte character across each cut", "a" + euro + euro + euro + euro + euro + euro + euro},
      {"a NUL at a cut and inside", "1234567\0"s + "89\0\0"s + euro + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
      {"exactly one piece", "12345678"},
  };
  for (const Case& c : cases) {
    HeldReplies held(8);
    const auto h = held.hold(c.text);
    EXPECT_EQ(h.bytes, c.text.size()) << c.what;
    EXPECT_EQ(take_all(held, h, 8), c.text) << c.what;
    EXPECT_EQ(held.held(), 0u) << c.what << ": the last piece lets the answer go";
  }
}

TEST(HeldReplies, EveryPieceIsWholeCharacters) {
  HeldReplies held(kReplyPieceBytes);
  std::string text;
  while (text.size() < 3 * kReplyPieceBytes) text += "Zelu \xE2\x82\xAC \xF0\x9F\x98\x80 \xC3\xA9 ";
  const auto h = held.hold(text);
  ASSERT_GE(h.pieces, 3u);
  std::string whole;
  for (std::size_t i = 0; i < h.pieces; ++i) {
    auto piece = held.piece(h.id, i);
    ASSERT_TRUE(piece) << piece.error();
    // A piece neither starts nor ends inside a character.
    EXPECT_NE(static_cast<unsigned char>(piece.value().front()) & 0xC0, 0x80) << "piece " << i;
    const std::string& p = piece.value();
    std::size_t last = p.size() - 1;
    while (last > 0 && (static_cast<unsigned char>(p[last]) & 0xC0) == 0x80) --last;
    const unsigned char lead = static_cast<unsigned char>(p[last]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    EXPECT_EQ(p.size() - last, length) << "piece " << i;
    whole += p;
  }
  EXPECT_EQ(whole, text);
}

TEST(HeldReplies, WhatIsNotHeldIsRefusedInWords) {
  FakeClock clock;
  HeldReplies held(4, 60s, clock.clock());
  const auto taken = held.hold("abcd");
  ASSERT_TRUE(held.piece(taken.id, 0));
  const auto waiting = held.hold("abcdefgh");
  const auto forgotten = held.hold("abcdefgh");
  ASSERT_TRUE(held.piece(forgotten.id, 0));
  clock.now += 61s;
  ASSERT_TRUE(held.piece(waiting.id, 0));  // asked for in time: kept
  EXPECT_TRUE(held.drop_expired());
  struct Case {
    const char* what;
    std::uint64_t id, index;
    const char* words;
  } cases[] = {
      {"taken whole", taken.id, 0, "is gone: it was taken whole, its page went away, or it waited more than 60 s"},
      {"waited too long", forgotten.id, 1, "is gone"},
      {"never held", 99, 0, "no answer was ever held under the handle 99"},
      {"no handle", 0, 0, "no answer was ever held under the handle 0"},
      {"past the last piece", waiting.id, 2, "has 2 pieces; there is no piece 2"},
  };
  for (const Case& c : cases) {
    auto piece = held.piece(c.id, c.index);
    ASSERT_FALSE(piece) << c.what;
    EXPECT_NE(piece.error().find(c.words), std::string::npos) << c.what << ": " << piece.error();
  }
  // A refused piece takes nothing away from what is still held.
  auto last = held.piece(waiting.id, 1);
  ASSERT_TRUE(last) << last.error();
  EXPECT_EQ(last.value(), "efgh");
}

TEST(HeldReplies, ASweepLetsGoOfWhatThePageNeverCameFor) {
  FakeClock clock;
  HeldReplies held(4, 60s, clock.clock());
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
  EXPECT_FALSE(held.piece(a.id, 0));
  (void)held.hold("abcd");
  EXPECT_TRUE(held.take_sweep()) << "a new answer after the last sweep ended gets one again";
}

TEST(HeldReplies, APageThatGoesAwayTakesItsAnswersWithIt) {
  HeldReplies held(4);
  const auto a = held.hold("abcdefgh");
  const auto b = held.hold("ijklmnop");
  ASSERT_TRUE(held.piece(a.id, 0));
  const auto page = held.page();
  held.page_went_away();
  EXPECT_NE(held.page(), page);
  EXPECT_EQ(held.held(), 0u);
  EXPECT_EQ(held.held_bytes(), 0u);
  EXPECT_FALSE(held.piece(a.id, 1));
  EXPECT_FALSE(held.piece(b.id, 0));
  // The next page's handles are new ones.
  const auto c = held.hold("qrst");
  EXPECT_GT(c.id, b.id);
}

TEST(HeldReplies, ThePageMessageIsReadStrictly) {
  HeldReplies held(4);
  const auto h = held.hold("abcdefgh");
  struct Case {
    const char* what;
    nlohmann::json args;
    const char* words;
  } cases[] = {
      {"no handle", {{"index", 0}}, "invalid args for reply.piece: handle"},
      {"handle as text", {{"handle", std::to_string(h.id)}, {"index", 0}}, "invalid args for reply.piece: handle"},
      {"negative index", {{"handle", h.id}, {"index", -1}}, "invalid args for reply.piece: index"},
      {"fractional index", {{"handle", h.id}, {"index", 0.5}}, "invalid args for reply.piece: index"},
  };
  for (const Case& c : cases) {
    auto piece = take_reply_piece(held, c.args);
    ASSERT_FALSE(piece) << c.what;
    EXPECT_EQ(piece.error(), c.words) << c.what;
  }
  auto first = take_reply_piece(held, {{"handle", h.id}, {"index", 0}});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first.value(), "abcd");
}

}  // namespace
}  // namespace zelu::platform::linux_shell
