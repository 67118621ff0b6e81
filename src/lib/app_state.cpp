#include "lib/app_state.h"

namespace zelu {

bool has_silent_flag(const std::vector<std::string>& args) {
  for (const std::string& a : args)
    if (a == "--silent") return true;
  return false;
}

bool is_silent_launch(const AppState& state) { return state.silent_launch; }

}  // namespace zelu
