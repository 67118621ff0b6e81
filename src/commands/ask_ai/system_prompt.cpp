/*
 * Completes a system prompt: shortcut placeholders are replaced by display forms of the configured
 * key combinations, then a section with the local date and time is appended.
 * finalize_system_prompt drives the rest, taking the time and the shortcuts from the environment's
 * functions, or from the system clock and default texts when those are not set.
 */
#include "commands/ask_ai/system_prompt.h"

#include <cstdio>

#include "commands/ask_ai/unicode_upper.h"
#include "core/utf8_stream.h"

namespace zelu {
namespace {

// `from` must not be empty, or `pos` would never advance. Inserted text is not searched again in
// the same call.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (;;) {
    std::size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text, pos);
  return out;
}

}  // namespace

std::string capitalize_shortcut_part(std::string_view part) {
  if (part.empty()) return {};
  auto p = reinterpret_cast<const unsigned char*>(part.data());
  std::size_t len;
  if (utf8_detail::scan(p, part.size(), len) != utf8_detail::Scan::valid) return std::string(part);
  char32_t c = p[0];
  if (len > 1) {
    // Decodes the first character: the mask strips the length bits of the lead byte. For C3 A9,
    // 0xC3 & 0x1F is 3, and (3 << 6) | 0x29 gives 0xE9.
    c = p[0] & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (p[k] & 0x3F);
  }
  const char* upper = unicode_upper_mapping(c);
  if (!upper) return std::string(part);
  std::string out(upper);
  out.append(part.substr(len));
  return out;
}

std::string format_shortcut(std::string_view shortcut) {
  std::string out;
  out.reserve(shortcut.size() + 2);
  std::size_t start = 0;
  for (;;) {
    std::size_t plus = shortcut.find('+', start);
    // A count of npos takes the rest of the text. Empty parts stay empty, so every '+' of the
    // input survives.
    out += capitalize_shortcut_part(shortcut.substr(start, plus == std::string_view::npos ? plus : plus - start));
    if (plus == std::string_view::npos) break;
    out += '+';
    start = plus + 1;
  }
  return out;
}

std::string format_local_date_time(const std::tm& t) {
  static constexpr const char* kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};
  static constexpr const char* kMonths[] = {"January", "February", "March", "April", "May", "June",
                                            "July", "August", "September", "October", "November",
                                            "December"};
  const int wday = t.tm_wday >= 0 && t.tm_wday < 7 ? t.tm_wday : 0;
  const int mon = t.tm_mon >= 0 && t.tm_mon < 12 ? t.tm_mon : 0;
  // Hours 0 and 12 both show as 12, and 13 as 01; AM or PM comes from the 24-hour value.
  int hour12 = t.tm_hour % 12;
  if (hour12 == 0) hour12 = 12;
  char buf[128];
  std::snprintf(buf, sizeof buf, "%s, %s %02d, %04lld, %02d:%02d:%02d %s", kDays[wday], kMonths[mon],
                t.tm_mday, static_cast<long long>(t.tm_year) + 1900, hour12, t.tm_min, t.tm_sec,
                t.tm_hour < 12 ? "AM" : "PM");
  return buf;
}

std::tm local_time_at(std::time_t moment) {
  std::tm local{};
  // Writes into the caller's struct, so threads share no static result as they would with
  // localtime.
  localtime_r(&moment, &local);
  return local;
}

std::tm system_local_now() { return local_time_at(std::time(nullptr)); }

std::string finalize_system_prompt(const PromptEnvironment& env, std::string_view prompt) {
  const std::tm now = env.local_now ? env.local_now() : system_local_now();
  const ShortcutTexts shortcuts = env.shortcuts ? env.shortcuts() : ShortcutTexts{};
  std::string text = replace_all(prompt, "{SHORTCUT_CAPTURE}", format_shortcut(shortcuts.capture));
  text = replace_all(text, "{SHORTCUT_QUICK_ASK}", format_shortcut(shortcuts.quick_ask));
  text = replace_all(text, "{SHORTCUT_NOTE_ASSISTANT}", format_shortcut(shortcuts.note_assistant));
  text += "\n\n## Current Date and Time:\nThe current local date and time is: ";
  text += format_local_date_time(now);
  text += '.';
  return text;
}

}  // namespace zelu
