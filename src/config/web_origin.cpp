/*
 * Builds page addresses under the app's origin and tests whether a URI belongs to it.
 */
#include "config/web_origin.h"

#include "config/csp.h"

namespace zelu::config {

std::string page_url(std::string_view window_url) {
  std::string url(kOrigin);
  if (!window_url.starts_with('/')) url += '/';
  url += window_url;
  return url;
}

bool is_own_origin(std::string_view uri) {
  if (!uri.starts_with(kOrigin)) return false;
  const std::string_view rest = uri.substr(kOrigin.size());
  return rest.empty() || rest.front() == '/';
}

std::string_view content_security_policy() { return kContentSecurityPolicyText; }

}  // namespace zelu::config
