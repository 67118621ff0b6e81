#pragma once

// The Note record as it crosses the command bridge: decode_note reads the
// `note` argument of save_note, encode_note writes the notes that get_note and
// get_notes answer.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace zelu {

struct Note {
  std::string id{};
  std::string type{};
  std::optional<std::string> screenshot{};
  std::optional<std::string> text{};
  std::optional<std::string> question{};
  std::optional<std::string> subject{};
  std::optional<std::string> source_app{};
  std::int64_t created_at = 0;
  bool starred = false;
  std::optional<std::string> title{};
  std::optional<std::string> tags{};
  std::optional<std::string> format{};
  std::optional<std::string> answer{};
  std::optional<std::string> related_notes{};

  friend bool operator==(const Note&, const Note&) = default;
};

// Reads a Note from a parsed JSON object (members matched by exact name,
// others skipped) or from an array of its fourteen fields in order. Fails with
// the strict reader's error text ("missing field `id`", "invalid type: integer
// `5`, expected a string", ...).
Result<Note> decode_note(const nlohmann::json& value);
// The same from JSON text; there a member named twice fails too
// ("duplicate field `id`"), and errors carry their position.
Result<Note> decode_note_text(std::string_view text);

// One compact JSON object with all fourteen members in field order; an absent
// optional field is null.
void encode_note(std::string& out, const Note& note);
std::string encode_note(const Note& note);

std::string encode_json(const Note& note);
std::string encode_json(const std::optional<Note>& note);  // the note or null
std::string encode_json(const std::vector<Note>& notes);

// The same texts under the command bridge's name for answer serialisation.
inline std::string to_answer_json(const Note& note) { return encode_note(note); }
inline std::string to_answer_json(const std::vector<Note>& notes) { return encode_json(notes); }

}  // namespace zelu
