/*
 * Gives read access to the launch flag in the shared state.
 */
#include "lib/app_state.h"

namespace zelu {

bool is_silent_launch(const AppState& state) { return state.silent_launch; }

}  // namespace zelu
