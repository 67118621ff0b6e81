/*
 * Carries out one desktop action named by a type string and a payload. Each kind of action checks
 * its payload first, then requires an opener, then passes the request on and puts its own prefix
 * before an error. Web addresses are limited by scheme, paths are handed over without a scheme
 * test, and search text is encoded into a fixed address.
 */
#include "lib/system_actions.h"

namespace zelu {
namespace {

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The scheme of an absolute address, lower-cased; empty when there is none.
std::string address_scheme(std::string_view address) {
  std::size_t colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0 || !ascii_alpha(address[0])) return {};
  std::string scheme;
  for (char c : address.substr(0, colon)) {
    // A character outside this set before the first colon means there is no scheme: "a/b:c" stops
    // at the slash and gives an empty result, while "MailTo:x" gives "mailto".
    if (!ascii_alpha(c) && !ascii_digit(c) && c != '+' && c != '-' && c != '.') return {};
    scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return scheme;
}

// Success passes through unchanged; just the error text gains the prefix.
Status with_prefix(const char* prefix, Status outcome) {
  if (outcome) return outcome;
  return Status::err(std::string(prefix) + outcome.error());
}

constexpr const char kNoOpener[] = "no desktop handler is available";

// The desktop reads addresses, paths and arguments only up to a NUL: the rest
// would be lost and another target used.
bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

// Works byte by byte, so a UTF-8 character of two bytes becomes two escapes: "a é" gives
// "a+%C3%A9".
std::string form_urlencode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Three output bytes per input byte is the worst case, so the loop does not reallocate.
  out.reserve(text.size() * 3);
  for (char ch : text) {
    // Plain char may be signed; without the conversion a byte above 0x7F could shift to a negative
    // table index.
    auto byte = static_cast<unsigned char>(ch);
    if (ascii_alpha(ch) || ascii_digit(ch) || ch == '*' || ch == '-' || ch == '.' || ch == '_') {
      out += ch;
    } else if (ch == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

Status execute_system_action(platform::Opener* opener, const std::string& action_type,
                             const std::string& payload) {
  if (action_type == "open_url") {
    if (holds_nul(payload)) return Status::err("Failed to open URL: the address holds a NUL character");
    std::string scheme = address_scheme(payload);
    // Compared in lower case, so "HTTPS:" passes. An address without a scheme gives an empty
    // string and is refused here too.
    if (scheme != "http" && scheme != "https" && scheme != "mailto")
      return Status::err("Failed to open URL: only http, https and mailto addresses are opened");
    // Tested after the payload, so a refused address reports its own reason even when there is no
    // opener.
    if (!opener) return Status::err(std::string("Failed to open URL: ") + kNoOpener);
    return with_prefix("Failed to open URL: ", opener->open_uri(payload));
  }
  if (action_type == "open_file" || action_type == "open_folder") {
    if (holds_nul(payload)) return Status::err("Failed to open path: the path holds a NUL character");
    if (!opener) return Status::err(std::string("Failed to open path: ") + kNoOpener);
    return with_prefix("Failed to open path: ", opener->open_path(payload));
  }
  if (action_type == "search_web") {
    // Needs no NUL check, since the encoding turns a NUL into "%00".
    std::string address = std::string(kWebSearchEndpoint) + "?q=" + form_urlencode(payload);
    if (!opener) return Status::err(std::string("Failed to open search URL: ") + kNoOpener);
    return with_prefix("Failed to open search URL: ", opener->open_uri(address));
  }
  if (action_type == "open_in_vscode") {
    if (holds_nul(payload)) return Status::err("Failed to spawn VS Code: the path holds a NUL character");
    if (!payload.empty() && payload[0] == '-')
      return Status::err("Failed to spawn VS Code: a path starting with \"-\" is not passed to the editor");
    if (!opener) return Status::err(std::string("Failed to spawn VS Code: ") + kNoOpener);
    // The path travels as one element of the argument list, so spaces in it do not split it.
    return with_prefix("Failed to spawn VS Code: ", opener->spawn_detached("code", {payload}));
  }
  return Status::err("Unknown action type: " + action_type);
}

}  // namespace zelu
