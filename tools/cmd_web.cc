// `vesk web`: runs vesk-web, the web server installed beside vesk, with the
// same arguments (see tools/web_main.cc).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/sibling_program.h"
#include "tools/vesk_command.h"

namespace {

int RunWeb(int argc, char** argv) {
  const std::string program = SiblingProgram("vesk-web");
  std::vector<char*> args(argv, argv + argc);
  args[0] = const_cast<char*>(program.c_str());
  args.push_back(nullptr);
  std::fflush(nullptr);
  execv(program.c_str(), args.data());
  std::fprintf(stderr, "vesk web: cannot run %s: %s\n", program.c_str(), std::strerror(errno));
  return 1;
}

}  // namespace

VESK_COMMAND("web", "serve the web page to browse versions and restore", RunWeb);
