#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/web_shell.h"

namespace zelu::platform {

// Start at login for this program with the given arguments, under the
// entry named after `identifier`.
std::unique_ptr<Autostart> make_autostart(std::string identifier, std::string product_name,
                                          std::vector<std::string> arguments);

}  // namespace zelu::platform
