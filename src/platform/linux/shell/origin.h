#pragma once

#include <initializer_list>
#include <string>

namespace zelu::platform::linux_shell {

// Whether `uri` lies inside `origin` ("zelu://app"): the origin itself or a
// path below it, nothing that merely starts with the same letters.
bool within_origin(const std::string& origin, const char* uri);

// Whether the scheme of `uri` is one of `schemes` (any letter case).
bool uri_has_scheme(const char* uri, std::initializer_list<const char*> schemes);

}  // namespace zelu::platform::linux_shell
