/*
 * Checks the fixed data the program starts from: window definitions, default icon, application
 * context, and the parsers for versions and URLs. The context is built in three ways, directly, on
 * a separate thread that returns a result, and through a variant that exits the process on
 * failure. Several checks compare addresses, because the context refers to the shared window list
 * and asset table instead of holding its own. The failure case runs in a child process, as it
 * lowers a process-wide memory limit.
 */
#include <gtest/gtest.h>

#include <png.h>
#include <sys/resource.h>

#include <fstream>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/app_icon.h"
#include "config/context.h"
#include "config/identity.h"
#include "config/web_origin.h"
#include "config/windows.h"

using namespace zelu::config;

TEST(Windows, ThreeDefinitionsInOrderWithTheirOptions) {
  const auto& w = window_definitions();
  // Stops the test on a wrong count, since the indexing below would otherwise read past the end.
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0].label, "main");
  EXPECT_EQ(w[1].label, "overlay");
  EXPECT_EQ(w[2].label, "notebook");

  const auto& main = w[0];
  EXPECT_EQ(main.url, "/");
  EXPECT_EQ(main.title, std::optional<std::string_view>("Zelu"));
  EXPECT_EQ(main.size, (Size{560, 530}));
  EXPECT_EQ(main.min_size, (Size{560, 90}));
  EXPECT_TRUE(main.center);
  EXPECT_FALSE(main.visible);
  EXPECT_FALSE(main.decorations);
  EXPECT_TRUE(main.transparent);
  EXPECT_EQ(main.background_color, (Rgba{0, 0, 0, 0}));
  EXPECT_FALSE(main.shadow);
  EXPECT_FALSE(main.resizable);
  EXPECT_TRUE(main.always_on_top);
  EXPECT_TRUE(main.skip_taskbar);
  EXPECT_TRUE(main.drag_drop_enabled);

  const auto& overlay = w[1];
  EXPECT_EQ(overlay.url, "/#overlay");
  // An assertion, because the next line dereferences the optional. An absent title and an empty
  // one are different settings here.
  ASSERT_TRUE(overlay.title.has_value()) << "an empty title, not the shell's placeholder";
  EXPECT_EQ(*overlay.title, "");
  EXPECT_EQ(overlay.size, (Size{800, 600}));
  EXPECT_FALSE(overlay.min_size.has_value());
  EXPECT_FALSE(overlay.center);
  EXPECT_FALSE(overlay.visible);
  EXPECT_FALSE(overlay.decorations);
  EXPECT_TRUE(overlay.transparent);
  EXPECT_FALSE(overlay.shadow);
  EXPECT_FALSE(overlay.resizable);
  EXPECT_TRUE(overlay.always_on_top);
  EXPECT_TRUE(overlay.skip_taskbar);

  const auto& nb = w[2];
  EXPECT_EQ(nb.url, "/#notebook");
  EXPECT_EQ(nb.title, std::optional<std::string_view>("Zelu Notes"));
  EXPECT_EQ(nb.size, (Size{1000, 700}));
  EXPECT_EQ(nb.min_size, (Size{800, 500}));
  EXPECT_TRUE(nb.center);
  EXPECT_FALSE(nb.visible);
  EXPECT_TRUE(nb.decorations);
  EXPECT_FALSE(nb.transparent);
  // No colour set at all, unlike the main window, which sets one with zero alpha.
  EXPECT_FALSE(nb.background_color.has_value());
  EXPECT_TRUE(nb.shadow);
  EXPECT_TRUE(nb.resizable);
  EXPECT_FALSE(nb.always_on_top);
  EXPECT_FALSE(nb.skip_taskbar);

  // Options on which the three windows agree. Because flags are grouped in one expression, a
  // failure tells which window and which group is wrong, but not which flag.
  for (const auto& d : w) {
    SCOPED_TRACE(std::string(d.label));
    EXPECT_TRUE(d.create);
    EXPECT_TRUE(d.focus);
    EXPECT_TRUE(d.focusable);
    EXPECT_TRUE(d.maximizable && d.minimizable && d.closable);
    EXPECT_FALSE(d.always_on_bottom || d.fullscreen || d.maximized || d.visible_on_all_workspaces);
    EXPECT_FALSE(d.content_protected || d.incognito || d.zoom_hotkeys_enabled || d.use_https_scheme);
    EXPECT_FALSE(d.javascript_disabled || d.browser_extensions_enabled || d.has_window_effects);
    EXPECT_FALSE(d.max_size || d.position || d.theme || d.devtools || d.parent);
    // The lookup must return the address of the list's own element, so both the list and the loop
    // variable have to be references; a copied element would have another address.
    EXPECT_EQ(find_window_definition(d.label), &d);
  }
  EXPECT_EQ(find_window_definition("_keepalive"), nullptr);
  EXPECT_EQ(page_url(w[1].url), "zelu://app/#overlay");
  EXPECT_EQ(page_url(w[0].url), "zelu://app/");
}

TEST(DefaultIcon, TheApplicationIconsThirtyTwoSquarePixels) {
  const IconImage icon = default_window_icon();
  ASSERT_EQ(icon.width, 32);
  ASSERT_EQ(icon.height, 32);
  EXPECT_EQ(kIconBytes, 4096u);
  // The same pixels as icons/32x32.png, as straight RGBA.
  png_image image{};
  // libpng's simplified reader needs a zeroed structure with the version filled in before the
  // first call.
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, ZELU_ICON_32_PNG)) << image.message;
  // The format is chosen after the header is read and before the buffer is sized, because
  // PNG_IMAGE_SIZE depends on it: 32 * 32 pixels of 4 bytes make 4096.
  image.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> want(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, want.data(), 0, nullptr)) << image.message;
  ASSERT_EQ(want.size(), kIconBytes);
  EXPECT_EQ(std::memcmp(icon.rgba, want.data(), kIconBytes), 0);
  // A transparent background around an opaque picture.
  auto alpha = [&](int x, int y) { return icon.rgba[(y * 32 + x) * 4 + 3]; };
  // Alpha is the fourth byte of a pixel, with rows stored one after another: corner (31, 0) is
  // read at (0 * 32 + 31) * 4 + 3 = 127.
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) EXPECT_EQ(alpha(x, y), 0);
  EXPECT_EQ(alpha(16, 16), 255);
  EXPECT_EQ(icon.rgba, default_window_icon().rgba) << "the built-in pixels, not a copy";
}

TEST(Context, GeneratedFromBuiltInData) {
  const AppContext ctx = generate_app_context(embedded_assets());
  EXPECT_EQ(ctx.config.product_name, "Zelu");
  EXPECT_EQ(ctx.config.version, "0.1.0");
  EXPECT_EQ(ctx.config.identifier, "com.zelu.ai");
  EXPECT_EQ(std::string(kIdentifier).size(), 11u);
  // Compares addresses: the context points at the shared list, so its windows are the very ones
  // find_window_definition returns.
  EXPECT_EQ(ctx.config.windows, &window_definitions());
  EXPECT_EQ(ctx.config.security.content_security_policy, content_security_policy());
  EXPECT_FALSE(ctx.config.security.asset_protocol_enabled);
  EXPECT_FALSE(ctx.config.security.inject_global_shell_object);
  EXPECT_EQ(ctx.config.build.dev_url.host, "localhost");
  EXPECT_EQ(ctx.config.build.dev_url.port, 5174);
  EXPECT_EQ(ctx.config.build.frontend_dist, "../dist");
  EXPECT_EQ(ctx.config.bundle_icons[0], "icons/32x32.png");
  EXPECT_EQ(ctx.config.bundle_icons[4], "icons/icon.ico");
  EXPECT_TRUE(ctx.config.plugins.empty());
  EXPECT_FALSE(ctx.config.tray_icon_configured);
  EXPECT_EQ(ctx.package_info.name, "Zelu");
  EXPECT_EQ(ctx.package_info.version.major, 0u);
  EXPECT_EQ(ctx.package_info.version.minor, 1u);
  EXPECT_EQ(ctx.package_info.version.patch, 0u);
  EXPECT_TRUE(ctx.package_info.version.pre_release.empty());
  EXPECT_TRUE(ctx.package_info.version.build_metadata.empty());
  EXPECT_EQ(ctx.package_info.authors, "you");
  EXPECT_EQ(ctx.package_info.description, "Zelu \u2014 AI Screenshot Assistant");
  // The size counts bytes, not characters: the text has 30 characters, and the dash takes three
  // bytes in UTF-8, giving 32.
  EXPECT_EQ(ctx.package_info.description.size(), 32u);
  EXPECT_EQ(ctx.package_info.crate_name, "zelu");
  EXPECT_EQ(ctx.assets, &embedded_assets());
  EXPECT_EQ(ctx.default_window_icon.rgba, default_window_icon().rgba);
  // An exact total, so adding or removing a permitted operation fails here until the number is
  // changed too.
  EXPECT_EQ(ctx.permissions.operation_count(), 123u);
  EXPECT_TRUE(ctx.plugin_page_scripts.empty());
}

TEST(Context, BuiltOnItsOwnThreadWithAnEightMebibyteStack) {
  auto result = build_app_context(embedded_assets());
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value().config.product_name, "Zelu");
  EXPECT_EQ(kContextThreadStackBytes, 8u * 1024 * 1024);
  EXPECT_EQ(kStartupFailureExitCode, 101);
}

namespace {
// An address-space limit a little above what the process uses leaves no room
// for an 8 MiB stack, so the context thread cannot be created.
[[noreturn]] void build_without_room_for_the_stack() {
  std::ifstream status("/proc/self/status");
  std::string line;
  unsigned long vm_kib = 0;
  while (std::getline(status, line)) {
    // The line looks like "VmSize:   200000 kB". Seven characters are cut off, and stoul skips the
    // blanks and stops at the unit.
    if (line.rfind("VmSize:", 0) == 0) vm_kib = std::stoul(line.substr(7));
  }
  // Leaves 4096 KiB, or 4 MiB, of headroom: enough to go on running for a while, but less than the
  // 8 MiB stack. With 200000 KiB in use the cap is 204096 * 1024 = 208994304 bytes.
  const rlim_t cap = (vm_kib + 4096) * 1024;
  struct rlimit lim;
  lim.rlim_cur = cap;
  lim.rlim_max = cap;
  setrlimit(RLIMIT_AS, &lim);
  build_app_context_or_exit(embedded_assets());
  // Reached only if the context was built after all. The exit code 0 then fails the test, and the
  // function keeps its promise not to return.
  std::exit(0);
}
}  // namespace

TEST(ContextDeathTest, ExitsWith101WhenTheThreadCannotBeCreated) {
  // The statement runs in a child process, so the lowered limit does not reach the other tests.
  // Both the exit code and the message on standard error must match.
  EXPECT_EXIT(build_without_room_for_the_stack(), ::testing::ExitedWithCode(101),
              "unable to create thread with 8MiB stack");
}

TEST(Parsing, VersionsAndUrls) {
  auto v = parse_semver("1.22.333-rc.1+build.5");
  EXPECT_EQ(v.major, 1u);
  EXPECT_EQ(v.minor, 22u);
  EXPECT_EQ(v.patch, 333u);
  EXPECT_EQ(v.pre_release, "rc.1");
  EXPECT_EQ(v.build_metadata, "build.5");
  // Covers missing or empty parts, a non-numeric part, a leading zero ("01.2.3"), a sign, and a
  // "-" or "+" with nothing after it.
  for (const char* bad : {"", "1", "1.2", "1.2.x", "01.2.3", "1.2.3-", "1.2.3+", "1..3", "-1.2.3"}) {
    EXPECT_THROW(parse_semver(bad), std::invalid_argument) << bad;
  }
  auto u = parse_url("http://localhost:5174/");
  EXPECT_EQ(u.scheme, "http");
  EXPECT_EQ(u.host, "localhost");
  EXPECT_EQ(u.port, 5174);
  EXPECT_EQ(u.path, "/");
  // In turn: no "://" separator, no host, a port without a host, port 0, a port above 65535, and
  // an empty scheme.
  for (const char* bad : {"localhost:5174", "http://", "http://:80/", "http://h:0/", "http://h:70000/", "://h"}) {
    EXPECT_THROW(parse_url(bad), std::invalid_argument) << bad;
  }
}
