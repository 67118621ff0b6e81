#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "lib/app_state.h"
#include "lib/command_args.h"
#include "lib/invoke.h"

namespace zelu {

enum class CommandMode {
  Sync,     // runs inside the dispatcher, on the calling (main) thread
  Ordered,  // runs on the one ordered worker, in the order the calls arrived
  Capture,  // runs on the capture lane, so a capture never waits for database work
  Async,    // handed to the worker pool; its task reads the arguments
};

// The handles a command receives besides its JSON arguments.
enum class CommandHandles {
  None,
  App,       // the application state
  AppAndDb,  // the application state with the notes database (must be open)
};

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

// One row of the command table: the command's name, how it runs, the
// arguments it reads in order, and the one function that implements it,
// wrapped so that it reads those arguments from the call and answers.
struct CommandSpec {
  std::string_view name;
  CommandMode mode;
  CommandHandles handles;
  std::vector<ArgSpec> args;
  std::function<Answer(AppState&, InvokeMessage&)> run;
};

// The command table: every command the web interface can call.
const std::vector<CommandSpec>& command_table();

// The row whose name equals `name` byte for byte, or null.
const CommandSpec* find_command(std::string_view name);

}  // namespace zelu
