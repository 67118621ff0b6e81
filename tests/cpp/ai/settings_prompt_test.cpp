// The system prompt reads the user's shortcuts from the real settings file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "commands/ask_ai/settings_prompt.h"
#include "db/settings_store.h"

namespace zelu {
namespace {

// Shortcut texts are never protected; keys do not take part here.
struct ClearKeys : platform::KeyProtection {
  Result<std::string> protect(std::string_view key) override { return std::string(key); }
  std::optional<std::string> unprotect(std::string_view stored) override { return std::string(stored); }
};

TEST(SettingsPrompt, ShortcutsComeFromTheSettingsFileOnEveryCall) {
  // The process id in the name keeps test runs at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("zelu-ai-settings-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the store opens it.
  std::ofstream(dir / "zelu_settings.json")
      << R"({"shortcut_capture":"alt+c","shortcut_quick_ask":"","shortcut_note_assistant":5})";
  ClearKeys keys;
  SettingsStore store([dir]() -> Result<std::filesystem::path> { return dir; }, keys);
  ASSERT_TRUE(store.open().ok());

  PromptEnvironment env = settings_prompt_environment(store);
  std::tm fixed{};
  // tm_year counts from 1900, so 126 is 2026. The month stays 0 for January, and hour 0 prints as
  // 12 AM.
  fixed.tm_year = 126, fixed.tm_mday = 1, fixed.tm_wday = 4;
  env.local_now = [&] { return fixed; };
  const std::string date = "\n\n## Current Date and Time:\nThe current local date and time is: Thursday, January 01, 2026, 12:00:00 AM.";
  const char* prompt = "[{SHORTCUT_CAPTURE}][{SHORTCUT_QUICK_ASK}][{SHORTCUT_NOTE_ASSISTANT}]";
  // The stored text is formatted and the stored empty text stays empty. The number 5 is not a
  // text, so that shortcut falls back to its default.
  EXPECT_EQ(finalize_system_prompt(env, prompt), "[Alt+C][][Ctrl+Enter]" + date);
  // The environment is not rebuilt, so the new value must be read from the store during the next
  // call.
  store.set("shortcut_capture", "ctrl+alt+s");
  EXPECT_EQ(finalize_system_prompt(env, prompt), "[Ctrl+Alt+S][][Ctrl+Enter]" + date);
  std::filesystem::remove_all(dir);

  // With no settings folder and no open call, all three shortcuts must come out as defaults.
  SettingsStore missing([]() -> Result<std::filesystem::path> { return Result<std::filesystem::path>::err("no folder"); },
                        keys);
  EXPECT_EQ(finalize_system_prompt(
                PromptEnvironment{settings_prompt_environment(missing).shortcuts, [&] { return fixed; }}, prompt),
            "[Ctrl+Shift+Space][Ctrl+Shift+A][Ctrl+Enter]" + date);
}

}  // namespace
}  // namespace zelu
