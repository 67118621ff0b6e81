/*
 * Answers a question by placing a shortened copy of the saved notes in a single provider request.
 * The rows are first copied into memory under the database lock, then the user text is built from
 * them, and only then is the request sent, so the lock is not held during the network exchange. A
 * failed prepare ends the call before anything is sent. The provider decides the body format and
 * where the model name travels.
 */
#include "commands/query_notes/query_notes.h"

#include <optional>

#include "core/text.h"

namespace zelu::notebook {

// The header's extern declaration gives this const external linkage; without it the definition
// would be local to this file. The note IDs asked for in the last line are the ones
// query_notes_user_text prints after "ID: ", so the two texts have to change together.
const std::string_view kQueryNotesInstructions =
    "You are Zelu, an AI assistant. The user is asking a question about their saved study notes.\n"
    "Below is the database of the user's saved notes. Synthesize a clear, comprehensive, and well-structured "
    "answer to their question using the information in these notes.\n"
    "\n"
    "If the notes do not contain the answer, politely explain that you couldn't find relevant information in "
    "their notes, and then provide a general answer based on your knowledge, clearly stating that it is not from "
    "their notes.\n"
    "\n"
    "Response rules:\n"
    "1. Start with a clear summary.\n"
    "2. Provide a detailed, well-structured explanation using markdown. Use headers (##), lists, and bold text.\n"
    "3. Cite the source notes. When referencing information from a specific note, mention the note's title.\n"
    "4. On the VERY LAST LINE of your response, output a strict JSON block citing the note IDs you actually "
    "used/referenced to answer the question. Do NOT wrap this JSON block in markdown code fences. It must be a raw "
    "single line.\n"
    "Format:\n"
    "{\"__sources__\": [\"note-id-1\", \"note-id-2\"]}\n"
    "\n"
    "If no notes were used or found, output:\n"
    "{\"__sources__\": []}";

namespace {

constexpr std::size_t kContentChars = 300;
constexpr std::uint32_t kMaxTokens = 1500;
constexpr std::string_view kClaudeModel = "claude-3-5-haiku-latest";
constexpr std::string_view kOpenRouterModel = "openai/gpt-4o-mini";

// False when a column holds neither valid text nor an allowed NULL, or when the id is NULL. `out`
// may then be partly filled, so the caller drops it and goes on with the next row.
bool read_summary(sqlite3_stmt* s, NoteSummary& out) {
  std::optional<std::string> title, tags, subject, text, answer;
  if (!column_text(s, 0, out.id) || !column_opt_text(s, 1, title) || !column_opt_text(s, 2, tags) ||
      !column_opt_text(s, 3, subject) || !column_opt_text(s, 4, text) || !column_opt_text(s, 5, answer)) {
    return false;
  }
  out.title = title.value_or("");
  out.tags = tags.value_or("");
  out.subject = subject.value_or("");
  // `answer` stands in only when `text` is NULL; an empty `text` is kept as it is.
  std::string content = text ? *text : answer.value_or("");
  out.content = std::string(utf8_prefix(content, kContentChars));
  return true;
}

}  // namespace

std::string query_notes_user_text(std::string_view question, const std::vector<NoteSummary>& notes) {
  std::string out = "User's Question: ";
  out += question;
  out += "\n\nUser's Saved Notes Database:\n";
  // Tells the model outright that there are no notes, which the instructions answer with general
  // knowledge and an empty source list.
  if (notes.empty()) out += "(No notes saved yet.)\n";
  for (const NoteSummary& n : notes) {
    out += "ID: " + n.id + "\n";
    out += "Title: " + n.title + "\n";
    out += "Subject: " + n.subject + "\n";
    out += "Tags: " + n.tags + "\n";
    out += "Content Summary: " + n.content + "\n";
    out += "---\n";
  }
  return out;
}

Result<std::string> query_notes_kb(const WithNotesDb& with_db, const std::function<std::string()>& gemini_model,
                                   Service provider, const std::string& api_key, const std::string& question) {
  std::optional<std::string> failure;
  std::vector<NoteSummary> notes;
  // The callback fills `failure` and `notes` by reference, so it has to finish before with_db
  // returns.
  with_db([&](sqlite3* db) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT id, title, tags, subject, text, answer FROM notes", -1, &stmt, nullptr) !=
        SQLITE_OK) {
      // Copied into a string before the finalize, since a later SQLite call may overwrite the
      // message buffer.
      failure = sqlite3_errmsg(db);
      sqlite3_finalize(stmt);
      return;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      NoteSummary n;
      if (read_summary(stmt, n)) notes.push_back(std::move(n));
    }
    sqlite3_finalize(stmt);
  });
  if (failure) return Result<std::string>::err(*failure);

  const std::string user = query_notes_user_text(question, notes);
  std::string model;
  std::string body;
  switch (provider) {
    case Service::claude:
      body = claude_text_body(kClaudeModel, kMaxTokens, kQueryNotesInstructions, user);
      break;
    case Service::gemini:
      // Asked after the lock is released. For the other two services `model` stays empty, because
      // their bodies already carry the model name.
      model = gemini_model();
      body = gemini_text_body(kQueryNotesInstructions, user);
      break;
    case Service::openrouter:
      body = openrouter_text_body(kOpenRouterModel, kMaxTokens, kQueryNotesInstructions, user);
      break;
  }
  auto poster = new_service_poster();
  return call_service(*poster, provider, api_key, model, body, service_texts(service_label(provider)));
}

}  // namespace zelu::notebook
