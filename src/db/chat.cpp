/*
 * Keeps chat sessions and their messages in the notebook's SQLite database and turns them into
 * JSON text. Each command takes the database lock first and holds the guard until it returns.
 * Writers that change two tables add a transaction, and leaving before commit() undoes both
 * changes. Events go out only once the write has succeeded; a failed command returns its error and
 * emits nothing. Readers build their vectors row by row and emit no events.
 */
#include "db/chat.h"

#include "core/clock.h"
#include "core/uuid.h"
#include "db/json_text.h"
#include "db/sqlite_stmt.h"

namespace zelu {
namespace {

using sql::Statement;

void emit_chat_events(EventSink& events, const std::string& session_id) {
  events.emit(kReloadChats, "null");
  events.emit(kReloadChatMessages, encode_json(session_id));
}

// append_json_field writes the opening brace while first is true and a comma afterwards, so only
// the closing brace is added here. A session without a title gives
// {"id":"a","title":null,"created_at":5,"updated_at":5}.
void append(std::string& out, const ChatSession& s) {
  bool first = true;
  // The string_view picks the overload: a plain std::string converts equally well to string_view
  // and to optional<string>, so the call inside append_json_field would be ambiguous.
  append_json_field(out, first, "id", std::string_view(s.id));
  append_json_field(out, first, "title", s.title);
  append_json_field(out, first, "created_at", s.created_at);
  append_json_field(out, first, "updated_at", s.updated_at);
  out += '}';
}

void append(std::string& out, const ChatMessage& m) {
  bool first = true;
  append_json_field(out, first, "id", std::string_view(m.id));
  append_json_field(out, first, "session_id", std::string_view(m.session_id));
  append_json_field(out, first, "role", std::string_view(m.role));
  append_json_field(out, first, "content", std::string_view(m.content));
  append_json_field(out, first, "screenshot", m.screenshot);
  append_json_field(out, first, "created_at", m.created_at);
  append_json_field(out, first, "saved_note_id", m.saved_note_id);
  out += '}';
}

// The element type selects the append overload. Both overloads must stand above this template,
// because lookup by argument type does not reach into the unnamed namespace. An empty vector gives
// [].
template <class T>
std::string append_list(const std::vector<T>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    append(out, items[i]);
  }
  out += ']';
  return out;
}

// With no unsaved preview the subquery yields NULL, id = NULL matches nothing, and no row changes.
// With unsaved previews created at 100 and 200, the first call marks the one at 200 and the next
// call the one at 100.
constexpr const char kMarkPreviewSaved[] =
    "UPDATE chat_messages SET saved_note_id = ?1 WHERE id = (\n"
    "            SELECT id FROM chat_messages\n"
    "            WHERE session_id = ?2 AND role = 'note_preview' AND saved_note_id IS NULL\n"
    "            ORDER BY created_at DESC LIMIT 1\n"
    "        )";
// The preview the caller names, when it is one of the session's unsaved ones.
constexpr const char kMarkNamedPreviewSaved[] =
    "UPDATE chat_messages SET saved_note_id = ?1 WHERE id = ?3 AND session_id = ?2 "
    "AND role = 'note_preview' AND saved_note_id IS NULL";

}  // namespace

std::string encode_json(const ChatSession& session) {
  std::string out;
  append(out, session);
  return out;
}
std::string encode_json(const std::vector<ChatSession>& sessions) { return append_list(sessions); }
std::string encode_json(const ChatMessage& message) {
  std::string out;
  append(out, message);
  return out;
}
std::string encode_json(const std::vector<ChatMessage>& messages) { return append_list(messages); }

Result<ChatSession> create_chat_session(NotebookDb& db, EventSink& events,
                                        const std::optional<std::string>& title) {
  auto guard = db.lock();
  ChatSession session{new_uuid_v4(), title, now_millis(), 0};
  // Copied rather than read from the clock again, so a new session starts with two equal times.
  session.updated_at = session.created_at;
  if (auto st = sql::run_write(
          guard.connection(),
          "INSERT INTO chat_sessions (id, title, created_at, updated_at) VALUES (?1, ?2, ?3, ?4)",
          session.id, session.title, session.created_at, session.updated_at);
      !st) {
    return Result<ChatSession>::err(st.error());
  }
  // A new session has no messages yet, so only the list of chats needs reloading.
  events.emit(kReloadChats, "null");
  return session;
}

Result<ChatMessage> add_chat_message(NotebookDb& db, EventSink& events,
                                     const std::string& session_id, const std::string& role,
                                     const std::string& content,
                                     const std::optional<std::string>& screenshot,
                                     const std::optional<std::string>& saved_note_id) {
  using R = Result<ChatMessage>;
  auto guard = db.lock();
  sqlite3* conn = guard.connection();
  ChatMessage message{new_uuid_v4(), session_id, role, content, screenshot, now_millis(),
                      saved_note_id};
  // The message and the session's new time go in together or not at all.
  auto tx = sql::Transaction::begin(conn);
  if (!tx) return R::err(tx.error());
  if (auto st = sql::run_write(conn,
                               "INSERT INTO chat_messages (id, session_id, role, content, "
                               "screenshot, created_at, saved_note_id) VALUES (?1, ?2, ?3, ?4, "
                               "?5, ?6, ?7)",
                               message.id, message.session_id, message.role, message.content,
                               message.screenshot, message.created_at, message.saved_note_id);
      !st) {
    return R::err(st.error());
  }
  // get_chat_sessions sorts by updated_at, so this lifts the session: a message at 5000 puts it
  // ahead of a session last changed at 4000.
  if (auto st = sql::run_write(conn, "UPDATE chat_sessions SET updated_at = ?1 WHERE id = ?2",
                               message.created_at, session_id);
      !st) {
    // Leaving without commit() rolls back the insert above, so no message stays behind without its
    // session's new time.
    return R::err(st.error());
  }
  if (auto st = tx.value().commit(); !st) return R::err(st.error());
  // Comes after the commit, so listeners are not told of a message that a failed commit took back.
  emit_chat_events(events, session_id);
  return message;
}

// Looks up the message's session first, because the events need its id and the caller gives only
// the message's. The session's updated_at stays as it was, so an edit does not reorder the list.
Status update_chat_message(NotebookDb& db, EventSink& events, const std::string& message_id,
                           const std::string& content) {
  auto guard = db.lock();
  sqlite3* conn = guard.connection();
  std::string session_id;
  {
    auto st = Statement::prepare(conn, "SELECT session_id FROM chat_messages WHERE id = ?1");
    if (!st) return Status::err(st.error());
    if (auto b = st.value().bind(1, message_id); !b) return b;
    int rc = st.value().step();
    // Done on the first step means no message has this id. It has to be caught here, because an
    // UPDATE that matches no row is no error in SQLite.
    if (rc == SQLITE_DONE) return Status::err(sql::kNoRows);
    if (rc != SQLITE_ROW) return Status::err(sql::error_text(conn));
    if (!sql::read_text(st.value().get(), 0, session_id)) {
      return Status::err(sql::column_error(st.value().get(), 0, true));
    }
  }
  if (auto st = sql::run_write(conn, "UPDATE chat_messages SET content = ?1 WHERE id = ?2", content,
                               message_id);
      !st) {
    return st;
  }
  emit_chat_events(events, session_id);
  return ok_status();
}

// Leaves updated_at alone, so a renamed session keeps its place in the list. Messages do not
// change, so only the chats event is sent.
Status update_session_title(NotebookDb& db, EventSink& events, const std::string& session_id,
                            const std::string& title) {
  auto guard = db.lock();
  if (auto st = sql::run_write(guard.connection(),
                               "UPDATE chat_sessions SET title = ?1 WHERE id = ?2", title,
                               session_id);
      !st) {
    return st;
  }
  events.emit(kReloadChats, "null");
  return ok_status();
}

Status mark_note_preview_saved(NotebookDb& db, EventSink& events, const std::string& session_id,
                               const std::string& saved_note_id,
                               const std::optional<std::string>& message_id) {
  auto guard = db.lock();
  // Values go by placeholder number, not by where the placeholders stand in the text: the named
  // form mentions ?3 before ?2, yet the message id is still passed third.
  auto st = message_id ? sql::run_write(guard.connection(), kMarkNamedPreviewSaved, saved_note_id,
                                        session_id, *message_id)
                       : sql::run_write(guard.connection(), kMarkPreviewSaved, saved_note_id,
                                        session_id);
  if (!st) return st;
  // The number of rows changed is not looked at, so the events go out whenever the statement
  // succeeds, even if no preview matched.
  emit_chat_events(events, session_id);
  return ok_status();
}

Status delete_chat_session(NotebookDb& db, EventSink& events, const std::string& session_id) {
  auto guard = db.lock();
  sqlite3* conn = guard.connection();
  // Messages first: the foreign key refuses a session that still has them.
  // Both deletions happen together or not at all.
  auto tx = sql::Transaction::begin(conn);
  if (!tx) return Status::err(tx.error());
  if (auto st = sql::run_write(conn, "DELETE FROM chat_messages WHERE session_id = ?1", session_id);
      !st) {
    return st;
  }
  if (auto st = sql::run_write(conn, "DELETE FROM chat_sessions WHERE id = ?1", session_id); !st) {
    return st;
  }
  if (auto st = tx.value().commit(); !st) return st;
  emit_chat_events(events, session_id);
  return ok_status();
}

Result<std::vector<ChatSession>> get_chat_sessions(NotebookDb& db) {
  using R = Result<std::vector<ChatSession>>;
  auto guard = db.lock();
  auto st = Statement::prepare(
      guard.connection(),
      "SELECT id, title, created_at, updated_at FROM chat_sessions ORDER BY updated_at DESC");
  if (!st) return R::err(st.error());
  std::vector<ChatSession> sessions;
  while (st.value().step() == SQLITE_ROW) {
    sqlite3_stmt* s = st.value().get();
    ChatSession row;
    // Column numbers follow the order of the SELECT list, so the two must change together. The &&
    // chain stops at the first column that cannot be read; that row is left out and the loop goes
    // on.
    if (sql::read_text(s, 0, row.id) && sql::read_opt_text(s, 1, row.title) &&
        sql::read_int64(s, 2, row.created_at) && sql::read_int64(s, 3, row.updated_at)) {
      sessions.push_back(std::move(row));
    }
  }
  // A step that fails ends the list early, without an error.
  return sessions;
}

// A session id that matches no row gives an empty list, not an error. Messages come oldest first,
// while the session list runs newest first.
Result<std::vector<ChatMessage>> get_chat_messages(NotebookDb& db, const std::string& session_id) {
  using R = Result<std::vector<ChatMessage>>;
  auto guard = db.lock();
  auto st = Statement::prepare(guard.connection(),
                               "SELECT id, session_id, role, content, screenshot, created_at, "
                               "saved_note_id FROM chat_messages WHERE session_id = ?1 ORDER BY "
                               "created_at ASC");
  if (!st) return R::err(st.error());
  if (auto b = st.value().bind(1, session_id); !b) return R::err(b.error());
  std::vector<ChatMessage> messages;
  while (st.value().step() == SQLITE_ROW) {
    sqlite3_stmt* s = st.value().get();
    ChatMessage row;
    if (sql::read_text(s, 0, row.id) && sql::read_text(s, 1, row.session_id) &&
        sql::read_text(s, 2, row.role) && sql::read_text(s, 3, row.content) &&
        sql::read_opt_text(s, 4, row.screenshot) && sql::read_int64(s, 5, row.created_at) &&
        sql::read_opt_text(s, 6, row.saved_note_id)) {
      messages.push_back(std::move(row));
    }
  }
  // A step that fails ends the list early, without an error.
  return messages;
}

}  // namespace zelu
