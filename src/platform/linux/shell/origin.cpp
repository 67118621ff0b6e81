/*
 * Two checks on an address, by prefix and by scheme, that both answer false for null.
 */
#include "platform/linux/shell/origin.h"

#include <glib.h>

#include <cstring>

namespace zelu::platform::linux_shell {

bool within_origin(const std::string& origin, const char* uri) {
  if (!uri) return false;
  const size_t n = origin.size();
  return std::strncmp(uri, origin.c_str(), n) == 0 &&
         (uri[n] == '/' || uri[n] == '\0' || uri[n] == '#' || uri[n] == '?');
}

bool uri_has_scheme(const char* uri, std::initializer_list<const char*> schemes) {
  if (!uri) return false;
  char* scheme = g_uri_parse_scheme(uri);
  if (!scheme) return false;
  bool hit = false;
  for (const char* s : schemes) hit = hit || g_ascii_strcasecmp(scheme, s) == 0;
  g_free(scheme);
  return hit;
}

}  // namespace zelu::platform::linux_shell
