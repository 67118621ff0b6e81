/*
 * Finds notes related to one note in three stages: read the note and its candidates from the
 * database, ask a service, store the parsed answer. The reading and the storing are separate
 * with_db calls with the HTTP request between them, so the request runs outside the database
 * callback. Errors inside the callback are carried out in `failure`, and the stored list is left
 * as it was unless every earlier stage succeeded. A successful store also emits the reload event.
 */
#include "commands/find_related/find_related.h"

#include <optional>

#include "core/text.h"

namespace zelu::notebook {

const std::string_view kRelatedNotesInstructions =
    "You are an AI assistant that finds semantic relationships between student notes.\n"
    "Given a newly created note, and a list of up to 50 existing notes, determine which of the existing notes are "
    "semantically related to the new note.\n"
    "We only want closely related notes (e.g. sharing core topics, concepts, subjects, or contexts). Do not link "
    "notes that are completely unrelated.\n"
    "Limit your selections to at most 5 related notes.\n"
    "\n"
    "Return ONLY a valid JSON array of objects with no markdown formatting and no markdown code fences:\n"
    "[\n"
    "  {\"id\": \"existing-note-id\", \"reason\": \"Reason why they are related in one sentence\"}\n"
    "]\n"
    "\n"
    "Rules:\n"
    "- If no existing notes are related, return an empty array [].\n"
    "- Return ONLY the raw JSON array. No explanation, no markdown code fences.";

namespace {

// This limit also stands as "LIMIT 50" in the query and as "up to 50" in the instructions; change
// the three together.
constexpr std::size_t kCandidateLimit = 50;
// Applies to candidates only, the current note is sent whole. 50 candidates of 250 characters add
// at most 12,500 characters of content.
constexpr std::size_t kCandidateContentChars = 250;
constexpr std::uint32_t kMaxTokens = 800;
constexpr std::string_view kClaudeModel = "claude-3-5-haiku-latest";
constexpr std::string_view kOpenRouterModel = "openai/gpt-4o-mini";

// Owns one SQLite statement and finalises it at the end of the scope, also on early returns.
// Finalising a null handle does nothing, so a failed prepare needs no special care. Prepare each
// object once and do not copy it, since the handle has a single owner.
class Statement {
public:
  ~Statement() { sqlite3_finalize(stmt_); }
  bool prepare(sqlite3* db, const char* sql) { return sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) == SQLITE_OK; }
  bool bind_text(int index, const std::string& text) {
    // SQLITE_STATIC makes SQLite keep the pointer without copying, so `text` must stay alive and
    // unchanged until the statement has been stepped. Do not pass a temporary. Indexes start at 1.
    return sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC) == SQLITE_OK;
  }
  sqlite3_stmt* get() const { return stmt_; }

private:
  sqlite3_stmt* stmt_ = nullptr;
};

// Reads the columns id, title, tags, text and answer at the given indexes;
// on a column that holds neither text nor NULL, `error` gets its description.
bool read_digest(sqlite3_stmt* s, const int (&cols)[5], NoteDigest& out, std::string* error) {
  std::optional<std::string> title, tags, text, answer;
  std::optional<std::string>* optional_slots[] = {&title, &tags, &text, &answer};
  int bad = -1;
  // The id must hold text, while NULL is accepted in the other four columns. Reading stops at the
  // first bad column, so `error` describes that one; `out` is not fully set then.
  if (!column_text(s, cols[0], out.id)) bad = cols[0];
  for (int k = 0; k < 4 && bad < 0; ++k) {
    if (!column_opt_text(s, cols[k + 1], *optional_slots[k])) bad = cols[k + 1];
  }
  if (bad >= 0) {
    if (error) *error = column_type_error(s, bad);
    return false;
  }
  out.title = title.value_or("");
  out.tags = tags.value_or("");
  // The answer is used only when the text is NULL; an empty text still counts as the content.
  out.content = text ? *text : answer.value_or("");
  return true;
}

// Replaces the note's stored list with `json_text`. The event goes out only after the step has
// finished, so a failed write causes no reload.
Status store_related(const WithNotesDb& with_db, EventSink& events, const std::string& json_text,
                     const std::string& note_id) {
  Status result = ok_status();
  with_db([&](sqlite3* db) {
    Statement st;
    // The chain stops at the first call that fails, so sqlite3_errmsg below describes that call.
    if (!st.prepare(db, "UPDATE notes SET related_notes = ?1 WHERE id = ?2") || !st.bind_text(1, json_text) ||
        !st.bind_text(2, note_id) || sqlite3_step(st.get()) != SQLITE_DONE) {
      result = Status::err(sqlite3_errmsg(db));
      return;
    }
    events.emit(kReloadNotes, "null");
  });
  return result;
}

}  // namespace

std::string related_notes_message(const NoteDigest& current, const std::vector<NoteDigest>& candidates) {
  std::string out = "New Note:\n";
  out += "ID: " + current.id + "\n";
  out += "Title: " + current.title + "\n";
  out += "Tags: " + current.tags + "\n";
  out += "Content: " + current.content + "\n\n";
  out += "Existing Notes:\n";
  // Candidates are closed by "---" lines, which keep one note's content apart from the next note's
  // ID.
  for (const NoteDigest& c : candidates) {
    out += "ID: " + c.id + "\n";
    out += "Title: " + c.title + "\n";
    out += "Tags: " + c.tags + "\n";
    out += "Content: " + c.content + "\n";
    out += "---\n";
  }
  return out;
}

Result<std::vector<RelatedNoteResult>> parse_related_notes(std::string_view answer) {
  std::string cleaned = strip_json_fences(answer);
  auto list = jsonio::from_text<std::vector<RelatedNoteResult>>(cleaned);
  if (!list) {
    return Result<std::vector<RelatedNoteResult>>::err("Failed to parse related notes JSON: " + list.error() +
                                                       ". Raw: " + cleaned);
  }
  return list;
}

Status find_related_notes(const WithNotesDb& with_db, EventSink& events,
                          const std::function<std::string()>& gemini_model, const std::string& note_id,
                          const std::string& api_key, Service provider) {
  // A return inside the callback leaves only the callback, so errors are kept here and checked
  // after it.
  std::optional<std::string> failure;
  NoteDigest current;
  std::vector<NoteDigest> candidates;
  with_db([&](sqlite3* db) {
    Statement first;
    if (!first.prepare(db, "SELECT id, title, tags, text, question, answer FROM notes WHERE id = ?1")) {
      failure = sqlite3_errmsg(db);
      return;
    }
    // Collects the reasons that the current note could not be read, which share one prefix below.
    // A failed prepare bypasses it and is reported without the prefix.
    std::string cause;
    if (!first.bind_text(1, note_id)) {
      cause = sqlite3_errmsg(db);
    } else {
      int rc = sqlite3_step(first.get());
      if (rc == SQLITE_DONE) {
        cause = kNoRows;
      } else if (rc != SQLITE_ROW) {
        cause = sqlite3_errmsg(db);
      } else {
        // Index 5 skips the question column and takes the answer. The return value is not needed,
        // because a bad column leaves its description in `cause`.
        read_digest(first.get(), {0, 1, 2, 3, 5}, current, &cause);
      }
    }
    if (!cause.empty()) {
      failure = "Current note not found: " + cause;
      return;
    }
    Statement rest;
    if (!rest.prepare(db, "SELECT id, title, tags, text, answer FROM notes WHERE id != ?1 "
                          "ORDER BY created_at DESC LIMIT 50") ||
        !rest.bind_text(1, note_id)) {
      failure = sqlite3_errmsg(db);
      return;
    }
    while (candidates.size() < kCandidateLimit) {
      int rc = sqlite3_step(rest.get());
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) {
        // A read that breaks off must not pass for "no other notes": that
        // would overwrite the stored list with an empty one.
        failure = sqlite3_errmsg(db);
        return;
      }
      NoteDigest d;
      // A candidate with an unreadable column is left out without an error. The query's limit
      // counts rows, so it is not replaced: 50 rows with 2 unreadable ones give 48 candidates.
      if (!read_digest(rest.get(), {0, 1, 2, 3, 4}, d, nullptr)) continue;
      d.content = std::string(utf8_prefix(d.content, kCandidateContentChars));
      candidates.push_back(std::move(d));
    }
  });
  if (failure) return Status::err(*failure);

  // With nothing to compare, the empty list is stored without a request to the service.
  if (candidates.empty()) return store_related(with_db, events, "[]", note_id);

  const std::string message = related_notes_message(current, candidates);
  // Stays empty for Claude and OpenRouter, whose bodies name the model; the Gemini body has no
  // model, so it is passed to call_service instead.
  std::string model;
  std::string body;
  switch (provider) {
    case Service::claude:
      body = claude_text_body(kClaudeModel, kMaxTokens, kRelatedNotesInstructions, message);
      break;
    case Service::gemini:
      body = gemini_text_body(kRelatedNotesInstructions, message);
      break;
    case Service::openrouter:
      body = openrouter_text_body(kOpenRouterModel, kMaxTokens, kRelatedNotesInstructions, message);
      break;
  }
  auto poster = new_service_poster();
  if (provider == Service::gemini) model = gemini_model();
  auto answer = call_service(*poster, provider, api_key, model, body, service_texts(service_label(provider)));
  // The answer holds its own string, so the poster can be released before parsing and storing.
  poster.reset();
  if (!answer) return Status::err(answer.error());
  auto list = parse_related_notes(answer.value());
  if (!list) return Status::err(list.error());
  // Stores the parsed list written out anew, not the raw reply, so code fences and keys other than
  // id and reason do not reach the column.
  return store_related(with_db, events, jsonio::to_text(list.value()), note_id);
}

}  // namespace zelu::notebook
