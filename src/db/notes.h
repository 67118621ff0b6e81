#pragma once

// Note and subject commands (each function is the command of the same name):
//   save_note, get_notes, get_note, delete_note, toggle_star,
//   update_note_content, update_note_metadata, update_related_notes,
//   duplicate_note_to_subject, get_subjects, rename_subject, delete_subject.
// Every command that changes the notes table emits "reload-notes" (payload
// null) after its statements succeed, while it still holds the database lock.
// Answers are serialised with encode_json (db/note.h, db/json_text.h).

#include <optional>
#include <string>
#include <vector>

#include "core/event_sink.h"
#include "core/result.h"
#include "db/note.h"
#include "db/notebook_db.h"

namespace zelu {

inline constexpr const char kReloadNotes[] = "reload-notes";

Result<std::string> save_note(NotebookDb& db, EventSink& events, const Note& note);
Result<std::vector<Note>> get_notes(NotebookDb& db);
Result<std::optional<Note>> get_note(NotebookDb& db, const std::string& id);
Status delete_note(NotebookDb& db, EventSink& events, const std::string& id);
Status toggle_star(NotebookDb& db, EventSink& events, const std::string& id, bool starred);
Status update_note_content(NotebookDb& db, EventSink& events, const std::string& id,
                           const std::string& title, const std::string& text);
Status update_note_metadata(NotebookDb& db, EventSink& events, const std::string& id,
                            const std::optional<std::string>& title,
                            const std::optional<std::string>& subject,
                            const std::optional<std::string>& tags,
                            const std::optional<std::string>& format);
Status update_related_notes(NotebookDb& db, EventSink& events, const std::string& id,
                            const std::string& related_json);
Result<std::string> duplicate_note_to_subject(NotebookDb& db, EventSink& events,
                                              const std::string& id,
                                              const std::optional<std::string>& target_subject);
Result<std::vector<std::string>> get_subjects(NotebookDb& db);
Status rename_subject(NotebookDb& db, EventSink& events, const std::string& old_name,
                      const std::string& new_name);
Status delete_subject(NotebookDb& db, EventSink& events, const std::string& name,
                      bool delete_notes);

}  // namespace zelu
