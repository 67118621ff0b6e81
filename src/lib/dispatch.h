#pragma once

#include "lib/app_state.h"
#include "lib/invoke.h"

namespace zelu {

// The native end of the command contract. For a name in the command table
// (compared byte for byte) it answers the call exactly once and returns true:
// a synchronous command runs here, on the calling thread; an ordered one is
// queued on `state.ordered` (one thread, so calls keep their order) or runs
// here when there is none; a capture likewise on `state.capture`, its own
// lane, so that it never waits behind database work; an asynchronous one is moved, its arguments still
// unread, into a task on `state.tasks` and answered from a worker thread when
// it finishes. For any other name it returns false and leaves `message`
// untouched, unanswered.
// Answers of ordered and asynchronous commands are given on worker threads,
// so the responder's callback must be safe to call from any thread.
bool dispatch_command(AppState& state, InvokeMessage& message);

// What the shell's handler does with one message: dispatch it, and reject a
// name outside the table with the command-not-found text.
void handle_invoke(AppState& state, InvokeMessage message);

}  // namespace zelu
