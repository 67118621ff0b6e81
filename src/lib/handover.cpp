/*
 * Packs a launch's folder and arguments into one NUL-ended byte string and unpacks it again,
 * cleaning the bytes to valid UTF-8 before splitting them.
 */
#include "lib/handover.h"

namespace zelu {

std::string encode_handover(std::string_view cwd, const std::vector<std::string>& args) {
  std::string out(cwd);
  out += '|';
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) out += '|';
    out += args[i];
  }
  out += '\0';
  return out;
}

std::string utf8_lossy(std::string_view s) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t len = 0;
    // Bounds for the second byte only. The narrower ones below shut out overlong forms (E0, F0),
    // surrogates (ED) and values above U+10FFFF (F4).
    unsigned char lo = 0x80, hi = 0xBF;
    if (b < 0x80) len = 1;
    else if (b >= 0xC2 && b <= 0xDF) len = 2;
    else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    }
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // Take the longest well-formed prefix; a broken sequence becomes one
    // replacement character and reading resumes at the offending byte.
    size_t k = 1;
    // Example: for E2 82 41 the loop stops at k = 2, one replacement stands for E2 82, and 41 is
    // read next as "A".
    for (; k < len && i + k < s.size(); ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      if (c < l || c > h) break;
    }
    if (k == len) {
      out.append(s.substr(i, len));
    } else {
      out += kReplacement;
    }
    i += k;
  }
  return out;
}

Handover decode_handover(std::string_view bytes) {
  // Without a NUL this is npos, and substr then takes all the bytes.
  const size_t nul = bytes.find('\0');
  const std::string text = utf8_lossy(bytes.substr(0, nul));
  std::vector<std::string> pieces;
  size_t start = 0;
  // Adds at least one piece even for empty text, so front() below is valid. "a||b" gives the
  // folder "a" and the arguments "" and "b".
  for (;;) {
    const size_t bar = text.find('|', start);
    pieces.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  Handover h;
  h.cwd = std::move(pieces.front());
  h.args.assign(std::make_move_iterator(pieces.begin() + 1), std::make_move_iterator(pieces.end()));
  return h;
}

}  // namespace zelu
