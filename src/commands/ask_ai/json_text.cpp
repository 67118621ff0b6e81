/*
 * Writes text as a quoted JSON string, escaping what JSON requires and replacing malformed UTF-8
 * with U+FFFD.
 */
#include "commands/ask_ai/json_text.h"

#include "commands/ask_ai/utf8_stream.h"

namespace zelu {

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  auto p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  out.reserve(out.size() + n + 2);
  out += '"';
  // `run` is the first byte not yet copied and `i` the byte under test. Flushing must precede each
  // escape to keep the order, and `run` then skips the replaced bytes.
  std::size_t run = 0, i = 0;
  auto flush = [&] { out.append(text.data() + run, i - run); };
  while (i < n) {
    const unsigned char c = p[i];
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      std::size_t len;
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
    ++i;
    run = i;
  }
  flush();
  out += '"';
}

}  // namespace zelu
