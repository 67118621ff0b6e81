// The strict JSON reader (core/json_reader): free values and described
// records read from text. A value read from text equals what the general
// parser reads and survives writing and reading again; a record read from
// text reads the same from its parsed value and survives a round trip.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_reader.h"
#include "fuzz_support.h"

namespace fuzzrec {

struct Inner {
  std::string name;
  std::optional<std::int32_t> n;
  friend bool operator==(const Inner&, const Inner&) = default;
};

// One field of every kind the reader knows; optional, so that most objects read.
struct Record {
  std::optional<std::string> s;
  std::optional<bool> b;
  std::optional<std::int64_t> i64;
  std::optional<std::uint64_t> u64;
  std::optional<std::int32_t> i32;
  std::optional<std::uint32_t> u32;
  std::optional<double> f;
  std::optional<nlohmann::json> any;
  std::optional<std::vector<Inner>> list;
  std::optional<Inner> inner;
  std::optional<std::vector<std::vector<std::int64_t>>> grid;
  friend bool operator==(const Record&, const Record&) = default;
};

}  // namespace fuzzrec

namespace zelu::jsonio {
template <>
struct Describe<fuzzrec::Inner> {
  static constexpr const char* name = "Inner";
  static constexpr auto fields = std::tuple{field("name", &fuzzrec::Inner::name), field("n", &fuzzrec::Inner::n)};
};
template <>
struct Describe<fuzzrec::Record> {
  static constexpr const char* name = "Record";
  static constexpr auto fields = std::tuple{
      field("s", &fuzzrec::Record::s),       field("b", &fuzzrec::Record::b),
      field("i64", &fuzzrec::Record::i64),   field("u64", &fuzzrec::Record::u64),
      field("i32", &fuzzrec::Record::i32),   field("u32", &fuzzrec::Record::u32),
      field("f", &fuzzrec::Record::f),       field("any", &fuzzrec::Record::any),
      field("list", &fuzzrec::Record::list), field("inner", &fuzzrec::Record::inner),
      field("grid", &fuzzrec::Record::grid)};
};
}  // namespace zelu::jsonio

namespace {

using namespace zelu;

template <class T>
void check_record(std::string_view text) {
  auto read = jsonio::from_text<T>(text);
  if (!read) {
    fuzz::check(!read.error().empty(), "a failed read without an error text");
    return;
  }
  fuzz::check(text.find('\0') == std::string_view::npos, "text with a NUL byte read as a record");
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  fuzz::check(!parsed.is_discarded(), "the strict reader took text the parser refuses");
  auto from_value = jsonio::from_value<T>(parsed);
  fuzz::check(from_value.ok(), "a record read from text does not read from its value");
  fuzz::check(from_value.value() == read.value(), "text and value reads differ");

  const std::string written = jsonio::to_text(read.value());
  auto again = jsonio::from_text<T>(written);
  fuzz::check(again.ok(), "a written record does not read back");
  fuzz::check(again.value() == read.value(), "a record changes in the round trip");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // JSON text holds no NUL byte: one never ends the text early.
  const bool has_nul = text.find('\0') != std::string_view::npos;
  if (auto value = jsonio::parse_value(text)) {
    fuzz::check(!has_nul, "text with a NUL byte read as a value");
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    fuzz::check(!parsed.is_discarded(), "the strict reader took text the parser refuses");
    fuzz::check(parsed == value.value(), "the strict reader and the parser read different values");
    const std::string written = jsonio::dump_compact(value.value());
    auto again = jsonio::parse_value(written);
    fuzz::check(again.ok(), "a written value does not read back");
    fuzz::check(again.value() == value.value(), "a value changes in the round trip");
  } else {
    fuzz::check(!value.error().empty(), "a failed read without an error text");
  }

  check_record<fuzzrec::Record>(text);
  check_record<std::vector<fuzzrec::Inner>>(text);
  return 0;
}
