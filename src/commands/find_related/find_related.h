#pragma once

// `find_related_notes`: asks a service which of the newest other notes relate
// to one note, and stores its answer in that note's `related_notes` column.

#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "commands/notebook_call/notebook_call.h"
#include "commands/notebook_call/notes_rows.h"
#include "core/event_sink.h"
#include "core/json_reader.h"
#include "core/result.h"

namespace zelu::notebook {

struct RelatedNoteResult {
  std::string id;
  std::string reason;
};

struct NoteDigest {
  std::string id;
  std::string title;
  std::string tags;
  std::string content;
};

// `gemini_model` is asked only when `provider` is Gemini, after the message
// has been built. "reload-notes" goes to `events` after each stored list.
Status find_related_notes(const WithNotesDb& with_db, EventSink& events,
                          const std::function<std::string()>& gemini_model, const std::string& note_id,
                          const std::string& api_key, Service provider);

// Building blocks, exposed for their tests.
extern const std::string_view kRelatedNotesInstructions;
std::string related_notes_message(const NoteDigest& current, const std::vector<NoteDigest>& candidates);
Result<std::vector<RelatedNoteResult>> parse_related_notes(std::string_view answer);

}  // namespace zelu::notebook

namespace zelu::jsonio {
template <> struct Describe<notebook::RelatedNoteResult> {
  static constexpr const char* name = "RelatedNoteResult";
  static constexpr auto fields =
      std::tuple{field("id", &notebook::RelatedNoteResult::id), field("reason", &notebook::RelatedNoteResult::reason)};
};
}  // namespace zelu::jsonio
