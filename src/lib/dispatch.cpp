#include "lib/dispatch.h"

#include <exception>

#include "lib/command_table.h"
#include "lib/task_pool.h"

namespace zelu {
namespace {

// Every orderly outcome is an Answer; an unexpected fault inside an
// implementation still answers, so no call is left waiting.
// An answer too large for a page is refused here, where the command is known.
Answer run_guarded(const CommandSpec& spec, AppState& state, InvokeMessage& message) {
  try {
    return bounded_answer(spec.name, spec.run(state, message));
  } catch (const std::exception& e) {
    return rejected_answer("command " + std::string(spec.name) + " failed: " + e.what());
  } catch (...) {
    return rejected_answer("command " + std::string(spec.name) + " failed");
  }
}

}  // namespace

bool dispatch_command(AppState& state, InvokeMessage& message) {
  const CommandSpec* spec = find_command(message.command);
  if (!spec) return false;
  if (message.too_deep) {
    message.responder.answer(rejected_answer(too_deep_text(message.command)));
    return true;
  }
  TaskPool* lane = spec->mode == CommandMode::Ordered ? state.ordered
                   : spec->mode == CommandMode::Capture ? state.capture
                                                         : nullptr;
  if (lane) {
    lane->submit([spec, &state, call = std::move(message)]() mutable {
      call.responder.answer(run_guarded(*spec, state, call));
    });
    return true;
  }
  if (spec->mode != CommandMode::Async) {
    message.responder.answer(run_guarded(*spec, state, message));
    return true;
  }
  if (!state.tasks) {
    message.responder.answer(rejected_answer("command " + message.command + " cannot run: no worker pool"));
    return true;
  }
  state.tasks->submit([spec, &state, call = std::move(message)]() mutable {
    call.responder.answer(run_guarded(*spec, state, call));
  });
  return true;
}

void handle_invoke(AppState& state, InvokeMessage message) {
  if (dispatch_command(state, message)) return;
  message.responder.answer(rejected_answer(command_not_found_text(message.command)));
}

}  // namespace zelu
