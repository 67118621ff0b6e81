#pragma once

// `classify_note`: asks the Anthropic service for a subject, title, tags and
// layout format for a question, its answer and an optional screenshot.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "commands/notebook_call/notebook_call.h"
#include "core/json_reader.h"
#include "core/result.h"

namespace zelu::notebook {

struct Classification {
  std::optional<std::string> subject;
  std::string title;
  std::vector<std::string> tags;
  std::string format;

  friend bool operator==(const Classification&, const Classification&) = default;
};

Result<Classification> classify_note(ServicePoster& poster, const std::string& api_key, const std::string& image_b64,
                                     const std::string& question, const std::string& answer_text);
// The same on a fresh HTTP client of its own.
Result<Classification> classify_note(const std::string& api_key, const std::string& image_b64,
                                     const std::string& question, const std::string& answer_text);

// One compact object: subject (null when none), title, tags, format.
std::string encode_classification(const Classification& value);

// Building blocks, exposed for their tests.
extern const std::string_view kClassificationInstructions;
std::string classification_user_text(std::string_view question, std::string_view answer_text);
std::string classification_body(std::string_view image_b64, std::string_view user_text);
Result<Classification> parse_classification(std::string_view reply);

}  // namespace zelu::notebook

namespace zelu::jsonio {
template <> struct Describe<notebook::Classification> {
  static constexpr const char* name = "Classification";
  static constexpr auto fields =
      std::tuple{field("subject", &notebook::Classification::subject), field("title", &notebook::Classification::title),
                 field("tags", &notebook::Classification::tags), field("format", &notebook::Classification::format)};
};
}  // namespace zelu::jsonio
