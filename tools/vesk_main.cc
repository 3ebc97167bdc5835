// The administrator's multi-command tool: one subcommand family per subsystem.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "tools/vesk_command.h"

namespace vesk {
namespace {

// A function-local static is built on first use, so registrations made by static initialisers in
// other files find the table ready, whatever the initialisation order.
std::map<std::string, Command>& Table() {
  static std::map<std::string, Command> table;
  return table;
}

void PrintUsage(FILE* out) {
  std::fprintf(out, "usage: vesk COMMAND [ARGS...]\n\ncommands:\n");
  // The map is ordered by name, so commands are listed alphabetically, each name padded to ten
  // columns.
  for (const auto& [name, command] : Table()) std::fprintf(out, "  %-10s %s\n", name.c_str(), command.summary);
  std::fprintf(out, "\n'vesk COMMAND --help' describes a command.\n");
}

}  // namespace

bool RegisterCommand(const Command& command) {
  // emplace leaves an existing entry alone, so with duplicate names the first registration wins.
  Table().emplace(command.name, command);
  return true;
}

}  // namespace vesk

int main(int argc, char** argv) {
  // A missing command is a usage error: usage goes to stderr and the exit status is 2, the same as
  // for an unknown command.
  if (argc < 2) {
    vesk::PrintUsage(stderr);
    return 2;
  }
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    vesk::PrintUsage(stdout);
    return 0;
  }
  auto found = vesk::Table().find(argv[1]);
  if (found == vesk::Table().end()) {
    std::fprintf(stderr, "vesk: unknown command '%s'\n", argv[1]);
    return 2;
  }
  // Shifts argv by one so that the family sees its own name as argv[0].
  return found->second.run(argc - 1, argv + 1);
}
