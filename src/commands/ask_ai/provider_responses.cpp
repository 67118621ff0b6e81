/*
 * Turns reply text into typed records in one forward pass over the bytes. An entry point builds a
 * Parser over the text and hands it to the reader of the outermost record; that reader goes
 * through read_record, which matches keys and calls back for each listed field, and the callbacks
 * lead down to the nested readers. The Parser's position is the state they share, so a field must
 * be consumed whole before control returns. The first false ends the entire read, with no
 * backtracking. Readers that fill reused records also have to clear what the new text did not
 * mention.
 */
#include "commands/ask_ai/provider_responses.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/json_scan.h"
#include "core/utf8_stream.h"

// A small strict pull reader for the reply records. Stream events arrive by
// the thousand per answer, so it reads straight from the text, without a
// document tree and without copying keys.

namespace zelu {
namespace {

// Bounds the recursion of nested readers and of skip_value, so that a reply made of thousands of
// opening brackets fails instead of using up the stack. Depth starts at 1 for the outermost
// record.
constexpr int kMaxDepth = 128;

// A cursor over text it does not own: both the input and `scratch` must outlive it. After a method
// returns false because of malformed input the position may be anywhere inside the bad value, so
// callers give up rather than try another reading.
class Parser {
public:
  // `scratch` holds the decoded text of a string with escapes; each string
  // read may reuse it, so a view must be used before the next string is read.
  Parser(std::string_view s, std::string& scratch) : p_(s.data()), end_(s.data() + s.size()), scratch_(scratch) {}

  std::string& scratch() { return scratch_; }

  // Stops at the first byte that is not one of the four JSON white space characters; other control
  // bytes stay in place and fail in whatever reads next. The cast keeps bytes from 0x80 up from
  // comparing as negative where char is signed.
  void ws() {
    // Replies are mostly compact: one comparison settles the common case.
    if (p_ < end_ && static_cast<unsigned char>(*p_) > ' ') return;
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool at_end() {
    ws();
    return p_ == end_;
  }
  // Gives '\0' at the end of the text. No JSON value starts with that byte, so callers need no
  // separate end check before they compare or switch on the result.
  char peek() {
    ws();
    return p_ < end_ ? *p_ : '\0';
  }
  // Moves past `c` only on a match, but white space before it is skipped either way, so a failed
  // try can be followed by a try for another character.
  bool consume(char c) {
    ws();
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }
  // Tests for the literal without failing the read: on false only white space has been passed and
  // the caller goes on to read a real value. Text glued to the word, as in "nullx", is caught by
  // the caller's next consume or at_end.
  bool null() {
    ws();
    if (p_ < end_ && *p_ == 'n' && end_ - p_ >= 4 && std::memcmp(p_, "null", 4) == 0) {
      p_ += 4;
      return true;
    }
    return false;
  }

  // A string at the current position, decoded into `out` (whose storage is
  // reused).
  bool string_into(std::string& out) {
    if (p_ >= end_ || *p_ != '"') return false;  // callers have skipped white space
    const char* start = ++p_;
    while (p_ < end_) {
      p_ += plain_json_run(p_, static_cast<std::size_t>(end_ - p_));
      if (p_ >= end_) break;
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        // No escape was met, so the whole text is one slice of the input and a single copy is
        // enough.
        out.assign(start, static_cast<std::size_t>(p_ - start));
        ++p_;
        return true;
      }
      if (c == '\\') {
        // Everything before the first backslash is copied as it stands; escaped_rest starts on the
        // backslash itself and appends to that prefix.
        out.assign(start, static_cast<std::size_t>(p_ - start));
        return escaped_rest(out);
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        if (!valid_utf8_char()) return false;
      } else {
        // The scan may stop at an ordinary ASCII byte. It belongs to the string, and stepping over
        // it keeps the loop moving.
        ++p_;
      }
    }
    return false;
  }

  // A string at the current position. The view points into the input when
  // it holds no escapes, else into `scratch`.
  bool string(std::string_view& out, std::string& scratch) {
    if (p_ >= end_ || *p_ != '"') return false;  // callers have skipped white space
    const char* start = ++p_;
    while (p_ < end_) {
      p_ += plain_json_run(p_, static_cast<std::size_t>(end_ - p_));
      if (p_ >= end_) break;
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out = std::string_view(start, static_cast<std::size_t>(p_ - start));
        ++p_;
        return true;
      }
      // From here on the text differs from the input bytes, so it is built in `scratch`, and the
      // returned view lasts only until that buffer is written again.
      if (c == '\\') {
        // Room for a typical string at once; long ones grow geometrically.
        scratch.reserve(static_cast<std::size_t>(std::min<std::ptrdiff_t>(end_ - start, 256)));
        scratch.assign(start, static_cast<std::size_t>(p_ - start));
        if (!escaped_rest(scratch)) return false;
        out = scratch;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        if (!valid_utf8_char()) return false;
      } else {
        ++p_;
      }
    }
    return false;
  }

  // A string of a skipped value (or a key inside one): its escapes are
  // checked for form only and its bytes are not decoded, so the text of a
  // value that no record reads (a lone surrogate escape, a stray byte) never
  // fails the read.
  bool skip_string() {
    if (p_ >= end_ || *p_ != '"') return false;  // callers have skipped white space
    ++p_;
    while (p_ < end_) {
      // Any stop other than a quote or a backslash counts as failure below, so this scan has to
      // run through bytes from 0x80 up, which plain_json_run's callers check as UTF-8 instead.
      p_ += unescaped_json_run(p_, static_cast<std::size_t>(end_ - p_));
      if (p_ >= end_) break;
      const unsigned char c = static_cast<unsigned char>(*p_++);
      if (c == '"') return true;
      if (c != '\\' || p_ >= end_) return false;  // a control character, or a cut escape
      switch (*p_++) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
        case 'u': {
          unsigned ignored;
          if (!hex4(ignored)) return false;
          break;
        }
        default: return false;
      }
    }
    return false;
  }

  // Passes over one value of any kind, checking its structure but keeping nothing. The depth test
  // comes before the kind is looked at, so even a plain number at depth 129 fails.
  bool skip_value(int depth) {
    if (depth > kMaxDepth) return false;
    switch (peek()) {
      case '"': return skip_string();
      case '{': {
        ++p_;
        if (consume('}')) return true;
        for (;;) {
          // After a comma another key must follow, so a trailing comma as in {"a":1,} fails here
          // on the closing brace.
          if (peek() != '"' || !skip_string() || !consume(':') || !skip_value(depth + 1)) return false;
          if (consume(',')) continue;
          return consume('}');
        }
      }
      case '[': {
        ++p_;
        if (consume(']')) return true;
        for (;;) {
          if (!skip_value(depth + 1)) return false;
          if (consume(',')) continue;
          return consume(']');
        }
      }
      case 't': return word("true");
      case 'f': return word("false");
      case 'n': return word("null");
      // Everything else must be a number; the end of the text and stray characters also land here,
      // and number() refuses them.
      default: return number();
    }
  }

private:
  bool word(const char* w) {
    std::size_t n = std::strlen(w);
    if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, w, n) != 0) return false;
    p_ += n;
    return true;
  }

  // Needs at least one digit, which is what makes "1." and "2e" fail in number().
  bool digits() {
    const char* s = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ > s;
  }

  // Checks the JSON number form without computing a value. After a leading zero no further integer
  // digit is taken: for "01" it stops before the 1, and the caller fails because it expects a
  // comma, a closing bracket or the end.
  bool number() {
    if (p_ < end_ && *p_ == '-') ++p_;
    if (p_ >= end_) return false;
    if (*p_ == '0') ++p_;
    else if (!digits()) return false;
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (!digits()) return false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return false;
    }
    return true;
  }

  // Moves past one multi-byte character, or leaves the position alone and returns false when the
  // scan reports anything but a valid one.
  bool valid_utf8_char() {
    std::size_t len;
    auto s = utf8_detail::scan(reinterpret_cast<const unsigned char*>(p_), static_cast<std::size_t>(end_ - p_), len);
    if (s != utf8_detail::Scan::valid) return false;
    p_ += len;
    return true;
  }

  // Reads exactly four hex digits in either case, shifting four bits for each: "00e9" gives 0xE9.
  // The length test up front lets the loop read without checking the end.
  bool hex4(unsigned& v) {
    if (end_ - p_ < 4) return false;
    v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = *p_++;
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
      else return false;
    }
    return true;
  }

  // Splits a code point into six-bit groups behind a lead byte that tells the length. 0xE9 takes
  // the second branch: 0xC0 | 3 and 0x80 | 0x29 give the bytes C3 A9. Surrogates must have been
  // joined or refused before this call.
  static void put_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // The rest of a string from a backslash on, decoded into `out`.
  bool escaped_rest(std::string& out) {
    // Alternates between copying plain runs and decoding the one byte that stopped the run; true
    // is returned only at the closing quote, so a string cut off by the end of the text fails.
    while (p_ < end_) {
      std::size_t run = plain_json_run(p_, static_cast<std::size_t>(end_ - p_));
      out.append(p_, run);
      p_ += run;
      if (p_ >= end_) break;
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        const char* s = p_;
        if (!valid_utf8_char()) return false;
        out.append(s, static_cast<std::size_t>(p_ - s));
        continue;
      }
      ++p_;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (p_ >= end_) return false;
      switch (*p_++) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned cp;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // lone trailing surrogate
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            unsigned low;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          put_utf8(out, cp);
          break;
        }
        default: return false;
      }
    }
    return false;
  }

  const char* p_;
  const char* end_;
  std::string& scratch_;
};

// Keys are short: compared inline, length and first byte first.
inline bool same_key(std::string_view name, std::string_view key) {
  // The size and emptiness tests come before name[0], so the first byte is read only when both
  // texts have one. Two empty texts count as equal.
  if (name.size() != key.size() || name.empty() || name[0] != key[0]) return name.size() == key.size() && name.empty();
  for (std::size_t i = 1; i < name.size(); ++i)
    if (name[i] != key[i]) return false;
  return true;
}

// Reads a record in object or array form. `read_field(i)` reads the value of
// field i at the current position; `seen` tells which fields were given.
template <std::size_t N, class ReadField>
bool read_record(Parser& ps, int depth, const std::array<std::string_view, N>& names,
                 std::array<bool, N>& seen, ReadField&& read_field) {
  if (depth > kMaxDepth) return false;
  seen.fill(false);
  if (ps.consume('{')) {
    if (ps.consume('}')) return true;
    for (;;) {
      std::string_view key;
      if (ps.peek() != '"' || !ps.string(key, ps.scratch()) || !ps.consume(':')) return false;
      std::size_t i = 0;
      while (i < N && !same_key(names[i], key)) ++i;
      if (i < N) {
        if (seen[i]) return false;
        seen[i] = true;
        if (!read_field(i)) return false;
      } else if (!ps.skip_value(depth + 1)) {
        return false;
      }
      if (ps.consume(',')) continue;
      return ps.consume('}');
    }
  }
  if (ps.consume('[')) {
    // Array form: position stands for the key, so the order of `names` matters. For the names type
    // and text, ["text","Hi"] fills both, while ["text"] fails at the missing comma and a third
    // element fails at the closing bracket.
    for (std::size_t i = 0; i < N; ++i) {
      if (i > 0 && !ps.consume(',')) return false;
      seen[i] = true;
      if (!read_field(i)) return false;
    }
    return ps.consume(']');
  }
  return false;
}

// Reading reuses the storage of `out` (stream events arrive by the thousand
// and would otherwise allocate every text afresh); fields a record does not
// give are reset afterwards by reset_unseen.
bool opt_string(Parser& ps, std::optional<std::string>& out) {
  if (ps.null()) {
    out.reset();
    return true;
  }
  if (ps.peek() != '"') return false;
  // An optional that already holds a string keeps it, and with it the capacity from the previous
  // event.
  if (!out) out.emplace();
  return ps.string_into(*out);
}

bool req_string(Parser& ps, std::string& out) { return ps.peek() == '"' && ps.string_into(out); }

// Overwrites the elements already in `out` one by one and adds new ones only past its end. With
// three old elements and two in the text, slots 0 and 1 are rewritten and resize drops the third.
// Since a slot may still hold an earlier record, each `read` must reset or require every field.
template <class T, class Read>
bool list(Parser& ps, int depth, std::vector<T>& out, Read read) {
  if (depth > kMaxDepth || !ps.consume('[')) return false;
  if (ps.consume(']')) {
    out.clear();
    return true;
  }
  std::size_t n = 0;
  for (;;) {
    if (n == out.size()) out.emplace_back();
    if (!read(ps, depth + 1, out[n])) return false;
    ++n;
    if (ps.consume(',')) continue;
    if (!ps.consume(']')) return false;
    out.resize(n);
    return true;
  }
}

// Keeps two cases apart: null empties the optional, while [] leaves an optional holding an empty
// vector.
template <class T, class Read>
bool opt_list(Parser& ps, int depth, std::optional<std::vector<T>>& out, Read read) {
  if (ps.null()) {
    out.reset();
    return true;
  }
  if (!out) out.emplace();
  return list(ps, depth, *out, read);
}

template <class T, class Read>
bool opt_record(Parser& ps, int depth, std::optional<T>& out, Read read) {
  if (ps.null()) {
    out.reset();
    return true;
  }
  // The old record is kept and read over, so `read` is responsible for clearing fields that the
  // new text leaves out.
  if (!out) out.emplace();
  return read(ps, depth, *out);
}

// The fields must be passed in the order of the reader's `names`, one for each entry, because only
// the position links them to `seen`. The comma fold runs left to right, so with seen {true, false}
// the first field stays and the second becomes empty.
template <std::size_t N, class... F>
void reset_unseen(const std::array<bool, N>& seen, F&... fields) {
  std::size_t i = 0;
  ((seen[i++] ? void() : void(fields = std::remove_reference_t<F>{})), ...);
}

// The error objects of the three services share one shape.
template <class E>
bool error_object(Parser& ps, int depth, E& out) {
  static constexpr std::array<std::string_view, 1> names{"message"};
  std::array<bool, 1> seen;
  // `seen` is filled by read_record, so it may be tested only after that call; && ensures this. An
  // object without "message" reads well as a record but fails here. Other keys in it are skipped.
  return read_record(ps, depth, names, seen, [&](std::size_t) { return req_string(ps, out.message); }) &&
         seen[0];
}

bool claude_block(Parser& ps, int depth, ClaudeContentBlock& out) {
  static constexpr std::array<std::string_view, 2> names{"type", "text"};
  std::array<bool, 2> seen;
  if (!read_record(ps, depth, names, seen,
                   [&](std::size_t i) { return i == 0 ? req_string(ps, out.type) : opt_string(ps, out.text); }) ||
      !seen[0])
    return false;
  // "type" is known to be present by now; it is passed all the same so that the text lines up with
  // seen[1].
  reset_unseen(seen, out.type, out.text);
  return true;
}

// `content` is a plain vector, so null, a missing key and [] all end as an empty one. An empty
// object is therefore accepted as a reply with neither blocks nor an error.
bool claude_response(Parser& ps, int depth, ClaudeResponse& out) {
  static constexpr std::array<std::string_view, 2> names{"content", "error"};
  std::array<bool, 2> seen;
  if (!read_record(ps, depth, names, seen, [&](std::size_t i) {
        if (i == 0) {
          if (ps.null()) {
            out.content.clear();
            return true;
          }
          return list(ps, depth + 1, out.content, claude_block);
        }
        return opt_record(ps, depth + 1, out.error, error_object<ClaudeError>);
      }))
    return false;
  reset_unseen(seen, out.content, out.error);
  return true;
}

bool gemini_part(Parser& ps, int depth, GeminiPartResponse& out) {
  static constexpr std::array<std::string_view, 1> names{"text"};
  std::array<bool, 1> seen;
  if (!read_record(ps, depth, names, seen, [&](std::size_t) { return opt_string(ps, out.text); })) return false;
  reset_unseen(seen, out.text);
  return true;
}

// "parts" is required and may not be null, but may be empty. Nothing needs resetting: the only
// field was either read or the record fails.
bool gemini_content(Parser& ps, int depth, GeminiCandidateContent& out) {
  static constexpr std::array<std::string_view, 1> names{"parts"};
  std::array<bool, 1> seen;
  return read_record(ps, depth, names, seen, [&](std::size_t) { return list(ps, depth + 1, out.parts, gemini_part); }) &&
         seen[0];
}

bool gemini_candidate(Parser& ps, int depth, GeminiCandidate& out) {
  static constexpr std::array<std::string_view, 1> names{"content"};
  std::array<bool, 1> seen;
  // Goes straight to gemini_content without a test for null, so a null "content" fails, unlike the
  // optional records elsewhere.
  return read_record(ps, depth, names, seen, [&](std::size_t) { return gemini_content(ps, depth + 1, out.content); }) &&
         seen[0];
}

// Depth grows by one per record and per list: the response is at 1, the candidates list at 2, a
// candidate at 3, its content at 4, the parts list at 5 and a part at 6.
[[gnu::flatten]] bool gemini_response(Parser& ps, int depth, GeminiResponse& out) {
  static constexpr std::array<std::string_view, 2> names{"candidates", "error"};
  std::array<bool, 2> seen;
  if (!read_record(ps, depth, names, seen, [&](std::size_t i) {
        return i == 0 ? opt_list(ps, depth + 1, out.candidates, gemini_candidate)
                      : opt_record(ps, depth + 1, out.error, error_object<GeminiErrorWrapper>);
      }))
    return false;
  reset_unseen(seen, out.candidates, out.error);
  return true;
}

bool or_choice_message(Parser& ps, int depth, ORChoiceMessage& out) {
  static constexpr std::array<std::string_view, 1> names{"content"};
  std::array<bool, 1> seen;
  if (!read_record(ps, depth, names, seen, [&](std::size_t) { return opt_string(ps, out.content); })) return false;
  reset_unseen(seen, out.content);
  return true;
}

// A choice without a message, or with a null one, is accepted and leaves `message` empty; callers
// must test it before use.
bool or_choice(Parser& ps, int depth, ORChoice& out) {
  static constexpr std::array<std::string_view, 1> names{"message"};
  std::array<bool, 1> seen;
  if (!read_record(ps, depth, names, seen, [&](std::size_t) { return opt_record(ps, depth + 1, out.message, or_choice_message); })) return false;
  reset_unseen(seen, out.message);
  return true;
}

bool or_response(Parser& ps, int depth, ORResponse& out) {
  static constexpr std::array<std::string_view, 2> names{"choices", "error"};
  std::array<bool, 2> seen;
  if (!read_record(ps, depth, names, seen, [&](std::size_t i) {
        return i == 0 ? opt_list(ps, depth + 1, out.choices, or_choice)
                      : opt_record(ps, depth + 1, out.error, error_object<ORError>);
      }))
    return false;
  reset_unseen(seen, out.choices, out.error);
  return true;
}

// Both fields are optional, so a delta of a kind that has no text still reads well and leaves
// `text` empty.
bool claude_delta(Parser& ps, int depth, ClaudeStreamDelta& out) {
  static constexpr std::array<std::string_view, 2> names{"type", "text"};
  std::array<bool, 2> seen;
  if (!read_record(ps, depth, names, seen,
                   [&](std::size_t i) { return opt_string(ps, i == 0 ? out.type : out.text); }))
    return false;
  reset_unseen(seen, out.type, out.text);
  return true;
}

// The entry points of stream lines are flattened: one body per record kind.
[[gnu::flatten]] bool claude_event(Parser& ps, int depth, ClaudeStreamEvent& out) {
  static constexpr std::array<std::string_view, 3> names{"type", "delta", "error"};
  std::array<bool, 3> seen;
  if (!read_record(ps, depth, names, seen, [&](std::size_t i) {
        if (i == 0) return opt_string(ps, out.type);
        if (i == 1) return opt_record(ps, depth + 1, out.delta, claude_delta);
        return opt_record(ps, depth + 1, out.error, error_object<ClaudeError>);
      }))
    return false;
  // Without this an event would show parts of the one before: after
  // {"type":"a","delta":{"text":"Hi"}}, the event {"type":"b"} gives no delta, and the old "Hi"
  // has to go.
  reset_unseen(seen, out.type, out.delta, out.error);
  return true;
}

bool or_delta(Parser& ps, int depth, ORStreamDelta& out) {
  static constexpr std::array<std::string_view, 1> names{"content"};
  std::array<bool, 1> seen;
  if (!read_record(ps, depth, names, seen, [&](std::size_t) { return opt_string(ps, out.content); })) return false;
  reset_unseen(seen, out.content);
  return true;
}

bool or_stream_choice(Parser& ps, int depth, ORStreamChoice& out) {
  static constexpr std::array<std::string_view, 1> names{"delta"};
  std::array<bool, 1> seen;
  if (!read_record(ps, depth, names, seen, [&](std::size_t) { return opt_record(ps, depth + 1, out.delta, or_delta); })) return false;
  reset_unseen(seen, out.delta);
  return true;
}

// Same outline as or_response, but the choices carry a "delta" in place of a "message"; a
// "message" key met here is skipped as unlisted.
[[gnu::flatten]] bool or_event(Parser& ps, int depth, ORStreamEvent& out) {
  static constexpr std::array<std::string_view, 2> names{"choices", "error"};
  std::array<bool, 2> seen;
  if (!read_record(ps, depth, names, seen, [&](std::size_t i) {
        return i == 0 ? opt_list(ps, depth + 1, out.choices, or_stream_choice)
                      : opt_record(ps, depth + 1, out.error, error_object<ORError>);
      }))
    return false;
  reset_unseen(seen, out.choices, out.error);
  return true;
}

template <class T, class Read>
bool read_whole_into(std::string_view json, T& into, Read read) {
  thread_local std::string scratch;  // kept from line to line of a stream
  Parser ps(json, scratch);
  // at_end runs only after a successful read and refuses text left behind the record, such as a
  // second object on the same line.
  const bool ok = read(ps, 1, into) && ps.at_end();
  // Only escaped keys are decoded into this buffer, so it normally stays small. Past 4096 bytes it
  // is swapped for an empty string, because a thread_local one would otherwise hold the memory as
  // long as the thread lives; clear() would keep the capacity.
  if (scratch.capacity() > 4096) std::string().swap(scratch);
  return ok;
}

// Starts from a fresh value and a buffer of its own, so nothing carries over between calls. A
// partly filled value is dropped on failure.
template <class T, class Read>
std::optional<T> read_whole(std::string_view json, Read read) {
  std::string scratch;
  Parser ps(json, scratch);
  T value;
  if (!read(ps, 1, value) || !ps.at_end()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<ClaudeResponse> read_claude_response(std::string_view json) {
  return read_whole<ClaudeResponse>(json, claude_response);
}
std::optional<GeminiResponse> read_gemini_response(std::string_view json) {
  return read_whole<GeminiResponse>(json, gemini_response);
}
std::optional<ORResponse> read_or_response(std::string_view json) { return read_whole<ORResponse>(json, or_response); }
std::optional<ClaudeStreamEvent> read_claude_stream_event(std::string_view json) {
  return read_whole<ClaudeStreamEvent>(json, claude_event);
}
std::optional<ORStreamEvent> read_or_stream_event(std::string_view json) {
  return read_whole<ORStreamEvent>(json, or_event);
}

bool read_claude_stream_event_into(std::string_view json, ClaudeStreamEvent& into) {
  return read_whole_into(json, into, claude_event);
}
bool read_or_stream_event_into(std::string_view json, ORStreamEvent& into) {
  return read_whole_into(json, into, or_event);
}
// Uses the same reader as read_gemini_response; only the reuse of `into` and of the buffer
// differs.
bool read_gemini_response_into(std::string_view json, GeminiResponse& into) {
  return read_whole_into(json, into, gemini_response);
}


}  // namespace zelu
