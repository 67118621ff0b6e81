#pragma once

// Strict reading (and compact writing) of plain records as JSON.
//
// Describe a record once, next to its struct, inside namespace zelu::jsonio:
//
//   struct Block { std::string type; std::optional<std::string> text; };
//
//   namespace zelu::jsonio {
//   template <> struct Describe<Block> {
//     static constexpr const char* name = "ClaudeBlock";   // used in error texts
//     static constexpr auto fields = std::tuple{field("type", &Block::type),
//                                               field("text", &Block::text)};
//   };
//   }
//
// The member type decides how a field is read:
//   std::string, bool, std::int64_t, std::uint64_t, std::int32_t, std::uint32_t,
//   double                      required scalar (no conversion between JSON kinds;
//                               integers must fit, 300.0 is not an integer)
//   std::optional<X>            optional: a missing key or null is absent
//   std::vector<X>              a JSON array of X
//   nlohmann::json              any JSON value, kept as it is (null included)
//   a described record          an object with the field names, or an array of
//                               exactly one value per field, in field order
//
// Then:
//   Result<Block> r = jsonio::from_text<Block>(body);      // from the text itself
//   Result<Block> r = jsonio::from_value<Block>(value);    // from a parsed value
//   Result<std::vector<std::string>> l = jsonio::from_value<std::vector<std::string>>(v);
//   std::string text = jsonio::to_text(block);             // compact, field order, absent = null
//   Result<nlohmann::json> v = jsonio::parse_value(body);  // a free value, same strict rules
//
// Rules: keys are matched exactly; keys that name no field are skipped (their
// value must still be well-formed); a field named twice fails ("duplicate
// field `text`", only visible when reading text: a parsed value has kept the
// last of repeated keys); a required field that is missing fails, the first
// one in field order being reported; only whitespace may follow the value;
// a failed read hands back no partial record.
//
// Error texts are those a serde-style reader gives, for example
//   invalid type: integer `5`, expected a string
//   invalid type: null, expected a boolean
//   invalid value: integer `9223372036854775808`, expected i64
//   missing field `id`
//   invalid length 3, expected struct Note with 14 elements
//   invalid length 15, expected fewer elements in array
//   trailing characters
// Reading from text appends " at line L column C" (1-based line, column =
// bytes consumed on that line); reading from a parsed value gives no position.
// Text nested deeper than 128 containers is refused ("recursion limit exceeded"),
// and so is a NUL byte anywhere outside a string escape (the text after it is
// still text: "{}\0x" has trailing characters).
// For argument errors of their own, callers can use describe_value() and the
// text builders below (invalid_type, missing_field, unknown_variant, ...).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace zelu::jsonio {

// ---- describing records -------------------------------------------------

template <class R, class M>
struct Field {
  const char* name;
  M R::*member;
};

template <class R, class M>
constexpr Field<R, M> field(const char* name, M R::*member) {
  return {name, member};
}

// Specialise for each record: `name` and a tuple `fields` of field(...).
template <class T>
struct Describe;

// ---- texts of a serde-style reader ---------------------------------------

// How a JSON value is named in an error: "integer `5`", "floating point
// `300.0`", "string \"abc\"", "boolean `true`", "null", "map", "sequence".
std::string describe_value(const nlohmann::json& value);
std::string describe_float(double value);    // "floating point `300.0`"
std::string format_float(double value);      // 300.0, 1.5, 1e300, -0.0
std::string quote_debug(std::string_view s); // "a\"b" with Rust-debug escapes

std::string invalid_type(std::string_view unexpected, std::string_view expected);
std::string invalid_value(std::string_view unexpected, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
// "unknown variant `Claude`, expected one of `claude`, `gemini`, `openrouter`"
std::string unknown_variant(std::string_view found, const std::vector<std::string_view>& variants);

// Reads a unit enum from a parsed value: a string naming a variant (or an
// object with that single key and a null value). Returns the index into
// `variants` or the reader's error text ("expected string or map" for other kinds).
Result<std::size_t> variant_from_value(const nlohmann::json& value,
                                       const std::vector<std::string_view>& variants);

// ---- the engine (type-erased descriptions) --------------------------------

// How many containers deep a text may nest.
inline constexpr int kMaxNesting = 128;

namespace detail {

enum class Kind : std::uint8_t { String, Bool, I64, U64, I32, U32, F64, Json, Optional, List, Record };

struct RecordDesc;

struct TypeDesc {
  Kind kind;
  const TypeDesc* inner = nullptr;      // Optional / List element
  const RecordDesc* record = nullptr;   // Record
  void* (*emplace)(void*) = nullptr;    // Optional: engage, List: append; returns the inner value
  void (*reset)(void*) = nullptr;       // Optional: disengage
  const void* (*get)(const void*, std::size_t) = nullptr;  // Optional: value or null; List: element i
  std::size_t (*size)(const void*) = nullptr;              // List: length
};

struct FieldDesc {
  std::string_view name;
  const TypeDesc* type;
  void* (*member)(void*);
  const void* (*cmember)(const void*);
};

struct RecordDesc {
  std::string expecting;        // "struct Note"
  std::string expecting_array;  // "struct Note with 14 elements"
  std::vector<FieldDesc> fields;
};

RecordDesc make_record_desc(std::string_view name, std::vector<FieldDesc> fields);

template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};
template <class T> struct is_vector : std::false_type {};
template <class T, class A> struct is_vector<std::vector<T, A>> : std::true_type {};

template <class T>
const TypeDesc& type_desc();

template <class R, std::size_t I>
void* member_of(void* r) {
  constexpr auto m = std::get<I>(Describe<R>::fields).member;
  return &(static_cast<R*>(r)->*m);
}
template <class R, std::size_t I>
const void* cmember_of(const void* r) {
  constexpr auto m = std::get<I>(Describe<R>::fields).member;
  return &(static_cast<const R*>(r)->*m);
}

template <class R, std::size_t I>
FieldDesc field_desc() {
  constexpr auto f = std::get<I>(Describe<R>::fields);
  using M = std::remove_cvref_t<decltype(std::declval<R&>().*(f.member))>;
  return FieldDesc{f.name, &type_desc<M>(), &member_of<R, I>, &cmember_of<R, I>};
}

template <class R, std::size_t... I>
RecordDesc record_desc(std::index_sequence<I...>) {
  return make_record_desc(Describe<R>::name, std::vector<FieldDesc>{field_desc<R, I>()...});
}

template <class T>
const TypeDesc& type_desc() {
  if constexpr (std::is_same_v<T, std::string>) {
    static const TypeDesc d{Kind::String};
    return d;
  } else if constexpr (std::is_same_v<T, bool>) {
    static const TypeDesc d{Kind::Bool};
    return d;
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    static const TypeDesc d{Kind::I64};
    return d;
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    static const TypeDesc d{Kind::U64};
    return d;
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    static const TypeDesc d{Kind::I32};
    return d;
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    static const TypeDesc d{Kind::U32};
    return d;
  } else if constexpr (std::is_same_v<T, double>) {
    static const TypeDesc d{Kind::F64};
    return d;
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    static const TypeDesc d{Kind::Json};
    return d;
  } else if constexpr (is_optional<T>::value) {
    using V = typename T::value_type;
    static const TypeDesc d{
        Kind::Optional, &type_desc<V>(), nullptr,
        [](void* p) -> void* { return &static_cast<T*>(p)->emplace(); },
        [](void* p) { static_cast<T*>(p)->reset(); },
        [](const void* p, std::size_t) -> const void* {
          auto* o = static_cast<const T*>(p);
          return o->has_value() ? &**o : nullptr;
        },
        nullptr};
    return d;
  } else if constexpr (is_vector<T>::value) {
    using V = typename T::value_type;
    static_assert(!std::is_same_v<V, bool>, "std::vector<bool> is not supported");
    static const TypeDesc d{
        Kind::List, &type_desc<V>(), nullptr,
        [](void* p) -> void* { return &static_cast<T*>(p)->emplace_back(); },
        nullptr,
        [](const void* p, std::size_t i) -> const void* { return &(*static_cast<const T*>(p))[i]; },
        [](const void* p) -> std::size_t { return static_cast<const T*>(p)->size(); }};
    return d;
  } else {
    static_assert(std::is_default_constructible_v<T>, "records must be default-constructible");
    constexpr std::size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(Describe<T>::fields)>>;
    static_assert(n <= 64, "at most 64 fields per record");
    static const RecordDesc r = record_desc<T>(std::make_index_sequence<n>{});
    static const TypeDesc d{Kind::Record, nullptr, &r};
    return d;
  }
}

// Each returns the error text, or nothing when `target` has been filled.
std::optional<std::string> read_text_into(std::string_view text, const TypeDesc& type, void* target,
                                          int max_depth = kMaxNesting);
std::optional<std::string> read_value_into(const nlohmann::json& value, const TypeDesc& type, void* target);
nlohmann::ordered_json write_value(const TypeDesc& type, const void* source);

}  // namespace detail

// ---- reading and writing -----------------------------------------------------

// Reads `text` (one JSON value, whitespace around it) straight into a T.
template <class T>
Result<T> from_text(std::string_view text) {
  T out{};
  if (auto e = detail::read_text_into(text, detail::type_desc<T>(), &out)) return Result<T>::err(std::move(*e));
  return Result<T>(std::move(out));
}

// Reads an already parsed value into a T; the same rules and texts, no position.
template <class T>
Result<T> from_value(const nlohmann::json& value) {
  T out{};
  if (auto e = detail::read_value_into(value, detail::type_desc<T>(), &out)) return Result<T>::err(std::move(*e));
  return Result<T>(std::move(out));
}

// Parses a free JSON value with the strict text rules (a repeated key keeps its last value).
Result<nlohmann::json> parse_value(std::string_view text);
// The same with another nesting limit (a wrapper around a value that may
// itself nest kMaxNesting deep).
Result<nlohmann::json> parse_value(std::string_view text, int max_depth);

// A record as JSON: every field in field order, an absent optional as null.
template <class T>
nlohmann::ordered_json to_value(const T& value) {
  return detail::write_value(detail::type_desc<T>(), &value);
}

// Compact JSON text (no whitespace); malformed UTF-8 in a text is replaced, never thrown.
std::string dump_compact(const nlohmann::ordered_json& value);
std::string dump_compact(const nlohmann::json& value);

template <class T>
std::string to_text(const T& value) {
  return dump_compact(to_value(value));
}

}  // namespace zelu::jsonio
