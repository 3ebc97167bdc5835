// vesk-web, the program behind `vesk web`: serves the web page that browses
// versions and starts restores, in the foreground until SIGINT or SIGTERM.
// A program of its own, so that the other families of vesk start without
// loading and initialising the HTTP and TLS libraries.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "service/database_service.h"
#include "tools/sibling_program.h"
#include "web/request_ids.h"
#include "web/web_server.h"

namespace {

constexpr char kUsage[] =
    "usage: vesk web [--listen ADDR:PORT] [--cert FILE --key FILE] [--session-idle SECONDS]\n"
    "\n"
    "Serves the web page where users of the package log in, browse the versions\n"
    "of their views and restore a file or folder, and its JSON API (see the README).\n"
    "\n"
    "  --listen ADDR:PORT      numeric address and port (default 127.0.0.1:8080;\n"
    "                          [::1]:PORT for IPv6; port 0 picks a free one)\n"
    "  --cert FILE --key FILE  serve HTTPS with this PEM certificate chain and key;\n"
    "                          required for any address but a loopback one\n"
    "  --session-idle SECONDS  log a session out after this long unused (default 1800)\n"
    "\n"
    "It prints the URL it answers on and runs until interrupted. Restores run\n"
    "vesk-restore from the folder of this program.\n";

int Usage(const std::string& problem) {
  std::fprintf(stderr, "vesk web: %s\n", problem.c_str());
  return 2;
}

int ParseOptions(int argc, char** argv, web::WebOptions* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage("missing value after " + arg + "; see 'vesk web --help'");
    const std::string value = argv[++i];
    if (arg == "--listen") {
      if (!web::ParseListenAddress(value, &options->listen)) return Usage("--listen takes ADDR:PORT, got " + value);
    } else if (arg == "--cert") {
      options->cert_file = value;
    } else if (arg == "--key") {
      options->key_file = value;
    } else if (arg == "--session-idle") {
      uint64_t seconds = 0;
      if (!web::ParseId(value, &seconds) || seconds == 0 || seconds > 86400 * 7) {
        return Usage("--session-idle takes a number of seconds (1 to 604800)");
      }
      options->session_idle = std::chrono::seconds(seconds);
    } else {
      return Usage("unknown option " + arg + "; see 'vesk web --help'");
    }
  }
  return 0;
}

int RunWeb(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  web::WebOptions options;
  if (int rc = ParseOptions(argc, argv, &options); rc != 0) return rc;
  options.restore_tool = SiblingProgram("vesk-restore");

  // Signals are taken by sigwait below; every thread started from here on
  // inherits the mask. A vanished client must not end the server.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  if (StartDatabases() < 0) {
    std::fprintf(stderr, "vesk web: the repository is not set up (run 'vesk repo init --volume DIR')\n");
    return 1;
  }
  web::WebServer server(options);
  std::string error;
  if (server.Bind(&error) != 0) {
    (void)StopDatabases();
    return Usage(error);
  }
  std::printf("vesk web: serving %s\n", server.Url().c_str());
  std::fflush(stdout);

  bool served = true;
  std::thread serving([&] {
    served = server.Serve();
    kill(getpid(), SIGTERM);  // wakes the sigwait below when serving failed
  });
  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  server.Stop();
  serving.join();
  (void)StopDatabases();
  if (!served) {
    std::fprintf(stderr, "vesk web: serving failed\n");
    return 1;
  }
  return 0;
}

}  // namespace

// Run as `vesk web ARGS...` (see tools/cmd_web.cc) or directly.
int main(int argc, char** argv) { return RunWeb(argc, argv); }
