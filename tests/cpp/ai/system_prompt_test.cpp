/*
 * Checks how a prompt template becomes the final system prompt: placeholders are replaced by
 * formatted shortcut texts, then a section with the local date and time is added. Shortcuts and
 * clock reach the code through callbacks in PromptEnvironment, so the tests can put in fixed
 * values. The last test needs the real time zone conversion and uses a fixture that changes the
 * zone for the whole process and sets it back.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <optional>

#include "commands/ask_ai/system_prompt.h"

namespace zelu {
namespace {

const char* kSuffix = "\n\n## Current Date and Time:\nThe current local date and time is: ";

TEST(SystemPrompt, FormatShortcut) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The first character of each piece between plus signs is put in upper case and the rest is left
  // alone, so "sHIFT" becomes "SHIFT" and the last letter of the accented piece stays small. Empty
  // pieces keep their plus signs.
  const Case cases[] = {
      {"ctrl+shift+space", "Ctrl+Shift+Space"},
      {"ctrl+enter", "Ctrl+Enter"},
      {"ctrl+shift+a", "Ctrl+Shift+A"},
      {"ctrl+", "Ctrl+"},
      {"+", "+"},
      {"", ""},
      {"CTRL+sHIFT", "CTRL+SHIFT"},
      {"\xC3\x9F+\xC3\xA9t\xC3\xA9", "SS+\xC3\x89t\xC3\xA9"},  // full mapping: sharp s becomes SS
      {"1+\xEF\xAC\x81x", "1+FIx"},                           // ligature fi
  };
  for (const auto& c : cases) EXPECT_EQ(format_shortcut(c.in), c.out) << c.in;
}

TEST(SystemPrompt, PlaceholdersAndDateSection) {
  std::tm fixed{};
  fixed.tm_year = 126, fixed.tm_mon = 11, fixed.tm_mday = 14, fixed.tm_wday = 1;
  fixed.tm_hour = 15, fixed.tm_min = 21, fixed.tm_sec = 10;
  const std::string date = "Monday, December 14, 2026, 03:21:10 PM.";

  PromptEnvironment defaults;
  defaults.local_now = [&] { return fixed; };
  EXPECT_EQ(finalize_system_prompt(defaults, "{SHORTCUT_CAPTURE}|{SHORTCUT_QUICK_ASK}|{SHORTCUT_NOTE_ASSISTANT}"),
            "Ctrl+Shift+Space|Ctrl+Shift+A|Ctrl+Enter" + std::string(kSuffix) + date);
  EXPECT_EQ(finalize_system_prompt(defaults, ""), std::string(kSuffix) + date);
  // A placeholder must match in full: lower case or a missing closing brace leaves the text as it
  // is.
  EXPECT_EQ(finalize_system_prompt(defaults, "no placeholders {shortcut_capture} {SHORTCUT_CAPTURE"),
            "no placeholders {shortcut_capture} {SHORTCUT_CAPTURE" + std::string(kSuffix) + date);

  int calls = 0;
  PromptEnvironment stored = defaults;
  stored.shortcuts = [&] {
    ++calls;
    // A pass does not rescan what it inserted; the later passes scan it.
    return calls == 1 ? ShortcutTexts{"{SHORTCUT_CAPTURE}", "", "alt+q"}
                      : ShortcutTexts{"{SHORTCUT_NOTE_ASSISTANT}", "x", "alt+q"};
  };
  // In the first call the capture shortcut is its own placeholder, which stays because its pass is
  // over. In the second it inserts the note placeholder twice, and the later pass turns both into
  // Alt+Q.
  const char* prompt = "{SHORTCUT_CAPTURE}{SHORTCUT_CAPTURE} [{SHORTCUT_QUICK_ASK}] {SHORTCUT_NOTE_ASSISTANT}";
  EXPECT_EQ(finalize_system_prompt(stored, prompt),
            "{SHORTCUT_CAPTURE}{SHORTCUT_CAPTURE} [] Alt+Q" + std::string(kSuffix) + date);
  // Read afresh on every call.
  EXPECT_EQ(finalize_system_prompt(stored, prompt), "Alt+QAlt+Q [X] Alt+Q" + std::string(kSuffix) + date);
  // Two calls, two reads: the shortcuts are fetched once for a whole prompt, not once for each
  // placeholder.
  EXPECT_EQ(calls, 2);
}

class LocalTime : public ::testing::Test {
protected:
  void SetUp() override {
    const char* old = std::getenv("TZ");
    // The optional tells an unset TZ from an empty one, so TearDown can restore either state.
    saved_ = old ? std::optional<std::string>(old) : std::nullopt;
    // In POSIX notation a positive offset lies west of Greenwich, so this is UTC-5. No daylight
    // name is given, so the June case has the same offset.
    setenv("TZ", "EST+5", 1);
    tzset();
  }
  void TearDown() override {
    if (saved_) setenv("TZ", saved_->c_str(), 1);
    else unsetenv("TZ");
    // The C library must be told of the change, or later tests could go on with this zone.
    tzset();
    std::setlocale(LC_ALL, "C");
  }
  std::optional<std::string> saved_;
};

TEST_F(LocalTime, EnglishTwelveHourClockInTheLocalZone) {
  // Whatever locale is in force, the names stay English.
  std::setlocale(LC_ALL, "C.UTF-8");
  struct Case {
    std::time_t utc;
    const char* local;
  };
  // The last case is 04:59:59 UTC on January 1, 2027. Five hours less gives 11:59:59 PM on
  // December 31, 2026, so weekday, day, month and year must all come from the converted time.
  const Case cases[] = {
      {1797279670, "Monday, December 14, 2026, 03:21:10 PM"},
      {1772341509, "Sunday, March 01, 2026, 12:05:09 AM"},      // five past midnight, first of a month
      {1781542800, "Monday, June 15, 2026, 12:00:00 PM"},       // noon
      {1798779599, "Thursday, December 31, 2026, 11:59:59 PM"}, // the zone moves the date back a year
  };
  for (const auto& c : cases) EXPECT_EQ(format_local_date_time(local_time_at(c.utc)), c.local);
}

}  // namespace
}  // namespace zelu
