// Reading and writing the Note record.
#include <gtest/gtest.h>

#include "core/json_reader.h"
#include "db/note.h"

namespace zelu {
namespace {

using nlohmann::json;

// Pins how a Note is read from JSON and written back. Input goes through decode_note when it is
// already parsed, or through decode_note_text when it is raw text; both give a result that is
// tested first and then read with value() or error(). The failing cases compare error texts, and
// the accepted ones look at fields or at the text encode_note makes. The tests share no changing
// state, just this constant, whose four members are the ones a note cannot do without.
const char* kMinimal = R"({"id":"a","type":"text","created_at":1,"starred":false})";

// A row holds an input and the text decode_note must give for it. Where several members are
// missing, the first in field order is reported: an empty object lacks four and names `id`. The
// array form needs exactly 14 elements, so 13 and 15 both fail, with different texts.
TEST(DecodeNote, ErrorTexts) {
  struct Case {
    const char* input;
    const char* error;
  } cases[] = {
      {R"(5)", "invalid type: integer `5`, expected struct Note"},
      {R"("note")", "invalid type: string \"note\", expected struct Note"},
      {R"(null)", "invalid type: null, expected struct Note"},
      {R"(true)", "invalid type: boolean `true`, expected struct Note"},
      {R"(1.5)", "invalid type: floating point `1.5`, expected struct Note"},
      {R"({"type":"text","created_at":1,"starred":false})", "missing field `id`"},
      {R"({"ID":"a","type":"text","created_at":1,"starred":false})", "missing field `id`"},
      {R"({"id":"a","created_at":1,"starred":false})", "missing field `type`"},
      {R"({"id":"a","type":"text","starred":false})", "missing field `created_at`"},
      {R"({"id":"a","type":"text","created_at":1})", "missing field `starred`"},
      {R"({})", "missing field `id`"},
      {R"({"id":5,"type":"text","created_at":1,"starred":false})",
       "invalid type: integer `5`, expected a string"},
      {R"({"id":null,"type":"text","created_at":1,"starred":false})",
       "invalid type: null, expected a string"},
      {R"({"id":"a","type":["x"],"created_at":1,"starred":false})",
       "invalid type: sequence, expected a string"},
      {R"({"id":"a","type":"t","title":{},"created_at":1,"starred":false})",
       "invalid type: map, expected a string"},
      {R"({"id":"a","type":"t","tags":false,"created_at":1,"starred":false})",
       "invalid type: boolean `false`, expected a string"},
      {R"({"id":"a","type":"t","created_at":1.5,"starred":false})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"id":"a","type":"t","created_at":1e3,"starred":false})",
       "invalid type: floating point `1000.0`, expected i64"},
      {R"({"id":"a","type":"t","created_at":"12","starred":false})",
       "invalid type: string \"12\", expected i64"},
      {R"({"id":"a","type":"t","created_at":null,"starred":false})",
       "invalid type: null, expected i64"},
      {R"({"id":"a","type":"t","created_at":9223372036854775808,"starred":false})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"id":"a","type":"t","created_at":18446744073709551616,"starred":false})",
       "invalid type: floating point `1.8446744073709552e19`, expected i64"},
      {R"({"id":"a","type":"t","created_at":-9223372036854775809,"starred":false})",
       "invalid type: floating point `-9.223372036854776e18`, expected i64"},
      {R"({"id":"a","type":"t","created_at":1,"starred":1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"id":"a","type":"t","created_at":1,"starred":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"id":"a","type":"t","created_at":1,"starred":null})",
       "invalid type: null, expected a boolean"},
      {R"(["a","t",null,null,null,null,null,1,false,null,null,null,null])",
       "invalid length 13, expected struct Note with 14 elements"},
      {R"([])", "invalid length 0, expected struct Note with 14 elements"},
      {R"(["a","t",null,null,null,null,null,1,false,null,null,null,null,null,null])",
       "invalid length 15, expected fewer elements in array"},
      {R"(["a","t",null,null,null,null,null,1,0,null,null,null,null,null])",
       "invalid type: integer `0`, expected a boolean"},
      {R"({"id":"a\n\"b","type":3,"created_at":1,"starred":false})",
       "invalid type: integer `3`, expected a string"},
      {R"({"id":"a","type":"t","created_at":"x\ty\"\\","starred":false})",
       "invalid type: string \"x\\ty\\\"\\\\\", expected i64"},
  };
  for (const Case& c : cases) {
    // The parser picks the number type before decoding starts. 9223372036854775808 is INT64_MAX +
    // 1 and still fits an unsigned integer, so it is an invalid value; 18446744073709551616 is
    // 2^64, fits no integer type and arrives as a floating point number, so it is an invalid type.
    auto note = decode_note(json::parse(c.input));
    ASSERT_FALSE(note) << c.input;
    EXPECT_EQ(note.error(), c.error) << c.input;
    // Read from the text itself, the same fault gives the same text plus
    // its position.
    auto from_text = decode_note_text(c.input);
    ASSERT_FALSE(from_text) << c.input;
    // The column is left open, but the line is fixed at 1: inputs are raw strings, so the \n in
    // one of them is a backslash and a letter, not a line break.
    EXPECT_TRUE(from_text.error().starts_with(std::string(c.error) + " at line 1 column "))
        << c.input << ": " << from_text.error();
  }
}

// Four of the 14 fields are given, so ten must be written as null rather than left out.
TEST(DecodeNote, MinimalObjectHasTenAbsentFieldsWrittenAsNull) {
  auto note = decode_note(json::parse(kMinimal));
  ASSERT_TRUE(note) << note.error();
  // Comparing the whole string also fixes the member order and the lack of spaces.
  EXPECT_EQ(encode_note(note.value()),
            R"({"id":"a","type":"text","screenshot":null,"text":null,"question":null,)"
            R"("subject":null,"source_app":null,"created_at":1,"starred":false,"title":null,)"
            R"("tags":null,"format":null,"answer":null,"related_notes":null})");
}

// Unknown members are skipped whatever they hold, and names are case-sensitive, so the trailing
// "ID" does not replace the empty "id". The tags and related_notes strings are kept as they come,
// even when their content is not valid JSON.
TEST(DecodeNote, AcceptedValues) {
  auto note = decode_note(json::parse(
      R"({"zzz":{"deep":[1,2]},"id":"","type":"ai_answer","created_at":-1,"starred":true,)"
      R"("title":"","tags":"[not json","related_notes":"{","text":"<p>\u00e9</p>","ID":"x"})"));
  ASSERT_TRUE(note) << note.error();
  EXPECT_EQ(note.value().id, "");
  EXPECT_EQ(note.value().created_at, -1);
  EXPECT_TRUE(note.value().starred);
  // An empty title is a value and must not turn into an absent one.
  EXPECT_EQ(note.value().title, std::optional<std::string>(""));
  EXPECT_EQ(note.value().tags, "[not json");
  EXPECT_EQ(note.value().related_notes, "{");
  EXPECT_EQ(note.value().text, "<p>\xC3\xA9</p>");

  // Both ends of the 64-bit range are accepted; one step beyond either end is an error in the
  // table of ErrorTexts.
  auto limits = decode_note(json::parse(
      R"({"id":"a","type":"t","created_at":9223372036854775807,"starred":false})"));
  ASSERT_TRUE(limits);
  EXPECT_EQ(limits.value().created_at, INT64_MAX);
  auto low = decode_note(json::parse(
      R"({"id":"a","type":"t","created_at":-9223372036854775808,"starred":false})"));
  ASSERT_TRUE(low);
  EXPECT_EQ(low.value().created_at, INT64_MIN);
}

// Without names, position alone decides the field: the eighth element, 42, is created_at and the
// ninth, true, is starred.
TEST(DecodeNote, ArrayFormInFieldOrder) {
  auto note = decode_note(json::parse(
      R"(["i","t","s","x","q","sub","app",42,true,"ti","[]","html","ans","[]"])"));
  ASSERT_TRUE(note) << note.error();
  EXPECT_EQ(encode_note(note.value()),
            R"({"id":"i","type":"t","screenshot":"s","text":"x","question":"q","subject":"sub",)"
            R"("source_app":"app","created_at":42,"starred":true,"title":"ti","tags":"[]",)"
            R"("format":"html","answer":"ans","related_notes":"[]"})");
}

// This needs the text decoder: a parsed json object holds one value per key, so the second title
// would be gone before decode_note saw it.
TEST(DecodeNote, RepeatedMemberInTextFails) {
  auto note = decode_note_text(
      R"({"id":"a","type":"t","created_at":1,"starred":false,"title":"x","title":"y"})");
  ASSERT_FALSE(note);
  EXPECT_TRUE(note.error().starts_with("duplicate field `title`")) << note.error();
}

TEST(EncodeNote, RoundTripsEscapesThroughAJsonParser) {
  Note n{.id = "q\"\\/\b\f\n\r\t\x01\x1f\x7f", .type = "\xF0\x9F\x98\x80 emoji",
         .created_at = INT64_MIN, .starred = true, .title = std::string()};
  std::string text = encode_note(n);
  // The fragment ends before 0x7F, whose written form is not fixed here; the round trip below
  // still proves that it survives.
  EXPECT_NE(text.find(R"("id":"q\"\\/\b\f\n\r\t\u0001\u001f)"), std::string::npos) << text;
  // The direct writer agrees with the generic record writer.
  EXPECT_EQ(text, jsonio::dump_compact(nlohmann::ordered_json::parse(text)));
  auto back = decode_note(json::parse(text));
  ASSERT_TRUE(back) << back.error();
  // Whole-record equality also covers the lowest created_at, the four-byte emoji and the empty
  // title.
  EXPECT_EQ(back.value(), n);
}

}  // namespace
}  // namespace zelu
