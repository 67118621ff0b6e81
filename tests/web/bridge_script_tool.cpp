// Prints the scripts the shell injects, for the page tests:
//   zelu_bridge_script_tool user-script <label>
//   zelu_bridge_script_tool event <name> <payload-json>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/bridge_script.h"

int main(int argc, char** argv) {
  std::string out;
  if (argc == 3 && std::strcmp(argv[1], "user-script") == 0) {
    out = zelu::config::bridge_user_script(argv[2]);
  } else if (argc == 4 && std::strcmp(argv[1], "event") == 0) {
    out = zelu::config::event_dispatch_script(argv[2], argv[3]);
  } else {
    std::fprintf(stderr, "usage: zelu_bridge_script_tool user-script <label> | event <name> <payload-json>\n");
    return 2;
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
