#pragma once

// Chat sessions and messages. Commands (each function is the command of the
// same name): create_chat_session, add_chat_message, update_chat_message,
// update_session_title, mark_note_preview_saved, delete_chat_session,
// get_chat_sessions, get_chat_messages. Writing commands emit "reload-chats"
// (payload null) and, where messages change, "reload-chat-messages" (payload
// the session id as a JSON string) after all their statements succeed, while
// holding the database lock. Answers are serialised with encode_json.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/event_sink.h"
#include "core/result.h"
#include "db/notebook_db.h"

namespace zelu {

inline constexpr const char kReloadChats[] = "reload-chats";
inline constexpr const char kReloadChatMessages[] = "reload-chat-messages";

struct ChatSession {
  std::string id{};
  std::optional<std::string> title{};
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  friend bool operator==(const ChatSession&, const ChatSession&) = default;
};

struct ChatMessage {
  std::string id{};
  std::string session_id{};
  std::string role{};
  std::string content{};
  std::optional<std::string> screenshot{};
  std::int64_t created_at = 0;
  std::optional<std::string> saved_note_id{};
  friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

Result<ChatSession> create_chat_session(NotebookDb& db, EventSink& events,
                                        const std::optional<std::string>& title);
Result<ChatMessage> add_chat_message(NotebookDb& db, EventSink& events,
                                     const std::string& session_id, const std::string& role,
                                     const std::string& content,
                                     const std::optional<std::string>& screenshot,
                                     const std::optional<std::string>& saved_note_id);
Status update_chat_message(NotebookDb& db, EventSink& events, const std::string& message_id,
                           const std::string& content);
Status update_session_title(NotebookDb& db, EventSink& events, const std::string& session_id,
                            const std::string& title);
// With message_id, that preview is marked (when it is an unsaved preview of
// the session; otherwise nothing changes). Without it, the newest unsaved
// preview of the session is.
Status mark_note_preview_saved(NotebookDb& db, EventSink& events, const std::string& session_id,
                               const std::string& saved_note_id,
                               const std::optional<std::string>& message_id = std::nullopt);
Status delete_chat_session(NotebookDb& db, EventSink& events, const std::string& session_id);
Result<std::vector<ChatSession>> get_chat_sessions(NotebookDb& db);
Result<std::vector<ChatMessage>> get_chat_messages(NotebookDb& db, const std::string& session_id);

// Compact JSON objects with every field in declared order, absent ones null.
std::string encode_json(const ChatSession& session);
std::string encode_json(const std::vector<ChatSession>& sessions);
std::string encode_json(const ChatMessage& message);
std::string encode_json(const std::vector<ChatMessage>& messages);

// The same texts under the command bridge's name for answer serialisation.
inline std::string to_answer_json(const ChatSession& s) { return encode_json(s); }
inline std::string to_answer_json(const std::vector<ChatSession>& s) { return encode_json(s); }
inline std::string to_answer_json(const ChatMessage& m) { return encode_json(m); }
inline std::string to_answer_json(const std::vector<ChatMessage>& m) { return encode_json(m); }

}  // namespace zelu
