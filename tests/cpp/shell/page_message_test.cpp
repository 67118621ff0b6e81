// What a page posts to the bridge, read before anything acts on it.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "platform/linux/shell/page_message.h"
#include "platform/web_shell.h"

namespace zelu::platform::linux_shell {
namespace {

using nlohmann::json;

// A page emits an event for the other windows: the payload goes on as its
// JSON text, unless it is larger than any answer a page may be handed; then
// the page is told so in words and nothing is delivered.
TEST(EmittedPayload, TakesWhatThePagesCanHoldAndRefusesTheRest) {
  EXPECT_EQ(emitted_payload("settings-changed", json::object()).value(), "null");
  EXPECT_EQ(emitted_payload("continue-chat", json{{"payload", {{"sessionId", "s1"}}}}).value(),
            R"({"sessionId":"s1"})");

  // A string payload of n bytes is n + 2 bytes of JSON.
  const std::size_t limit = kMaxReplyBytes;
  auto at_limit = emitted_payload("screenshot-captured", json{{"payload", std::string(limit - 2, 'A')}});
  ASSERT_TRUE(at_limit) << at_limit.error();
  EXPECT_EQ(at_limit.value().size(), limit);

  auto over = emitted_payload("screenshot-captured", json{{"payload", std::string(limit - 1, 'A')}});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "the event screenshot-captured is too large for the pages: " + std::to_string(limit + 1) +
                              " bytes, more than the 128 MiB limit");
}

}  // namespace
}  // namespace zelu::platform::linux_shell
