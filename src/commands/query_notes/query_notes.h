#pragma once

// `query_notes_kb`: answers a question from short summaries of every saved
// note; the answer may end with a line naming its sources.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/notebook_call/notebook_call.h"
#include "commands/notebook_call/notes_rows.h"
#include "core/result.h"

namespace zelu::notebook {

struct NoteSummary {
  std::string id;
  std::string title;
  std::string tags;
  std::string subject;
  std::string content;
};

// `gemini_model` is asked only when `provider` is Gemini.
Result<std::string> query_notes_kb(const WithNotesDb& with_db, const std::function<std::string()>& gemini_model,
                                   Service provider, const std::string& api_key, const std::string& question);

// Building blocks, exposed for their tests.
extern const std::string_view kQueryNotesInstructions;
std::string query_notes_user_text(std::string_view question, const std::vector<NoteSummary>& notes);

}  // namespace zelu::notebook
