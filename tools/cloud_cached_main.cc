// cloud-cached: the account-and-share cache daemon. Serves the cache client
// on PlatformPath("/tmp/cloud-cached-socket") until SIGTERM or SIGINT, then
// removes its socket file and its pid file.
#include <signal.h>

#include <cstdio>
#include <cstring>

#include "sdk/cache_daemon.h"

namespace {

ZMXCache::Daemon* g_daemon = nullptr;

void OnStopSignal(int) {
  if (g_daemon != nullptr) g_daemon->RequestStop();
}

void PrintUsage(FILE* out) {
  std::fputs(
      "usage: cloud-cached [--help]\n"
      "Runs the account-and-share cache daemon in the foreground. It answers on\n"
      "$TESSARINE_ROOT/tmp/cloud-cached-socket, writes its pid to\n"
      "$TESSARINE_ROOT/var/run/cloud-cached.pid and stops on SIGTERM or SIGINT.\n",
      out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
      PrintUsage(stdout);
      return 0;
    }
    std::fprintf(stderr, "cloud-cached: unknown argument '%s' (see --help)\n", argv[1]);
    return 2;
  }
  // A client that hangs up must not end the daemon.
  signal(SIGPIPE, SIG_IGN);
  ZMXCache::Daemon daemon(ZMXCache::Daemon::Options{});
  g_daemon = &daemon;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  if (daemon.Start() != 0) {
    std::fprintf(stderr, "cloud-cached: cannot start (socket or pid file)\n");
    return 1;
  }
  daemon.Serve();
  g_daemon = nullptr;
  return 0;
}
