/*
 * Exercises the JSON reader in zelu::jsonio through records defined here, checking which inputs
 * read, what they yield and the exact error text. Plain structs are paired with Describe
 * specialisations that list their fields, and calls such as from_text and from_value build the
 * structs from those lists. from_text works on raw text and adds a line and column to its errors,
 * while from_value works on an already parsed json value and has no position to give. Most cases
 * sit in tables that a loop runs through. The tests share only the record types and one sample
 * note, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_reader.h"

namespace zelu {
namespace {

using nlohmann::json;

// Four members are not optional: id, type, created_at and starred. Their keys must be present when
// an object is read, and the initialisers do not change that: an object without created_at fails
// with a missing field error instead of yielding 0.
struct TNote {
  std::string id;
  std::string type;
  // For an optional member an absent key and a null both leave it empty. An empty string is a
  // value of its own and stays distinct from both.
  std::optional<std::string> screenshot, text, question, subject, source_app;
  std::int64_t created_at = 0;
  bool starred = false;
  std::optional<std::string> title, tags, format, answer, related_notes;
};

// The type is required, so a block holding only text makes the whole reply fail, while a block
// without text reads.
struct Block {
  std::string type;
  std::optional<std::string> text;
};
struct Err {
  std::string message;
};
// With both members optional, an empty object is a valid reply, and so is one with null for both.
// Callers therefore have to look at the members to learn what arrived.
struct Reply {
  std::optional<std::vector<Block>> content;
  std::optional<Err> error;
};

// An empty object reads as a part without text, but an empty array does not, because the array
// form needs an element for the field even when that field is optional.
struct Part {
  std::optional<std::string> text;
};
struct Content {
  std::vector<Part> parts;
};
struct Candidate {
  Content content;
};
// Nests four levels down to a part's text, so the tests can check that a fault deep inside is
// reported with the name of the inner record and the position where it was met.
struct GReply {
  std::optional<std::vector<Candidate>> candidates;
  std::optional<Err> error;
};

// One member per scalar kind the tests check for range and type, plus a list and two free-form
// json members that differ only in whether the key may be left out.
struct Kinds {
  std::int32_t i32 = 0;
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  double f64 = 0;
  std::vector<std::string> names;
  // Takes any JSON value, null included, yet the key itself is required: leaving it out gives a
  // missing field error.
  json any;
  // The key may be absent, and a null is read as an empty optional rather than as a json value
  // holding null.
  std::optional<json> maybe;
};

}  // namespace
}  // namespace zelu

namespace zelu::jsonio {
// The specialisations sit in zelu::jsonio, the namespace of the template, which is why the unnamed
// namespace is closed first and reopened for the tests. They must come before the first use that
// would instantiate Describe for the same type.
template <> struct Describe<TNote> {
  // This text, not the C++ type name, appears in errors such as "expected struct Note". Changing
  // it breaks the expected strings below.
  static constexpr const char* name = "Note";
  // The order of this tuple is behaviour, not layout. It fixes the order in which to_text writes,
  // the position of each field in the array form (created_at is the eighth element) and which
  // missing field is named first: an empty object reports id.
  static constexpr auto fields = std::tuple{
      field("id", &TNote::id), field("type", &TNote::type), field("screenshot", &TNote::screenshot),
      field("text", &TNote::text), field("question", &TNote::question), field("subject", &TNote::subject),
      field("source_app", &TNote::source_app), field("created_at", &TNote::created_at),
      field("starred", &TNote::starred), field("title", &TNote::title), field("tags", &TNote::tags),
      field("format", &TNote::format), field("answer", &TNote::answer),
      field("related_notes", &TNote::related_notes)};
};
template <> struct Describe<Block> {
  static constexpr const char* name = "ClaudeContentBlock";
  static constexpr auto fields = std::tuple{field("type", &Block::type), field("text", &Block::text)};
};
template <> struct Describe<Err> {
  static constexpr const char* name = "ClaudeError";
  static constexpr auto fields = std::tuple{field("message", &Err::message)};
};
template <> struct Describe<Reply> {
  static constexpr const char* name = "ClaudeResponse";
  static constexpr auto fields = std::tuple{field("content", &Reply::content), field("error", &Reply::error)};
};
template <> struct Describe<Part> {
  static constexpr const char* name = "GeminiPartResponse";
  static constexpr auto fields = std::tuple{field("text", &Part::text)};
};
template <> struct Describe<Content> {
  static constexpr const char* name = "GeminiCandidateContent";
  static constexpr auto fields = std::tuple{field("parts", &Content::parts)};
};
template <> struct Describe<Candidate> {
  static constexpr const char* name = "GeminiCandidate";
  static constexpr auto fields = std::tuple{field("content", &Candidate::content)};
};
// Since the reader is driven by member types, the vector of candidates needs no description of its
// own; only the record types inside it do.
template <> struct Describe<GReply> {
  static constexpr const char* name = "GeminiResponse";
  static constexpr auto fields =
      std::tuple{field("candidates", &GReply::candidates), field("error", &GReply::error)};
};
template <> struct Describe<Kinds> {
  static constexpr const char* name = "Kinds";
  static constexpr auto fields =
      std::tuple{field("i32", &Kinds::i32), field("u32", &Kinds::u32), field("u64", &Kinds::u64),
                 field("f64", &Kinds::f64), field("names", &Kinds::names), field("any", &Kinds::any),
                 field("maybe", &Kinds::maybe)};
};
}  // namespace zelu::jsonio

namespace zelu {
namespace {

// Holds just the required fields, so it shows how the optional ones come out when absent. It is
// also spliced into a list as a good element in a later test.
const char* kMinimalNote = R"({"id":"a","type":"t","created_at":0,"starred":false})";

// The same fault read from text (with a position) and from a parsed value.
TEST(JsonReader, NoteFaultsGiveTheReaderTextsOnBothPaths) {
  // The error is stored without its position, because that is exactly what the value path returns;
  // the text path must return the same words plus the position. Columns count from 1 and name the
  // last byte taken. For {"id":"a"} the missing type is noticed only at the closing brace, the
  // tenth byte, while a wrong value is reported at its own last byte, as with the 5 at column 7 in
  // {"id":5}.
  struct Case {
    const char* input;
    const char* error;
    int column;  // where reading the text stops
  } cases[] = {
      {"5", "invalid type: integer `5`, expected struct Note", 1},
      {R"("x")", "invalid type: string \"x\", expected struct Note", 3},
      {"null", "invalid type: null, expected struct Note", 4},
      {"{}", "missing field `id`", 2},
      {R"({"id":"a"})", "missing field `type`", 10},
      {R"({"starred":true,"type":"t","id":"a"})", "missing field `created_at`", 36},
      {R"({"ID":"a","type":"t","created_at":1,"starred":true})", "missing field `id`", 51},
      {R"({"id":5})", "invalid type: integer `5`, expected a string", 7},
      {R"({"id":null})", "invalid type: null, expected a string", 10},
      {R"({"id":"a","type":"t","created_at":1.5,"starred":true})",
       "invalid type: floating point `1.5`, expected i64", 37},
      {R"({"id":"a","type":"t","created_at":1e3,"starred":true})",
       "invalid type: floating point `1000.0`, expected i64", 37},
      {R"({"id":"a","type":"t","created_at":9223372036854775808,"starred":true})",
       "invalid value: integer `9223372036854775808`, expected i64", 53},
      {R"({"id":"a","type":"t","created_at":18446744073709551616,"starred":true})",
       "invalid type: floating point `1.8446744073709552e19`, expected i64", 54},
      {R"({"id":"a","type":"t","created_at":"5","starred":true})",
       "invalid type: string \"5\", expected i64", 37},
      {R"({"id":"a","type":"t","created_at":null,"starred":true})", "invalid type: null, expected i64", 38},
      {R"({"id":"a","type":"t","created_at":1,"starred":1})", "invalid type: integer `1`, expected a boolean", 47},
      {R"({"id":"a","type":"t","created_at":1,"starred":null})", "invalid type: null, expected a boolean", 50},
      {R"({"id":"a","type":"t","created_at":1,"starred":true,"title":{"x":1}})",
       "invalid type: map, expected a string", 60},
      {R"({"id":"a","type":"t","created_at":1,"starred":true,"tags":["x"]})",
       "invalid type: sequence, expected a string", 59},
      {R"(["a","t",null])", "invalid length 3, expected struct Note with 14 elements", 14},
      {R"(["a","t",null,null,null,null,null,1,true,null,null,null,null,null,null])",
       "invalid length 15, expected fewer elements in array", 71},
  };
  // The integer cases sit on the edges of the number types. 9223372036854775808 is one more than
  // an i64 holds but still fits an unsigned 64-bit integer, so it is an invalid value;
  // 18446744073709551616 fits neither and turns into a floating point number, so it is an invalid
  // type.
  for (const auto& c : cases) {
    // Names the input in any failure below, since the assertions themselves would not tell which
    // row was running.
    SCOPED_TRACE(c.input);
    auto from_text = jsonio::from_text<TNote>(c.input);
    // An ASSERT leaves the whole test function, so rows after a failing one are not run. It stands
    // before the error is compared, because there is an error to compare only when reading failed.
    ASSERT_FALSE(from_text.ok());
    EXPECT_EQ(from_text.error(), std::string(c.error) + " at line 1 column " + std::to_string(c.column));
    auto from_value = jsonio::from_value<TNote>(json::parse(c.input));
    ASSERT_FALSE(from_value.ok());
    EXPECT_EQ(from_value.error(), c.error);
  }
}

TEST(JsonReader, NoteReadsBothFormsAndWritesEveryFieldInOrder) {
  auto minimal = jsonio::from_text<TNote>(kMinimalNote);
  ASSERT_TRUE(minimal.ok()) << minimal.error();
  EXPECT_FALSE(minimal.value().title.has_value());
  // Absent fields are written as null, so the output has all fourteen keys in the described order
  // although the input had four.
  EXPECT_EQ(jsonio::to_text(minimal.value()),
            R"({"id":"a","type":"t","screenshot":null,"text":null,"question":null,"subject":null,)"
            R"("source_app":null,"created_at":0,"starred":false,"title":null,"tags":null,"format":null,)"
            R"("answer":null,"related_notes":null})");

  // Puts several rules into one input: an unknown key with a nested value is skipped, keys may
  // come in any order, and tags stays a plain string even though its content looks like broken
  // JSON. The escapes in answer are decoded, giving the two UTF-8 bytes C3 A9 and a line feed.
  const char* full =
      R"({"other":{"deep":[1,{"x":null}]},"title":"","created_at":-5,"starred":true,"id":"i","type":"text",)"
      R"("tags":"[not json","related_notes":null,"answer":"\u00e9\n"})";
  // Both results are built before the loop starts, so the same checks cover the text path and the
  // value path.
  for (auto r : {jsonio::from_text<TNote>(full), jsonio::from_value<TNote>(json::parse(full))}) {
    ASSERT_TRUE(r.ok()) << r.error();
    const TNote& n = r.value();
    EXPECT_EQ(n.created_at, -5);
    EXPECT_TRUE(n.starred);
    ASSERT_TRUE(n.title.has_value());
    EXPECT_EQ(*n.title, "");
    EXPECT_EQ(n.tags, "[not json");
    EXPECT_FALSE(n.related_notes.has_value());
    EXPECT_EQ(n.answer, "\xC3\xA9\n");
  }

  auto escaped = jsonio::from_text<TNote>(R"({"\u0069d":"a","type":"t","created_at":0,"starred":false})");
  ASSERT_TRUE(escaped.ok()) << escaped.error();
  EXPECT_EQ(escaped.value().id, "a");

  // In the array form the position alone selects the field. The fourth element is text, the eighth
  // created_at and the tenth title, and fields without a value still need a null to hold their
  // place.
  const char* array_form = R"(["i","t",null,"body",null,null,null,7,false,"T",null,null,null,null])";
  auto arr = jsonio::from_text<TNote>(array_form);
  ASSERT_TRUE(arr.ok()) << arr.error();
  EXPECT_EQ(arr.value().text, "body");
  EXPECT_EQ(arr.value().created_at, 7);
  EXPECT_EQ(arr.value().title, "T");
}

TEST(JsonReader, RepeatedFieldFailsOnlyWhenTheTextShowsIt) {
  // The first text is null and still counts as an occurrence. The fault is raised at the closing
  // quote of the second key, column 39, before its value is read.
  const char* twice = R"({"id":"a","text":null,"type":"t","text":"b","created_at":0,"starred":false})";
  auto r = jsonio::from_text<TNote>(twice);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "duplicate field `text` at line 1 column 39");
  // A parsed value has kept the last of the repeated members.
  auto v = jsonio::from_value<TNote>(json::parse(twice));
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(v.value().text, "b");
  // Names that are no field may repeat freely, at any depth.
  EXPECT_TRUE(jsonio::from_text<Reply>(R"({"id":1,"id":2,"content":[{"type":"x","k":1,"k":[]}]})").ok());
}

TEST(JsonReader, ClaudeRepliesFollowTheReadingRules) {
  // Only success or failure is compared here. The array rows show that records may be arrays at
  // each level: in [[["text","t"]],["m"]] the first element is a content list with one block and
  // the second is the error record. [null] fails although {} reads, as arrays must have the full
  // length. Keys that are skipped still need well-formed values, so [1,} and tru are refused.
  struct Case {
    const char* body;
    bool ok;
  } cases[] = {
      {R"({"id":"msg","content":[{"type":"text","text":"Hi"}],"usage":{"in":1}})", true},
      {R"({"type":"error","error":{"type":"overloaded","message":"busy"}})", true},
      {"{}", true},
      {R"({"content":null,"error":null})", true},
      {R"({"content":[]})", true},
      {"[null,null]", true},
      {R"([[["text","t"]],["m"]])", true},
      {" {} \r\n\t", true},
      {R"({"content":[{"text":"no type"}]})", false},
      {R"({"content":[{"type":null}]})", false},
      {R"({"content":[{"type":3}]})", false},
      {R"({"error":{}})", false},
      {R"({"error":{"message":null}})", false},
      {R"({"error":"x"})", false},
      {R"({"content":null,"content":[]})", false},
      {"[null]", false},
      {"[null,null,null]", false},
      {R"({"content":[null]})", false},
      {R"({"content":["x"]})", false},
      {R"({"content":{}})", false},
      {"{}{}", false},
      {"{},", false},
      {"{} x", false},
      {"", false},
      {"<html></html>", false},
      {R"({"skipped":[1,}})", false},
      {R"({"skipped":tru})", false},
      {"\xEF\xBB\xBF{}", false},
  };
  for (const auto& c : cases) {
    auto r = jsonio::from_text<Reply>(c.body);
    // A mismatch can go either way, so the message asks for the error only when reading failed.
    EXPECT_EQ(r.ok(), c.ok) << c.body << " -> " << (r.ok() ? std::string("ok") : r.error());
  }
  auto err = jsonio::from_text<Reply>(R"({"type":"error","error":{"type":"x","message":"busy"}})");
  ASSERT_TRUE(err.ok());
  EXPECT_FALSE(err.value().content.has_value());
  EXPECT_EQ(err.value().error->message, "busy");
  auto arr = jsonio::from_text<Reply>(R"([[["text","t"]],null])");
  ASSERT_TRUE(arr.ok());
  EXPECT_EQ((*arr.value().content)[0].text, "t");
}

TEST(JsonReader, GeminiRepliesFollowTheReadingRules) {
  struct Case {
    const char* body;
    const char* error;  // empty: reads
  } cases[] = {
      {R"({"candidates":[{"content":{"parts":[{"text":""}],"role":"model"}}]})", ""},
      {R"({"candidates":[{"content":{"parts":[{}]}}]})", ""},
      {R"({"candidates":[],"error":null})", ""},
      {R"({"candidates":[{"content":{"parts":[["x"]]}}]})", ""},
      {R"({"candidates":[{"finishReason":"SAFETY"}]})", "missing field `content` at line 1 column 40"},
      {R"({"candidates":[{"content":{}}]})", "missing field `parts` at line 1 column 28"},
      {R"({"candidates":[{"content":null}]})",
       "invalid type: null, expected struct GeminiCandidateContent at line 1 column 30"},
      {R"({"candidates":[{"content":{"parts":[[]]}}]})",
       "invalid length 0, expected struct GeminiPartResponse with 1 element at line 1 column 38"},
      {R"({"candidates":[{"content":{"parts":[{"text":"a","text":"b"}]}}]})",
       "duplicate field `text` at line 1 column 54"},
      {R"({"candidates":"x"})", "invalid type: string \"x\", expected a sequence at line 1 column 17"},
      {R"({"candidates":["x"]})", "invalid type: string \"x\", expected struct GeminiCandidate at line 1 column 18"},
      {R"({"error":{"code":1}})", "missing field `message` at line 1 column 19"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}\n{}", "trailing characters at line 2 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"candidates":[)", "EOF while parsing a list at line 1 column 15"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {R"({"a":"x)", "EOF while parsing a string at line 1 column 7"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 10"},
      {R"({"a":[1 2]})", "expected `,` or `]` at line 1 column 9"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"({"a":[1,]})", "trailing comma at line 1 column 9"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"({"a":nul})", "expected ident at line 1 column 9"},
      {R"({"a":"\q"})", "invalid escape at line 1 column 8"},
      {R"({"a":1e400})", "number out of range at line 1 column 10"},
  };
  for (const auto& c : cases) {
    auto r = jsonio::from_text<GReply>(c.body);
    // An empty expected text marks a row that must read, so the first character decides the
    // branch.
    if (!*c.error) {
      EXPECT_TRUE(r.ok()) << c.body << " -> " << r.error();
    } else {
      ASSERT_FALSE(r.ok()) << c.body;
      EXPECT_EQ(r.error(), c.error) << c.body;
    }
  }
}

TEST(JsonReader, ScalarKindsCheckRangeAndKind) {
  // A valid record into which each row puts one value, so a failure can only come from that key.
  // maybe is left out because it is optional, while any has to be present, here as null.
  auto base = json::parse(R"({"i32":0,"u32":0,"u64":0,"f64":0,"names":[],"any":null})");
  // Integer targets check both kind and range: 4294967296 is an integer too large for u32, hence
  // an invalid value, while 300.0 is an invalid type even though it is a whole number. The reverse
  // is allowed, so f64 accepts the integer 3.
  struct Case {
    const char* key;
    json value;
    const char* error;  // empty: reads
  } cases[] = {
      {"i32", -2147483648LL, ""},
      {"i32", 2147483647, ""},
      {"i32", 2147483648LL, "invalid value: integer `2147483648`, expected i32"},
      {"i32", -2147483649LL, "invalid value: integer `-2147483649`, expected i32"},
      {"u32", 4294967295LL, ""},
      {"u32", -1, "invalid value: integer `-1`, expected u32"},
      {"u32", 4294967296LL, "invalid value: integer `4294967296`, expected u32"},
      {"u32", 300.0, "invalid type: floating point `300.0`, expected u32"},
      {"u32", 300.5, "invalid type: floating point `300.5`, expected u32"},
      {"u32", "3", "invalid type: string \"3\", expected u32"},
      {"u32", true, "invalid type: boolean `true`, expected u32"},
      {"u64", 18446744073709551615ULL, ""},
      {"f64", 3, ""},
      {"f64", -2.5, ""},
      {"f64", "x", "invalid type: string \"x\", expected f64"},
      {"names", json::array({"a", ""}), ""},
      {"names", json::array({"a", 1}), "invalid type: integer `1`, expected a string"},
      {"names", json::array({nullptr}), "invalid type: null, expected a string"},
      {"names", "a", "invalid type: string \"a\", expected a sequence"},
      {"names", nullptr, "invalid type: null, expected a sequence"},
      {"any", json::object({{"k", json::array({1, nullptr})}}), ""},
      {"maybe", 5, ""},
  };
  for (const auto& c : cases) {
    // Works on a copy, so a value set by one row does not carry over into the next.
    json v = base;
    v[c.key] = c.value;
    std::string text = v.dump();
    for (auto r : {jsonio::from_value<Kinds>(v), jsonio::from_text<Kinds>(text)}) {
      if (!*c.error) {
        EXPECT_TRUE(r.ok()) << text << " -> " << r.error();
      } else {
        ASSERT_FALSE(r.ok()) << text;
        // Compares only the beginning, because the text path appends a position that the value
        // path lacks. The column depends on the dumped text and is not checked here.
        EXPECT_EQ(r.error().substr(0, std::string(c.error).size()), c.error) << text;
      }
    }
  }
  auto missing_any = jsonio::from_text<Kinds>(R"({"i32":0,"u32":0,"u64":0,"f64":0,"names":[]})");
  ASSERT_FALSE(missing_any.ok());
  EXPECT_EQ(missing_any.error(), "missing field `any` at line 1 column 44");

  // The inner object repeats the key a and keeps the last value, 2. The duplicate check applies to
  // described fields, not to keys inside a free json value.
  auto kept = jsonio::from_text<Kinds>(
      R"({"i32":-1,"u32":1,"u64":2,"f64":1e2,"names":["x"],"any":{"b":[true,{"c":-0}],"a":"\"","a":2},"maybe":null})");
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_EQ(kept.value().any, json::parse(R"({"a":2,"b":[true,{"c":-0.0}]})"));
  EXPECT_FALSE(kept.value().maybe.has_value());
  EXPECT_EQ(kept.value().f64, 100.0);
}

TEST(JsonReader, ScalarsAndListsReadOnTheirOwn) {
  EXPECT_EQ(jsonio::from_value<std::string>(json("")).value(), "");
  EXPECT_EQ(jsonio::from_value<std::optional<std::string>>(json(nullptr)).value(), std::nullopt);
  EXPECT_EQ(jsonio::from_value<std::optional<std::uint32_t>>(json(300)).value(), 300u);
  EXPECT_EQ(jsonio::from_value<std::string>(json(nullptr)).error(), "invalid type: null, expected a string");
  EXPECT_EQ(jsonio::from_value<bool>(json("true")).error(), "invalid type: string \"true\", expected a boolean");
  // One bad element fails the whole list: the first note is valid, but the 3 after it decides the
  // result. The error does not say which element it was.
  auto list = jsonio::from_value<std::vector<TNote>>(json::parse(std::string("[") + kMinimalNote + ",3]"));
  EXPECT_EQ(list.error(), "invalid type: integer `3`, expected struct Note");
  // A negative zero is read as a floating point number, so it does not fit an i64, whereas -12
  // does. The column is 3 because the leading space counts.
  EXPECT_EQ(jsonio::from_text<std::int64_t>(" -0 ").error(),
            "invalid type: floating point `-0.0`, expected i64 at line 1 column 3");
  EXPECT_EQ(jsonio::from_text<std::int64_t>("-12").value(), -12);
}

TEST(JsonReader, TextPositionsCountLinesAndBytes) {
  auto r = jsonio::from_text<TNote>("{\n  \"id\": \"a\",\n  \"type\": 7\n}");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "invalid type: integer `7`, expected a string at line 3 column 11");
  // Columns count bytes, not characters. The two accented letters take four bytes, which puts the
  // end of true at column 21; counting characters would give 19.
  auto utf8 = jsonio::from_text<TNote>("{\"x\":\"\xC3\xA9\xC3\xA9\",\"id\":true}");
  ASSERT_FALSE(utf8.ok());
  EXPECT_EQ(utf8.error(), "invalid type: boolean `true`, expected a string at line 1 column 21");
}

TEST(JsonReader, DeepNestingIsRefusedNotRecursed) {
  // The value belongs to an unknown key, so this shows that skipped values count towards the
  // nesting limit too. The opening object is level 1, which leaves room for 127 arrays within 128
  // levels; the 128th bracket is refused, at column 8 + 128 = 136.
  std::string deep = R"({"skip":)" + std::string(200, '[') + std::string(200, ']') + "}";
  auto r = jsonio::from_text<Reply>(deep);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 136");
  std::string fine = R"({"skip":)" + std::string(100, '[') + std::string(100, ']') + "}";
  EXPECT_TRUE(jsonio::from_text<Reply>(fine).ok());
}

// The parser underneath takes a NUL byte for the end of the text; the reader
// must not: the text goes on after it.
TEST(JsonReader, NulByteIsACharacterNotTheEndOfTheText) {
  using namespace std::string_literals;
  // The text is a std::string built with the s suffix, which keeps the length of the literal.
  // Passed as a plain character pointer, each input would end at its first NUL and the rows would
  // test nothing.
  struct Case {
    std::string text;
    const char* error;  // nullptr: reads
  } cases[] = {
      {"{}\0x"s, "trailing characters at line 1 column 3"},
      {"{}\0"s, "trailing characters at line 1 column 3"},
      {"{} \n \0"s, "trailing characters at line 2 column 2"},
      {"[1]\0[2]"s, "trailing characters at line 1 column 4"},
      {"7\0"s, "trailing characters at line 1 column 2"},
      {"\0{}"s, "expected value at line 1 column 1"},
      {"[\0]"s, "expected value at line 1 column 2"},
      {"[1\0]"s, "expected `,` or `]` at line 1 column 3"},
      {"{\0}"s, "key must be a string at line 1 column 2"},
      {"{\"a\"\0:1}"s, "expected `:` at line 1 column 5"},
      {"{\"a\":1\0}"s, "expected `,` or `}` at line 1 column 7"},
      {"{\"a\":\"x\0\"}"s, "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
      {R"({"a":"x\u0000"})", nullptr},  // an escaped NUL is text like any other
  };
  for (const auto& c : cases) {
    // The rows cover a NUL after a complete value, before one, between tokens and inside a string,
    // since the error depends on what was expected at that point. Even a single trailing NUL, as
    // in "7\0", counts as trailing characters.
    auto r = jsonio::parse_value(c.text);
    if (!c.error) {
      // The input goes through quote_debug because it may hold raw NUL bytes.
      EXPECT_TRUE(r.ok()) << jsonio::quote_debug(c.text) << " -> " << r.error();
      continue;
    }
    ASSERT_FALSE(r.ok()) << jsonio::quote_debug(c.text) << " read as " << r.value().dump();
    EXPECT_EQ(r.error(), c.error) << jsonio::quote_debug(c.text);
  }
  // Records read from text follow the same rule.
  auto reply = jsonio::from_text<GReply>("{\"candidates\":[]}\0{\"error\":{\"message\":\"x\"}}"s);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "trailing characters at line 1 column 18");
}

TEST(JsonReader, NestingLimitCanBeRaisedForAWrapper) {
  // Exactly 128 levels, the most that the default limit takes. Wrapping it in an object makes 129,
  // so the same text that reads alone is refused unless the caller raises the limit by one.
  const std::string args = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(jsonio::parse_value(args).ok());
  const std::string wrapped = R"({"args":)" + args + "}";
  EXPECT_EQ(jsonio::parse_value(wrapped).error(), "recursion limit exceeded at line 1 column 136");
  EXPECT_TRUE(jsonio::parse_value(wrapped, jsonio::kMaxNesting + 1).ok());
  // Far deeper text is refused at the limit, without recursing into it.
  const std::string deep = R"({"args":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  // With the limit at 129 the object and 128 arrays fit, and the next bracket is refused at column
  // 8 + 129 = 137, one further than with the default limit.
  EXPECT_EQ(jsonio::parse_value(deep, jsonio::kMaxNesting + 1).error(),
            "recursion limit exceeded at line 1 column 137");
}

TEST(JsonReader, DescribesValuesTheSerdeWay) {
  struct Case {
    json value;
    const char* text;
  } cases[] = {
      {5, "integer `5`"},
      {-5, "integer `-5`"},
      {300.0, "floating point `300.0`"},
      {1.5, "floating point `1.5`"},
      {-0.0, "floating point `-0.0`"},
      {1e300, "floating point `1e300`"},
      {1e16, "floating point `1e16`"},
      {1e15, "floating point `1000000000000000.0`"},
      {0.0001, "floating point `0.0001`"},
      {1e-7, "floating point `1e-7`"},
      {123.456e20, "floating point `1.23456e22`"},
      {"a\"b\\\n\t\x01", "string \"a\\\"b\\\\\\n\\t\\u{1}\""},
      {true, "boolean `true`"},
      {nullptr, "null"},
      {json::object(), "map"},
      {json::array(), "sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonio::describe_value(c.value), c.text) << c.value.dump();
}

TEST(JsonReader, VariantsNameTheAcceptedOnes) {
  std::vector<std::string_view> providers{"claude", "gemini", "openrouter"};
  // The result is an index into the list passed in, so reordering that list changes what a stored
  // index means.
  EXPECT_EQ(jsonio::variant_from_value(json("gemini"), providers).value(), 1u);
  // Matching is case-sensitive. With three names the message says "one of", while two are joined
  // with "or", as the last check shows.
  EXPECT_EQ(jsonio::variant_from_value(json("Claude"), providers).error(),
            "unknown variant `Claude`, expected one of `claude`, `gemini`, `openrouter`");
  EXPECT_EQ(jsonio::variant_from_value(json(5), providers).error(), "invalid type: integer `5`, expected string or map");
  // A variant may also be given as an object with its name as the key, here with null as the
  // value.
  EXPECT_EQ(jsonio::variant_from_value(json::parse(R"({"openrouter":null})"), providers).value(), 2u);
  EXPECT_EQ(jsonio::unknown_variant("x", {"a", "b"}), "unknown variant `x`, expected `a` or `b`");
}

TEST(JsonReader, FreeValuesParseStrictlyAndWriteSorted) {
  // The repeated b keeps its last value, 2, and keys come out sorted at both levels. 1.0 stays a
  // floating point number, and the escaped NUL survives the round trip as an escape.
  auto v = jsonio::parse_value(R"( {"b":1,"a":{"z":null,"y":[1.0,"\u0000"]},"b":2} )");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(jsonio::dump_compact(v.value()), R"({"a":{"y":[1.0,"\u0000"],"z":null},"b":2})");
  EXPECT_EQ(jsonio::parse_value("[1] [2]").error(), "trailing characters at line 1 column 5");
  EXPECT_EQ(jsonio::parse_value("").error(), "EOF while parsing a value at line 1 column 0");
  EXPECT_TRUE(jsonio::parse_value("\"\"").ok());
  // Text that is not valid UTF-8 is written with replacement characters rather than throwing.
  EXPECT_EQ(jsonio::dump_compact(json(std::string("a\xFF"))), "\"a\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace zelu
