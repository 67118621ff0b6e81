#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "core/base64.h"
#include "core/text.h"
#include "core/uuid.h"

namespace zelu {
namespace {

TEST(Uuid, IsVersion4LowerCaseHyphenatedAndFresh) {
  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = new_uuid_v4();
    ASSERT_TRUE(std::regex_match(id, shape)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
  struct Case { std::string in, out; } cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  a b  ", "a b"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},            // NBSP, ideographic space
      {"\xE2\x80\x8By", "\xE2\x80\x8By"},        // ZERO WIDTH SPACE is not White_Space
      {"\xC2\x85z\xE2\x80\xA9", "z"},            // NEL, paragraph separator
      {"\xE2\x80\x8A" "\xE2\x80\x80" "q", "q"},  // hair space, en quad
      {"\xFF ", "\xFF"},                          // invalid byte stays
      {"\xC3\xA9 ", "\xC3\xA9"},                  // é is kept whole
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
  EXPECT_TRUE(is_blank("\u2003\n"));
  EXPECT_FALSE(is_blank(" . "));
}

TEST(Text, Utf8PrefixNeverSplitsACharacter) {
  EXPECT_EQ(utf8_prefix("h\xC3\xA9llo", 2), "h\xC3\xA9");
  EXPECT_EQ(utf8_prefix("\xF0\x9F\x98\x80" "a", 1), "\xF0\x9F\x98\x80");
  EXPECT_EQ(utf8_prefix("abc", 10), "abc");
  EXPECT_EQ(utf8_length("h\xC3\xA9\xF0\x9F\x98\x80"), 3u);
}

// Large answers go to the pages in pieces; a piece that ended inside a
// character would turn it into two replacement characters.
TEST(Text, Utf8PiecesKeepEveryCharacterWhole) {
  const std::string euro = "\xE2\x82\xAC", smile = "\xF0\x9F\x98\x80";
  struct Case {
    std::string text;
    std::size_t max;
    std::vector<std::string> pieces;
  };
  const std::vector<Case> cases = {
      {"", 4, {}},
      {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
      {"abc" + euro + "d", 4, {"abc", euro + "d"}},
      {"a" + smile + smile, 4, {"a", smile, smile}},
      {smile + smile, 5, {smile, smile}},
      {euro + euro + euro, 7, {euro + euro, euro}},
      // Malformed: continuation bytes with no lead byte still make progress.
      {"\x80\x80\x80\x80\x80\x80", 4, {"\x80\x80\x80\x80", "\x80\x80"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (std::string_view p : utf8_pieces(c.text, c.max)) got.emplace_back(p);
    EXPECT_EQ(got, c.pieces) << c.text;
  }
  // A long mixed text: the pieces join to it and none is over the limit.
  std::string mixed;
  for (int i = 0; i < 5000; ++i) mixed += (i % 3 == 0 ? euro : i % 3 == 1 ? smile : std::string("x"));
  std::string joined;
  for (std::string_view p : utf8_pieces(mixed, 1000)) {
    EXPECT_LE(p.size(), 1000u);
    EXPECT_NE(static_cast<unsigned char>(p.front()) & 0xC0, 0x80);
    joined += p;
  }
  EXPECT_EQ(joined, mixed);
}

TEST(Base64, RoundTripsAndRejectsLooseForms) {
  for (std::string bytes : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                            std::string("\0\xff\x10", 3)}) {
    auto back = base64_decode(base64_encode(bytes));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, bytes);
  }
  EXPECT_EQ(base64_encode("foob"), "Zm9vYg==");
  for (const char* bad : {"Zm9vYg", "Zm9vYg=", "Zm9v\nYg==", " Zm9v", "Zm9vYh==", "Zm-_", "Zm9vYg==x",
                          "===="}) {
    EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
  }
}

TEST(Base64, OnlyTheAlphabetIsADigit) {
  // Every byte in each position of a group: only the 64 digits decode.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int pos = 0; pos < 4; ++pos) {
    for (int b = 0; b < 256; ++b) {
      std::string text = "QUJD";
      text[pos] = static_cast<char>(b);
      const bool digit = alphabet.find(static_cast<char>(b)) != std::string::npos;
      EXPECT_EQ(base64_decode(text).has_value(), digit) << "byte " << b << " at " << pos;
    }
  }
  EXPECT_FALSE(base64_decode("\xff\xff\xff\xff").has_value());
  EXPECT_FALSE(base64_decode(std::string("QQ==\0", 5)).has_value());
  EXPECT_FALSE(base64_decode(std::string("Q\0==", 4)).has_value());
}

}  // namespace
}  // namespace zelu
