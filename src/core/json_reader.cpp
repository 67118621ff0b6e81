/*
 * Reads JSON into C++ objects described by type tables, writes them back, and words the errors.
 * Text runs through the nlohmann SAX parser into TextReader, which keeps a stack of frames for
 * open containers and stores values straight into the target; parsed values go through the
 * recursive read_value. Both paths share store_scalar, field_index and check_required, so scalars,
 * unknown keys and absent fields follow the same rules. Inside the engine an error is a string and
 * an empty optional means success.
 */
#include "core/json_reader.h"

#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>

namespace zelu::jsonio {

using nlohmann::json;
using detail::FieldDesc;
using detail::Kind;
using detail::RecordDesc;
using detail::TypeDesc;

// ---- texts ------------------------------------------------------------------

std::string format_float(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  // Without a precision, to_chars gives the shortest digits that read back as the same double, so
  // 0.1 yields 1e-01.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));  // "-1.25e+02"
  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  std::size_t e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at)) {
    if (c != '.') digits.push_back(c);
  }
  int exp10 = 0;
  std::string_view ex = sci.substr(e_at + 1);
  // from_chars accepts a minus sign but no plus, so "+02" must lose its sign first.
  if (!ex.empty() && ex.front() == '+') ex.remove_prefix(1);
  std::from_chars(ex.data(), ex.data() + ex.size(), exp10);
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // position of the decimal point after the first digit
  // The number of zeros to append: 1500 arrives as 1.5e+03, so digits is "15", kk is 4 and k is 2.
  // A negative k means that some digits fall after the point.
  const int k = kk - length;
  if (digits == "0") return out + "0.0";
  // Whole numbers of up to 16 digits stay plain, with .0 to mark a float: 1500.0. 1e16 has kk 17
  // and takes the exponent form.
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // 0.00125 has kk -2, so two zeros go before 125. The limit keeps 0.00001 (kk -4) plain, while
    // 0.000001 (kk -5) becomes 1e-6.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    // The point is dropped when no second digit follows: 1e16, but 1.5e16.
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

std::string describe_float(double value) { return "floating point `" + format_float(value) + "`"; }

std::string quote_debug(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '\0': out += "\\0"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      default: break;
    }
    char hex[16];
    if (c < 0x20 || c == 0x7F) {
      std::snprintf(hex, sizeof hex, "\\u{%x}", c);
      out += hex;
    } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      std::snprintf(hex, sizeof hex, "\\u{%x}", static_cast<unsigned char>(s[i + 1]));
      out += hex;
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out += '"';
  return out;
}

std::string describe_value(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case json::value_t::number_float: return describe_float(v.get<double>());
    case json::value_t::string: return "string " + quote_debug(v.get_ref<const std::string&>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::binary: return "byte array";
    case json::value_t::discarded: break;
  }
  return "null";
}

std::string invalid_type(std::string_view unexpected, std::string_view expected) {
  return "invalid type: " + std::string(unexpected) + ", expected " + std::string(expected);
}
std::string invalid_value(std::string_view unexpected, std::string_view expected) {
  return "invalid value: " + std::string(unexpected) + ", expected " + std::string(expected);
}
std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}
std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }
std::string duplicate_field(std::string_view name) { return "duplicate field `" + std::string(name) + "`"; }

std::string unknown_variant(std::string_view found, const std::vector<std::string_view>& variants) {
  std::string out = "unknown variant `" + std::string(found) + "`, ";
  auto tick = [](std::string_view s) { return "`" + std::string(s) + "`"; };
  switch (variants.size()) {
    case 0: return out + "there are no variants";
    case 1: return out + "expected " + tick(variants[0]);
    case 2: return out + "expected " + tick(variants[0]) + " or " + tick(variants[1]);
    default: break;
  }
  out += "expected one of ";
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (i) out += ", ";
    out += tick(variants[i]);
  }
  return out;
}

// Takes a variant as a plain string or as an object with one key whose value is null: "a" and
// {"a": null} give the same index into variants. The name is matched before the content is
// checked, so an unknown name is reported as such even when it carries a value.
Result<std::size_t> variant_from_value(const json& value, const std::vector<std::string_view>& variants) {
  const std::string* name = nullptr;
  if (value.is_string()) {
    name = &value.get_ref<const std::string&>();
  } else if (value.is_object()) {
    if (value.size() != 1) return Result<std::size_t>::err(invalid_value("map", "map with a single key"));
    name = &value.begin().key();
  } else {
    return Result<std::size_t>::err(invalid_type(describe_value(value), "string or map"));
  }
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (variants[i] == *name) {
      if (value.is_object() && !value.begin().value().is_null()) {
        return Result<std::size_t>::err(invalid_type(describe_value(value.begin().value()), "unit variant"));
      }
      return Result<std::size_t>(i);
    }
  }
  return Result<std::size_t>::err(unknown_variant(*name, variants));
}

// The replace handler writes U+FFFD for invalid UTF-8, where the default one would throw. The
// indent of -1 keeps the output on one line.
std::string dump_compact(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
std::string dump_compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

Result<json> parse_value(std::string_view text) { return parse_value(text, kMaxNesting); }

Result<json> parse_value(std::string_view text, int max_depth) {
  json out;
  // out is local, so a half-filled value from a failed read does not reach the caller.
  if (auto e = detail::read_text_into(text, detail::type_desc<json>(), &out, max_depth)) {
    return Result<json>::err(std::move(*e));
  }
  return Result<json>(std::move(out));
}

// ---- engine -------------------------------------------------------------------

namespace detail {

// The field count goes into the text before fields is moved away; after the move it would be lost.
RecordDesc make_record_desc(std::string_view name, std::vector<FieldDesc> fields) {
  RecordDesc r;
  r.expecting = "struct " + std::string(name);
  r.expecting_array = r.expecting + " with " + std::to_string(fields.size()) +
                      (fields.size() == 1 ? " element" : " elements");
  r.fields = std::move(fields);
  return r;
}

namespace {

std::string expecting(const TypeDesc& t) {
  switch (t.kind) {
    case Kind::String: return "a string";
    case Kind::Bool: return "a boolean";
    case Kind::I64: return "i64";
    case Kind::U64: return "u64";
    case Kind::I32: return "i32";
    case Kind::U32: return "u32";
    case Kind::F64: return "f64";
    case Kind::Json: return "any valid JSON value";
    case Kind::Optional: return expecting(*t.inner);
    case Kind::List: return "a sequence";
    case Kind::Record: return t.record->expecting;
  }
  return "a value";
}

// One scalar JSON value, as either reader meets it.
struct Scalar {
  enum Tag { Null, Bool, Int, Uint, Float, Str } tag = Null;
  bool b = false;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double f = 0;
  std::string* s = nullptr;  // may be moved from
};

std::string describe(const Scalar& v) {
  switch (v.tag) {
    case Scalar::Null: return "null";
    case Scalar::Bool: return v.b ? "boolean `true`" : "boolean `false`";
    case Scalar::Int: return "integer `" + std::to_string(v.i) + "`";
    case Scalar::Uint: return "integer `" + std::to_string(v.u) + "`";
    case Scalar::Float: return describe_float(v.f);
    case Scalar::Str: return "string " + quote_debug(*v.s);
  }
  return "null";
}

// Moves the string out of the scalar, so describe must not be used on v afterwards.
json to_json(Scalar& v) {
  switch (v.tag) {
    case Scalar::Null: return nullptr;
    case Scalar::Bool: return v.b;
    case Scalar::Int: return v.i;
    case Scalar::Uint: return v.u;
    case Scalar::Float: return v.f;
    case Scalar::Str: return std::move(*v.s);
  }
  return nullptr;
}

// Stores an integer of either sign into an integer field of range [lo, hi].
template <class T>
std::optional<std::string> store_integer(const Scalar& v, void* target, const char* name) {
  using L = std::numeric_limits<T>;
  if (v.tag == Scalar::Int) {
    // The lower bound is compared as signed and the upper as unsigned, so the limits of every T
    // used here fit. For u32, -1 is below 0 and refused; the v.i > 0 test keeps a negative number
    // from turning into a huge unsigned one.
    if (v.i < static_cast<std::int64_t>(L::min()) ||
        (v.i > 0 && static_cast<std::uint64_t>(v.i) > static_cast<std::uint64_t>(L::max()))) {
      return invalid_value(describe(v), name);
    }
    *static_cast<T*>(target) = static_cast<T>(v.i);
    return std::nullopt;
  }
  if (v.tag == Scalar::Uint) {
    if (v.u > static_cast<std::uint64_t>(L::max())) return invalid_value(describe(v), name);
    *static_cast<T*>(target) = static_cast<T>(v.u);
    return std::nullopt;
  }
  // Floats land here, even whole ones: 1.0 for an integer field is an invalid type.
  return invalid_type(describe(v), name);
}

// Stores one scalar into the place that t describes; both readers end here. Null empties an
// optional; another scalar first fills it and then goes into the inner value, so the optional may
// already be set when an error comes back.
std::optional<std::string> store_scalar(const TypeDesc* t, void* target, Scalar& v) {
  if (t->kind == Kind::Optional) {
    if (v.tag == Scalar::Null) {
      t->reset(target);
      return std::nullopt;
    }
    target = t->emplace(target);
    t = t->inner;
  }
  switch (t->kind) {
    case Kind::Json:
      *static_cast<json*>(target) = to_json(v);
      return std::nullopt;
    case Kind::String:
      if (v.tag != Scalar::Str) break;
      *static_cast<std::string*>(target) = std::move(*v.s);
      return std::nullopt;
    case Kind::Bool:
      if (v.tag != Scalar::Bool) break;
      *static_cast<bool*>(target) = v.b;
      return std::nullopt;
    case Kind::I64: return store_integer<std::int64_t>(v, target, "i64");
    case Kind::U64: return store_integer<std::uint64_t>(v, target, "u64");
    case Kind::I32: return store_integer<std::int32_t>(v, target, "i32");
    case Kind::U32: return store_integer<std::uint32_t>(v, target, "u32");
    case Kind::F64:
      // A float field takes integers as well; beyond 2^53 the stored double may be only the
      // nearest one.
      if (v.tag == Scalar::Int) *static_cast<double*>(target) = static_cast<double>(v.i);
      else if (v.tag == Scalar::Uint) *static_cast<double*>(target) = static_cast<double>(v.u);
      else if (v.tag == Scalar::Float) *static_cast<double*>(target) = v.f;
      else break;
      return std::nullopt;
    case Kind::Optional:
    case Kind::List:
    case Kind::Record:
      break;
  }
  return invalid_type(describe(v), expecting(*t));
}

int field_index(const RecordDesc& r, std::string_view key) {
  for (std::size_t i = 0; i < r.fields.size(); ++i) {
    if (r.fields[i].name == key) return static_cast<int>(i);
  }
  return -1;
}

// seen holds one bit per field index, so a record can have at most 64 fields. An absent optional
// is accepted and its target left as it was. The first missing field in table order is reported.
std::optional<std::string> check_required(const RecordDesc& r, std::uint64_t seen) {
  for (std::size_t i = 0; i < r.fields.size(); ++i) {
    if (r.fields[i].type->kind != Kind::Optional && !(seen & (std::uint64_t{1} << i))) {
      return missing_field(r.fields[i].name);
    }
  }
  return std::nullopt;
}

// ---- reading from text --------------------------------------------------------

// Tells the reader how far the parser has consumed the text.
struct Cursor {
  const char* pos = nullptr;
  bool eof = false;  // the parser has looked past the last byte
};

// Lets the parser's own reading move the cursor. The parser works on copies of the iterator, so
// they share one Cursor through a pointer, and it must outlive them.
class CountingIterator {
public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* p, Cursor* c) : p_(p), c_(c) {}
  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    ++p_;
    c_->pos = p_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  friend bool operator==(const CountingIterator& a, const CountingIterator& b) {
    // Comparing has a side effect: the parser tests for the end before it takes a byte, so
    // equality means it has looked past the last one. consumed_number depends on this flag.
    bool same = a.p_ == b.p_;
    if (same && a.c_) a.c_->eof = true;
    return same;
  }
  friend bool operator!=(const CountingIterator& a, const CountingIterator& b) { return !(a == b); }

private:
  const char* p_ = nullptr;
  Cursor* c_ = nullptr;
};

// SAX handler that fills the target without a tree in between. key notes which field follows,
// next_slot turns that into an address, scalar and start fill it, and end checks the finished
// container. An event that returns false stops the parse. An object serves one run, since depth,
// frames and error are not reset.
class TextReader {
public:
  TextReader(std::string_view text, const TypeDesc& root, void* target, int max_depth)
      : text_(text), root_(&root), root_target_(target), max_depth_(max_depth) {
    cursor_.pos = text.data();
  }

  std::optional<std::string> run() {
    if (text_.size() >= 3 && text_.substr(0, 3) == "\xEF\xBB\xBF") {
      // The parser would skip a byte-order mark; it is not JSON whitespace.
      return "expected value" + where(1);
    }
    const char* b = text_.data();
    CountingIterator first(b, &cursor_), last(b + text_.size(), &cursor_);
    bool ok = json::sax_parse(first, last, this, json::input_format_t::json, true, false);
    if (!ok && error_.empty()) error_ = "expected value" + where(text_.size());
    if (!ok) return std::move(error_);
    // The parser takes a NUL byte for the end of the text. None can stand
    // inside a value (a string refuses it as a control character), so after
    // a whole value the first one is what follows it: trailing, like any
    // other character there.
    if (std::size_t nul = text_.find('\0'); nul != std::string_view::npos) {
      return "trailing characters" + where(nul + 1);
    }
    return std::nullopt;
  }

  // SAX events.
  bool null() { Scalar v; return scalar(v, false); }
  bool boolean(bool b) { Scalar v; v.tag = Scalar::Bool; v.b = b; return scalar(v, false); }
  bool number_integer(std::int64_t i) {
    Scalar v;
    if (i == 0) {  // only "-0" arrives here; it is the float -0.0
      v.tag = Scalar::Float;
      v.f = -0.0;
    } else {
      v.tag = Scalar::Int;
      v.i = i;
    }
    return scalar(v, true);
  }
  bool number_unsigned(std::uint64_t u) { Scalar v; v.tag = Scalar::Uint; v.u = u; return scalar(v, true); }
  // Also receives integers too large for 64 bits, which the parser turns into doubles; an integer
  // field then refuses them as an invalid type.
  bool number_float(double f, const std::string&) { Scalar v; v.tag = Scalar::Float; v.f = f; return scalar(v, true); }
  bool string(std::string& s) { Scalar v; v.tag = Scalar::Str; v.s = &s; return scalar(v, false); }
  bool binary(json::binary_t&) { return fail("expected value", consumed()); }

  bool start_object(std::size_t) { return start(false); }
  bool start_array(std::size_t) { return start(true); }

  // A skipped object needs no names, a built one keeps the key for add_built, and a record looks
  // up its field. There is an open frame here, because start_object has run before.
  bool key(std::string& k) {
    Frame& f = frames_.back();
    if (f.type == Frame::Skip) return true;
    if (f.type == Frame::Build) {
      f.key = std::move(k);
      return true;
    }
    // Frame::Object
    const RecordDesc& r = *f.desc->record;
    int i = field_index(r, k);
    if (i < 0) {
      // Makes next_slot decline the value, so an unknown key is passed over with all it contains.
      f.pending = -2;
      return true;
    }
    std::uint64_t bit = std::uint64_t{1} << i;
    // Only known fields are checked for repeats. In a built json value a later duplicate replaces
    // the earlier one.
    if (f.seen & bit) return fail(duplicate_field(r.fields[static_cast<std::size_t>(i)].name), consumed());
    f.seen |= bit;
    f.pending = i;
    return true;
  }

  bool end_object() { return end(); }
  bool end_array() { return end(); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    std::size_t at = std::min(position, text_.size());
    // A NUL byte reads as the end of input to the parser, but the text goes
    // on: it is a character that does not belong there.
    const bool nul = at > 0 && at <= text_.size() && text_[at - 1] == '\0';
    return fail(syntax_message(ex, at, nul), at);
  }

private:
  // Object and Array fill a record by name or by position, List appends elements, Skip discards,
  // and Build assembles a json value. One Skip or Build frame covers a whole subtree, so frames_
  // can be shorter than the real depth.
  struct Frame {
    enum Type { Object, Array, List, Skip, Build };
    explicit Frame(Type t) : type(t) {}
    Type type;
    const TypeDesc* desc = nullptr;  // the record (Object, Array) or the list (List)
    void* target = nullptr;
    std::uint64_t seen = 0;
    int pending = -1;        // Object: field index of the value that follows, -2: skip it
    std::size_t count = 0;   // Array: elements met; Skip: open containers
    // The open containers of the value being built, outermost first. The pointers lead into the
    // parents' storage and stay valid because a parent gets no new element while its child is
    // open.
    std::vector<json*> build;
    std::string key;
  };

  std::size_t consumed() const { return static_cast<std::size_t>(cursor_.pos - text_.data()); }
  // A number is only known to end when the parser has read one byte past it.
  std::size_t consumed_number() const { return cursor_.eof ? consumed() : consumed() - 1; }

  // Lines start at 1, and the column counts bytes, not characters, since the last newline. An
  // offset just past a newline gives column 0 of the next line.
  std::string where(std::size_t offset) const {
    std::size_t line = 1, column = 0;
    for (std::size_t i = 0; i < offset && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
  }

  // Keeps the first message, and its false result goes back to the parser to stop it.
  bool fail(const std::string& message, std::size_t offset) {
    if (error_.empty()) error_ = message + where(offset);
    return false;
  }

  // Where the next value goes; false when it is to be skipped.
  bool next_slot(const TypeDesc*& t, void*& target) {
    if (frames_.empty()) {
      t = root_;
      target = root_target_;
      return true;
    }
    Frame& f = frames_.back();
    switch (f.type) {
      case Frame::Object: {
        int i = f.pending;
        f.pending = -1;
        if (i < 0) return false;
        const FieldDesc& fd = f.desc->record->fields[static_cast<std::size_t>(i)];
        t = fd.type;
        target = fd.member(f.target);
        return true;
      }
      case Frame::Array: {
        // Surplus elements are counted too, though they get no slot: end needs the full count for
        // its message.
        std::size_t i = f.count++;
        const auto& fields = f.desc->record->fields;
        if (i >= fields.size()) return false;
        t = fields[i].type;
        target = fields[i].member(f.target);
        return true;
      }
      case Frame::List:
        t = f.desc->inner;
        // Adds an element and yields its address. The next one is added only after this one is
        // complete, so the address holds while nested frames use it.
        target = f.desc->emplace(f.target);
        return true;
      case Frame::Skip:
      case Frame::Build:
        break;
    }
    return false;
  }

  // Attaches v to the innermost open container and returns where it now lives, which start needs
  // in order to descend into it.
  json* add_built(Frame& f, json v) {
    json* c = f.build.back();
    if (c->is_object()) {
      json& slot = (*c)[f.key];
      slot = std::move(v);
      return &slot;
    }
    c->push_back(std::move(v));
    return &c->back();
  }

  // With no frame left the root value is complete, and syntax_message then reports a later fault
  // as trailing characters.
  void value_done() {
    if (frames_.empty()) top_done_ = true;
  }

  // number selects the error offset: in [12,3] the parser has read four bytes before it reports
  // 12, and consumed_number gives 3. A value without a slot is dropped without a type check.
  bool scalar(Scalar& v, bool number) {
    if (!frames_.empty()) {
      Frame& f = frames_.back();
      if (f.type == Frame::Skip) return true;
      if (f.type == Frame::Build) {
        add_built(f, to_json(v));
        return true;
      }
    }
    const TypeDesc* t = nullptr;
    void* target = nullptr;
    if (next_slot(t, target)) {
      if (auto e = store_scalar(t, target, v)) return fail(*e, number ? consumed_number() : consumed());
    }
    value_done();
    return true;
  }

  bool start(bool array) {
    // Skipped and built containers count as well. With a limit of 2, the third nested bracket
    // fails.
    if (++depth_ > max_depth_) return fail("recursion limit exceeded", consumed());
    containers_.push_back(array);
    if (!frames_.empty()) {
      Frame& f = frames_.back();
      if (f.type == Frame::Skip) {
        ++f.count;
        return true;
      }
      if (f.type == Frame::Build) {
        json* child = add_built(f, array ? json::array() : json::object());
        f.build.push_back(child);
        return true;
      }
    }
    const TypeDesc* t = nullptr;
    void* target = nullptr;
    if (!next_slot(t, target)) {
      // The container belongs to an unknown key or a surplus element. count starts at 1 for the
      // container itself; for [[1]] it runs 1, 2, 1, 0, and end removes the frame at 0.
      Frame s(Frame::Skip);
      s.count = 1;
      frames_.push_back(std::move(s));
      return true;
    }
    if (t->kind == Kind::Optional) {
      target = t->emplace(target);
      t = t->inner;
    }
    if (t->kind == Kind::Json) {
      // The value gets its type before the frame is used, because add_built asks is_object to
      // choose between key and append.
      json* j = static_cast<json*>(target);
      *j = array ? json::array() : json::object();
      Frame b(Frame::Build);
      b.build.push_back(j);
      frames_.push_back(std::move(b));
      return true;
    }
    // A record may come as an object or as an array in table order: for fields a and b, [1,2]
    // equals {"a":1,"b":2}.
    if (t->kind == Kind::Record) {
      Frame r(array ? Frame::Array : Frame::Object);
      r.desc = t;
      r.target = target;
      frames_.push_back(std::move(r));
      return true;
    }
    if (array && t->kind == Kind::List) {
      Frame l(Frame::List);
      l.desc = t;
      l.target = target;
      frames_.push_back(std::move(l));
      return true;
    }
    return fail(invalid_type(array ? "sequence" : "map", expecting(*t)), consumed());
  }

  bool end() {
    --depth_;
    containers_.pop_back();
    Frame& f = frames_.back();
    switch (f.type) {
      case Frame::Skip:
        if (--f.count > 0) return true;
        break;
      case Frame::Build:
        f.build.pop_back();
        if (!f.build.empty()) return true;
        break;
      case Frame::Object:
        if (auto e = check_required(*f.desc->record, f.seen)) return fail(*e, consumed());
        break;
      case Frame::Array: {
        const RecordDesc& r = *f.desc->record;
        // In array form an optional field needs its element too: two elements for three fields
        // fail with length 2, even if the third is optional.
        if (f.count < r.fields.size()) return fail(invalid_length(f.count, r.expecting_array), consumed());
        if (f.count > r.fields.size()) return fail(invalid_length(f.count, "fewer elements in array"), consumed());
        break;
      }
      case Frame::List:
        break;
    }
    // The pop must precede value_done, which takes an empty stack for the end of the root value.
    frames_.pop_back();
    value_done();
    return true;
  }

  // The last character other than whitespace before offset `at`.
  char previous_char(std::size_t at) const {
    while (at > 0) {
      char c = text_[--at];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
    }
    return '\0';
  }

  // `at` is just past the character the parser stopped at.
  // `stray_nul`: the parser met a NUL byte where it reports the end of input.
  std::string syntax_message(const nlohmann::detail::exception& ex, std::size_t at, bool stray_nul) const {
    if (top_done_) return "trailing characters";
    if (ex.id == 406) return "number out of range";
    // The tests below match phrases of the library's messages, so new wording there would change
    // the results here. Specific phrases come first, because a message names both the fault and
    // the construct being parsed.
    std::string_view w = ex.what();
    auto has = [&](std::string_view s) { return w.find(s) != std::string_view::npos; };
    if (has("missing closing quote")) return "EOF while parsing a string";
    if (has("control character")) return "control character (\\u0000-\\u001F) found while parsing a string";
    if (has("forbidden character after backslash") || has("must be followed by 4 hex digits")) {
      return "invalid escape";
    }
    if (has("must follow U+D800")) return "lone leading surrogate in hex escape";
    if (has("must be followed by U+DC00")) return "unexpected end of hex escape";
    if (has("ill-formed UTF-8")) return "invalid unicode code point";
    if (has("invalid number")) return "invalid number";
    bool in_value = has("while parsing value");
    if (has("unexpected end of input") && !stray_nul) {
      if (has("while parsing object")) return "EOF while parsing an object";
      // After a lone [ the parser already looks for a value and does not mention the array, so the
      // preceding character decides.
      if (has("while parsing array") || previous_char(at) == '[') return "EOF while parsing a list";
      return "EOF while parsing a value";
    }
    bool closer = has("unexpected '}'") || has("unexpected ']'");
    // at - 1 leaves out the bracket itself: for [1,] at is 4, and the last character before offset
    // 3 is the comma.
    bool after_comma = at > 0 && previous_char(at - 1) == ',';
    if (closer && after_comma) return "trailing comma";
    // Must precede the plain "while parsing object" test, whose phrase is contained in this one
    // and the next.
    if (has("while parsing object key")) return "key must be a string";
    if (has("while parsing object separator")) return "expected `:`";
    if (has("while parsing object")) return "expected `,` or `}`";
    if (has("while parsing array")) return "expected `,` or `]`";
    if (in_value && has("invalid literal") && at > 0) {
      // The word the parser took for a literal ends just before the failing character.
      std::size_t start = at - 1;
      while (start > 0 && std::isalpha(static_cast<unsigned char>(text_[start - 1]))) --start;
      // For [nul] the scan stops at index 1, so first is n and the text was a broken literal. For
      // [x] no letters stand before the failing character, and the general message applies.
      char first = start < at - 1 ? text_[start] : '\0';
      if (first == 't' || first == 'f' || first == 'n') return "expected ident";
    }
    return "expected value";
  }

  std::string_view text_;
  const TypeDesc* root_;
  void* root_target_;
  Cursor cursor_;
  std::vector<Frame> frames_;
  std::vector<bool> containers_;  // true: array, false: object, for every open container
  int max_depth_;
  int depth_ = 0;
  bool top_done_ = false;
  std::string error_;
};

// ---- reading from a parsed value ----------------------------------------------------

Scalar scalar_of(const json& v, std::string& scratch) {
  Scalar s;
  switch (v.type()) {
    case json::value_t::boolean: s.tag = Scalar::Bool; s.b = v.get<bool>(); break;
    case json::value_t::number_integer: s.tag = Scalar::Int; s.i = v.get<std::int64_t>(); break;
    case json::value_t::number_unsigned: s.tag = Scalar::Uint; s.u = v.get<std::uint64_t>(); break;
    case json::value_t::number_float: s.tag = Scalar::Float; s.f = v.get<double>(); break;
    case json::value_t::string:
      s.tag = Scalar::Str;
      // Copied because store_scalar moves from the string while v is const. scratch must live as
      // long as the returned scalar.
      scratch = v.get_ref<const std::string&>();
      s.s = &scratch;
      break;
    default: break;
  }
  return s;
}

// Recursive counterpart of TextReader for an already parsed value. Its messages carry no position,
// and duplicate keys cannot occur, as a parsed object holds each key once.
std::optional<std::string> read_value(const json& v, const TypeDesc* t, void* target) {
  if (t->kind == Kind::Optional) {
    if (v.is_null()) {
      t->reset(target);
      return std::nullopt;
    }
    target = t->emplace(target);
    t = t->inner;
  }
  if (t->kind == Kind::Json) {
    *static_cast<json*>(target) = v;
    return std::nullopt;
  }
  if (v.is_object()) {
    if (t->kind != Kind::Record) return invalid_type("map", expecting(*t));
    const RecordDesc& r = *t->record;
    std::uint64_t seen = 0;
    // json iterates in sorted key order, so of several bad fields the one with the lowest key is
    // reported, not the first in the source text.
    for (auto it = v.begin(); it != v.end(); ++it) {
      int i = field_index(r, it.key());
      if (i < 0) continue;
      seen |= std::uint64_t{1} << i;
      const FieldDesc& fd = r.fields[static_cast<std::size_t>(i)];
      if (auto e = read_value(it.value(), fd.type, fd.member(target))) return e;
    }
    return check_required(r, seen);
  }
  if (v.is_array()) {
    if (t->kind == Kind::List) {
      for (const json& e : v) {
        if (auto err = read_value(e, t->inner, t->emplace(target))) return err;
      }
      return std::nullopt;
    }
    if (t->kind != Kind::Record) return invalid_type("sequence", expecting(*t));
    const RecordDesc& r = *t->record;
    std::size_t i = 0;
    for (; i < r.fields.size(); ++i) {
      if (i >= v.size()) return invalid_length(i, r.expecting_array);
      if (auto e = read_value(v[i], r.fields[i].type, r.fields[i].member(target))) return e;
    }
    if (v.size() > r.fields.size()) return invalid_length(v.size(), "fewer elements in array");
    return std::nullopt;
  }
  // scalar_of would turn a binary value into null, so it is refused before that call.
  if (v.is_binary()) return invalid_type("byte array", expecting(*t));
  std::string scratch;
  Scalar s = scalar_of(v, scratch);
  return store_scalar(t, target, s);
}

// Keys come out sorted, since json has not kept the order of the source text; ordered_json then
// preserves that sorted order.
nlohmann::ordered_json to_ordered(const json& v) {
  switch (v.type()) {
    case json::value_t::object: {
      nlohmann::ordered_json o = nlohmann::ordered_json::object();
      for (auto it = v.begin(); it != v.end(); ++it) o[it.key()] = to_ordered(it.value());
      return o;
    }
    case json::value_t::array: {
      nlohmann::ordered_json a = nlohmann::ordered_json::array();
      for (const json& e : v) a.push_back(to_ordered(e));
      return a;
    }
    case json::value_t::boolean: return v.get<bool>();
    case json::value_t::number_integer: return v.get<std::int64_t>();
    case json::value_t::number_unsigned: return v.get<std::uint64_t>();
    case json::value_t::number_float: return v.get<double>();
    case json::value_t::string: return v.get_ref<const std::string&>();
    default: return nullptr;
  }
}

}  // namespace

// After an error the target may already hold values read before the fault, so its content should
// not be used.
std::optional<std::string> read_text_into(std::string_view text, const TypeDesc& type, void* target,
                                          int max_depth) {
  TextReader reader(text, type, target, max_depth);
  return reader.run();
}

std::optional<std::string> read_value_into(const json& value, const TypeDesc& type, void* target) {
  return read_value(value, &type, target);
}

// Writes the object at p by the same table that reads it. The casts are unchecked, so p must point
// to the very C++ type that t describes.
nlohmann::ordered_json write_value(const TypeDesc& t, const void* p) {
  switch (t.kind) {
    case Kind::String: return *static_cast<const std::string*>(p);
    case Kind::Bool: return *static_cast<const bool*>(p);
    case Kind::I64: return *static_cast<const std::int64_t*>(p);
    case Kind::U64: return *static_cast<const std::uint64_t*>(p);
    case Kind::I32: return *static_cast<const std::int32_t*>(p);
    case Kind::U32: return *static_cast<const std::uint32_t*>(p);
    case Kind::F64: return *static_cast<const double*>(p);
    case Kind::Json: return to_ordered(*static_cast<const json*>(p));
    case Kind::Optional: {
      // A null address stands for an empty optional. The field is then written as null, not left
      // out.
      const void* inner = t.get(p, 0);
      return inner ? write_value(*t.inner, inner) : nlohmann::ordered_json(nullptr);
    }
    case Kind::List: {
      nlohmann::ordered_json a = nlohmann::ordered_json::array();
      std::size_t n = t.size(p);
      for (std::size_t i = 0; i < n; ++i) a.push_back(write_value(*t.inner, t.get(p, i)));
      return a;
    }
    case Kind::Record: {
      nlohmann::ordered_json o = nlohmann::ordered_json::object();
      // Fields appear in table order, because ordered_json keeps the order of insertion.
      for (const FieldDesc& f : t.record->fields) o[std::string(f.name)] = write_value(*f.type, f.cmember(p));
      return o;
    }
  }
  return nullptr;
}

}  // namespace detail
}  // namespace zelu::jsonio
