// The shortcut texts read from and written to a real settings file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "lib/shortcut_settings.h"

namespace zelu {
namespace {

// Checks how shortcut texts pass between StoreShortcutSettings and a JSON settings file on disk.
// Each test gets its own folder, writes a file by hand, builds a store on that folder and compares
// what is read, or what the file holds after a write. The key protection is a stub that fails in
// both directions, so these tests cannot depend on encrypted values.
class NoKeys final : public platform::KeyProtection {
public:
  Result<std::string> protect(std::string_view) override { return Result<std::string>::err("unused"); }
  std::optional<std::string> unprotect(std::string_view) override { return std::nullopt; }
};

class ShortcutSettingsFile : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // folder.
    dir = std::filesystem::temp_directory_path() /
          ("zelu-shortcuts-" + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what a killed run with the same process id may have left; a missing folder is no
    // error.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // The temporary stream closes at the end of the statement, so the text is on file before a store
  // opens it.
  void write_file(const std::string& text) { std::ofstream(dir / "zelu_settings.json") << text; }
  nlohmann::json read_file() {
    return nlohmann::json::parse(std::ifstream(dir / "zelu_settings.json"));
  }
  SettingsStore store() {
    return SettingsStore([d = dir]() -> Result<std::filesystem::path> { return d; }, keys);
  }

  std::filesystem::path dir;
  NoKeys keys;
};

TEST_F(ShortcutSettingsFile, ReadsStringsDefaultsAndPresence) {
  write_file(R"({"shortcut_quick_ask": "f9", "claude_key": "kept"})");
  auto s = store();
  StoreShortcutSettings settings(s);
  auto texts = settings.read();
  ASSERT_TRUE(texts.has_value());
  EXPECT_EQ(texts->capture, "ctrl+shift+space");
  EXPECT_FALSE(texts->capture_present);
  EXPECT_EQ(texts->quick, "f9");

  settings.write("alt+f1", "alt+f2");
  const auto file = read_file();
  // The write replaces both shortcuts, adds the one that was absent and must leave the unrelated
  // key alone.
  EXPECT_EQ(file["shortcut_capture"], "alt+f1");
  EXPECT_EQ(file["shortcut_quick_ask"], "alt+f2");
  EXPECT_EQ(file["claude_key"], "kept");
}

TEST_F(ShortcutSettingsFile, AValueOfAnotherTypeIsPresentButReadsAsTheDefault) {
  write_file(R"({"shortcut_capture": 5, "shortcut_quick_ask": null})");
  auto s = store();
  auto texts = StoreShortcutSettings(s).read();
  ASSERT_TRUE(texts.has_value());
  EXPECT_EQ(texts->capture, "ctrl+shift+space");
  // Presence means that the key exists, whatever its type: the number 5 counts as present though
  // its text falls back to the default.
  EXPECT_TRUE(texts->capture_present);
  EXPECT_EQ(texts->quick, "ctrl+shift+a");
}

TEST_F(ShortcutSettingsFile, AStoreThatCannotOpenReadsAsNothing) {
  SettingsStore s([]() -> Result<std::filesystem::path> {
    return Result<std::filesystem::path>::err("no data folder");
  }, keys);
  StoreShortcutSettings settings(s);
  EXPECT_FALSE(settings.read().has_value());
  settings.write("f1", "f2");  // ignored
}

}  // namespace
}  // namespace zelu
