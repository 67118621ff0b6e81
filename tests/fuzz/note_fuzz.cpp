// Note decoding (db/note): a note read from text reads the same from its
// parsed value, is written as JSON that reads back to the same note, and
// comes back unchanged from the notes database (whole, and as the list
// shows it).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/event_sink.h"
#include "core/text.h"
#include "db/note.h"
#include "db/notebook_db.h"
#include "db/notes.h"
#include "fuzz_support.h"

namespace {

using namespace zelu;

struct NoEvents final : EventSink {
  void emit(std::string_view, std::string) override {}
};

NotebookDb& database() {
  static std::unique_ptr<NotebookDb> db = [] {
    auto opened = NotebookDb::open(":memory:");
    if (!opened) fuzz::fail("cannot open an in-memory notes database: " + opened.error());
    return std::move(opened).value();
  }();
  return *db;
}

void check_store(const Note& note) {
  // The store fills in an empty id and a zero time itself.
  if (note.id.empty() || note.created_at == 0) return;
  NoEvents events;
  NotebookDb& db = database();
  auto saved = save_note(db, events, note);
  if (!saved) return;  // a refused note is an answer too
  fuzz::check(saved.value() == note.id, "save_note answered another id");

  auto one = get_note(db, note.id);
  fuzz::check(one.ok() && one.value().has_value(), "a saved note cannot be read");
  fuzz::check(*one.value() == note, "a note changed in the database");
  auto all = get_notes(db);
  fuzz::check(all.ok() && all.value().size() == 1, "the notes list does not hold the one note");
  // The list shows no image and no answer, and the body cut to its first
  // 500 characters, a NUL among them kept as get_note keeps it.
  Note listed = note;
  listed.screenshot.reset();
  listed.answer.reset();
  if (listed.text) listed.text = std::string(utf8_prefix(*listed.text, 500));
  fuzz::check(all.value()[0] == listed, "the notes list answers another note");

  fuzz::check(delete_note(db, events, note.id).ok(), "a saved note cannot be deleted");
  auto none = get_notes(db);
  fuzz::check(none.ok() && none.value().empty(), "a deleted note is still listed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto note = decode_note_text(text);
  if (!note) return 0;

  auto parsed = nlohmann::json::parse(text, nullptr, false);
  fuzz::check(!parsed.is_discarded(), "a note read from text the parser refuses");
  auto from_value = decode_note(parsed);
  fuzz::check(from_value.ok() && from_value.value() == note.value(), "text and value decoding differ");

  const std::string written = encode_note(note.value());
  fuzz::check(fuzz::is_json(written), "an encoded note is not JSON");
  auto again = decode_note_text(written);
  fuzz::check(again.ok() && again.value() == note.value(), "a note changes in the round trip");

  check_store(note.value());
  return 0;
}
