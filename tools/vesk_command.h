// The subcommand families of `vesk`. Each family file registers itself with
// VESK_COMMAND; vesk_main.cc dispatches on the first argument.
#pragma once

#include <string_view>

namespace vesk {

// Runs a family with argv[0] being the family name. Returns the exit status.
using CommandFn = int (*)(int argc, char** argv);

struct Command {
  const char* name;
  const char* summary;
  CommandFn run;
};

// Adds `command` to the process-wide table; returns true so that it can
// initialise a static.
bool RegisterCommand(const Command& command);

}  // namespace vesk

#define VESK_COMMAND(name, summary, fn) \
  static const bool vesk_registered_##fn = ::vesk::RegisterCommand({name, summary, fn})
