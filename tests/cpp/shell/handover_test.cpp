/*
 * Checks the byte format that carries a folder and arguments as fields split by bars and closed by
 * a zero byte.
 */
#include <gtest/gtest.h>

#include "lib/handover.h"

namespace zelu {
namespace {

TEST(Handover, RoundTripAndBytes) {
  const std::string bytes = encode_handover("/home/u", {"/usr/bin/zelu", "--silent"});
  // The length is given because a plain literal would stop at the zero byte: 30 characters plus
  // that byte make 31.
  EXPECT_EQ(bytes, std::string("/home/u|/usr/bin/zelu|--silent\0", 31));
  const Handover h = decode_handover(bytes);
  EXPECT_EQ(h.cwd, "/home/u");
  EXPECT_EQ(h.args, (std::vector<std::string>{"/usr/bin/zelu", "--silent"}));
}

TEST(Handover, Decoding) {
  struct Case {
    std::string bytes;
    std::string cwd;
    std::vector<std::string> args;
  };
  // Reading stops at the first zero byte or the end. Invalid UTF-8 becomes replacement characters:
  // one for the cut-off E2 82, three for ED A0 80.
  const Case cases[] = {
      {std::string("\0", 1), "", {}},
      {"", "", {}},
      {std::string("a|b\0ignored|c", 13), "a", {"b"}},
      {"no-nul|x", "no-nul", {"x"}},
      {"|", "", {""}},
      {"d||", "d", {"", ""}},
      // A bar inside an argument splits it: the format cannot carry one.
      {"d|a|b", "d", {"a", "b"}},
      {"d|caf\xC3\xA9", "d", {"caf\xC3\xA9"}},
      {"d|\xFFx", "d", {"\xEF\xBF\xBDx"}},
      {"d|\xE2\x82", "d", {"\xEF\xBF\xBD"}},
      {"d|\xED\xA0\x80", "d", {"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}},
  };
  for (const auto& c : cases) {
    const Handover h = decode_handover(c.bytes);
    EXPECT_EQ(h.cwd, c.cwd) << c.bytes;
    EXPECT_EQ(h.args, c.args) << c.bytes;
  }
}

}  // namespace
}  // namespace zelu
