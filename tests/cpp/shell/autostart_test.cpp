/*
 * Takes one autostart entry through its life in a scratch config folder: absent, enabled, switched
 * off by a Hidden line, and disabled twice. The steps build on each other, so their order matters.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/autostart.h"

namespace zelu {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Autostart, EntryWrittenReadAndRemoved) {
  char tmpl[] = "/tmp/zelu-autostart-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path home = tmpl;
  // Must be set before anything asks GLib for the folder.
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);

  auto a = platform::make_autostart("com.zelu.ai", "Zelu", {"--silent"});
  const fs::path entry = home / "config" / "autostart" / "com.zelu.ai.desktop";
  // No entry yet is a plain "off", not an error.
  ASSERT_TRUE(a->is_enabled().ok());
  EXPECT_FALSE(a->is_enabled().value());

  ASSERT_TRUE(a->enable().ok());
  EXPECT_TRUE(a->is_enabled().value());
  const std::string text = read(entry);
  EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos) << text;
  // The Exec line has to name the running program, here the test binary, with each word quoted.
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  EXPECT_NE(text.find("\nExec=\"" + exe + "\" \"--silent\"\n"), std::string::npos) << text;
  // The mask leaves only the permission bits: read and write for the owner alone.
  EXPECT_EQ(fs::status(entry).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // An entry the desktop switched off counts as off.
  {
    // Appending keeps the written entry intact.
    std::ofstream out(entry, std::ios::app);
    out << "Hidden=true\n";
  }
  EXPECT_FALSE(a->is_enabled().value());

  ASSERT_TRUE(a->disable().ok());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(a->disable().ok());  // already off
  fs::remove_all(home);
}

}  // namespace
}  // namespace zelu
