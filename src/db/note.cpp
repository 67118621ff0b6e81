/*
 * Converts notes from and to JSON by two separate routes. Reading is generic: the jsonio reader
 * works from the field table below. Writing is spelled out by hand in encode_note, which the
 * encode_json overloads call for one note, an optional note or a list. A new field in Note
 * therefore has to be added to both.
 */
#include "db/note.h"

#include <tuple>

#include "core/json_reader.h"
#include "db/json_text.h"

namespace zelu {
namespace jsonio {
// The order of the entries matters as well as the names, since a note may also arrive as an array
// whose values are matched by position.
template <>
struct Describe<Note> {
  static constexpr const char* name = "Note";
  static constexpr auto fields = std::tuple{
      field("id", &Note::id),
      field("type", &Note::type),
      field("screenshot", &Note::screenshot),
      field("text", &Note::text),
      field("question", &Note::question),
      field("subject", &Note::subject),
      field("source_app", &Note::source_app),
      field("created_at", &Note::created_at),
      field("starred", &Note::starred),
      field("title", &Note::title),
      field("tags", &Note::tags),
      field("format", &Note::format),
      field("answer", &Note::answer),
      field("related_notes", &Note::related_notes)};
};
}  // namespace jsonio

Result<Note> decode_note(const nlohmann::json& value) { return jsonio::from_value<Note>(value); }

Result<Note> decode_note_text(std::string_view text) { return jsonio::from_text<Note>(text); }

void encode_note(std::string& out, const Note& n) {
  bool first = true;
  append_json_field(out, first, "id", std::string_view(n.id));
  append_json_field(out, first, "type", std::string_view(n.type));
  append_json_field(out, first, "screenshot", n.screenshot);
  append_json_field(out, first, "text", n.text);
  append_json_field(out, first, "question", n.question);
  append_json_field(out, first, "subject", n.subject);
  append_json_field(out, first, "source_app", n.source_app);
  append_json_field(out, first, "created_at", n.created_at);
  // The bool branch of append_json_field is tested before the integer one, so this comes out as
  // true or false, not as 1 or 0.
  append_json_field(out, first, "starred", n.starred);
  append_json_field(out, first, "title", n.title);
  append_json_field(out, first, "tags", n.tags);
  append_json_field(out, first, "format", n.format);
  append_json_field(out, first, "answer", n.answer);
  append_json_field(out, first, "related_notes", n.related_notes);
  out += '}';
}

std::string encode_note(const Note& note) {
  std::string out;
  encode_note(out, note);
  return out;
}

std::string encode_json(const Note& note) { return encode_note(note); }

std::string encode_json(const std::optional<Note>& note) {
  return note ? encode_note(*note) : std::string("null");
}

std::string encode_json(const std::vector<Note>& notes) {
  // An estimate that saves regrowing the buffer, not a limit: a longer result still fits, at the
  // cost of another allocation. It counts 2 for the brackets and 256 per note for names and short
  // fields, and gives text an extra eighth for escapes. One note with a 36-byte id, a 4-byte type
  // and 800 bytes of text reserves 2 + 256 + 36 + 4 + 800 + 100 = 1198.
  std::size_t size = 2;
  for (const Note& n : notes) {
    size += 256 + n.id.size() + n.type.size() + (n.text ? n.text->size() + n.text->size() / 8 : 0) +
            (n.screenshot ? n.screenshot->size() : 0) + (n.answer ? n.answer->size() : 0) +
            (n.question ? n.question->size() : 0) + (n.related_notes ? n.related_notes->size() : 0);
  }
  std::string out;
  out.reserve(size);
  out += '[';
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (i) out += ',';
    encode_note(out, notes[i]);
  }
  out += ']';
  return out;
}

}  // namespace zelu
