/*
 * Both writers append to the caller's string, copying stretches of ordinary bytes whole and
 * passing each byte that needs an escape to one shared helper. They differ in non-ASCII bytes: the
 * first checks each sequence, the second copies them unchecked.
 */
#include "core/json_text.h"

#include "core/json_scan.h"
#include "core/utf8_stream.h"

namespace zelu {
namespace {

// The escape of one byte that JSON does not allow as it stands: the quotation
// mark, the backslash and the control characters.
inline void append_escape(std::string& out, unsigned char c) {
  static constexpr char hex[] = "0123456789abcdef";
  switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default:
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 0xF];
  }
}

}  // namespace

void write_json_string(std::string& out, std::string_view text) {
  auto p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  out.reserve(out.size() + n + 2);
  out += '"';
  std::size_t run = 0, i = 0;
  // Bytes [run, i) are accepted but not yet appended. Flushing leaves `run` alone, so it must be
  // moved past the replaced byte afterwards, or text would be written twice.
  auto flush = [&] { out.append(text.data() + run, i - run); };
  while (i < n) {
    i += plain_json_run(text.data() + i, n - i);
    if (i >= n) break;
    const unsigned char c = p[i];
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      std::size_t len;
      // A sequence cut off by the end of the text is replaced too, as no later piece can complete
      // it.
      if (utf8_detail::scan(p + i, n - i, len) == utf8_detail::Scan::valid) {
        i += len;
        continue;
      }
      flush();
      out += "\xEF\xBF\xBD";
      i += len;
      run = i;
      continue;
    }
    flush();
    append_escape(out, c);
    ++i;
    run = i;
  }
  flush();
  out += '"';
}

void write_json_string_utf8(std::string& out, std::string_view text) {
  const std::size_t n = text.size();
  out.reserve(out.size() + n + 2);
  out += '"';
  std::size_t i = 0;
  while (i < n) {
    const std::size_t run = unescaped_json_run(text.data() + i, n - i);
    out.append(text.data() + i, run);
    i += run;
    if (i >= n) break;
    // Stepping past the escaped byte here lets the next run start after it.
    const unsigned char c = static_cast<unsigned char>(text[i++]);
    append_escape(out, c);
  }
  out += '"';
}

}  // namespace zelu
