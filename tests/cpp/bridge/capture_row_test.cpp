// capture_region through the dispatcher with a stand-in for the screens.
#include "bridge_fixture.h"
#include "core/base64.h"
#include "platform/screen_capture.h"

namespace zelu {
namespace {

using nlohmann::json;

// Offers two fixed screens and notes the arguments of each capture call, so a test can check which
// screen was picked and which offset inside it was asked for.
class FakeScreens final : public ScreenCapture {
public:
  Result<std::vector<ScreenRect>> screens() override {
    // The second screen covers x from -50 to -11 and y from 300 to 339, which gives the tests a
    // negative origin.
    return std::vector<ScreenRect>{{0, 0, 100, 100}, {-50, 300, 40, 40}};
  }
  Result<ScreenImage> capture(const ScreenRect& screen, std::int32_t x, std::int32_t y, std::uint32_t width,
                              std::uint32_t height) override {
    calls.push_back({screen.x, screen.y, x, y, width, height});
    ScreenImage img;
    img.width = 1;
    img.height = 1;
    img.stride = 4;
    // pixel is a member rather than a local, so the bytes are still there after capture has
    // returned.
    img.data = pixel;
    return img;
  }
  struct Call {
    std::int32_t sx, sy, x, y;
    std::uint32_t w, h;
    bool operator==(const Call&) const = default;
  };
  std::vector<Call> calls;
  std::uint8_t pixel[4] = {1, 2, 3, 255};
};

class CaptureRow : public testing::BridgeTest {
protected:
  CaptureRow() { state.screens = &screens; }
  FakeScreens screens;
};

TEST_F(CaptureRow, RectangleIsTakenFromTheOverlayMonitorOrigin) {
  // The page's corner counts from this origin: (-50 + 10, 300 + 5) is (-40, 305), inside the
  // second screen. The capture call then gets the offset within that screen, again (10, 5).
  state.overlay_origin = {-50, 300};
  Answer a = call("capture_region", json{{"x", 10}, {"y", 5}, {"width", 1}, {"height", 1}});
  ASSERT_TRUE(a.ok) << a.json;
  std::optional<std::string> png = base64_decode(json::parse(a.json).get<std::string>());
  ASSERT_TRUE(png);
  EXPECT_TRUE(png->starts_with("\x89PNG\r\n\x1a\n"));
  EXPECT_EQ(screens.calls, (std::vector<FakeScreens::Call>{{-50, 300, 10, 5, 1, 1}}));

  // (-52, 305) lies left of every screen.
  EXPECT_EQ(error_of(call("capture_region", json{{"x", -2}, {"y", 5}, {"width", 1}, {"height", 1}})),
            "No matching screen found");
}

TEST_F(CaptureRow, NegativeCornerIsAcceptedNegativeSizeIsNot) {
  // x and y are read as i32, so -1 passes the readers; the call is still rejected, but by a later
  // step.
  Answer a = call("capture_region", json{{"x", -1}, {"y", -1}, {"width", 1}, {"height", 1}});
  EXPECT_FALSE(error_of(a).starts_with("invalid args"));
  EXPECT_EQ(error_of(call("capture_region", json{{"x", 0}, {"y", 0}, {"width", -1}, {"height", 1}})),
            "invalid args `width` for command `capture_region`: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(error_of(call("capture_region", json{{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1.0}})),
            "invalid args `height` for command `capture_region`: invalid type: floating point `1.0`, expected u32");
  EXPECT_EQ(error_of(call("capture_region", json{{"x", 2147483648LL}, {"y", 0}, {"width", 1}, {"height", 1}})),
            "invalid args `x` for command `capture_region`: invalid value: integer `2147483648`, expected i32");
  // Neither the argument faults nor the negative corner got as far as a capture.
  EXPECT_EQ(screens.calls.size(), 0u);
}

// The user drags a rectangle while the notebook is still listing a large
// library on the ordered worker: the capture answers without waiting for it,
// and the database call queued behind the listing answers after it.
TEST_F(CaptureRow, CaptureDoesNotWaitForDatabaseWork) {
  std::promise<void> release;
  std::shared_future<void> listing = release.get_future().share();
  // Holds the single ordered worker, so get_history has to queue behind it. Should an ASSERT leave
  // the test early, destroying the promise also makes the future ready and the worker goes on.
  ordered.submit([listing] { listing.wait(); });
  ASSERT_TRUE(send("get_history", json::object(), "history"));
  ASSERT_TRUE(send("capture_region", json{{"x", 1}, {"y", 1}, {"width", 1}, {"height", 1}}, "capture"));
  // The result is kept and checked only after the release, so the worker is freed whichever way it
  // went.
  const bool answered = log.wait_for(1, std::chrono::seconds(10));
  release.set_value();
  ASSERT_TRUE(answered) << "the capture waited for the database work";
  ASSERT_TRUE(log.wait_for(2));
  auto all = log.entries();
  EXPECT_EQ(all[0].tag, "capture");
  EXPECT_TRUE(all[0].answer.ok) << all[0].answer.json;
  EXPECT_EQ(all[1].tag, "history");
}

}  // namespace
}  // namespace zelu
