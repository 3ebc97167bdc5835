// cloud-cached: the account-and-share cache daemon. Serves the cache client
// on PlatformPath("/tmp/cloud-cached-socket") until SIGTERM or SIGINT, then
// removes its socket file and its pid file. By default it detaches: the
// command returns once the daemon listens and its pid file is written.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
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
      "usage: cloud-cached [--foreground] [--help]\n"
      "Runs the account-and-share cache daemon. It answers on\n"
      "$TESSARINE_ROOT/tmp/cloud-cached-socket, writes its pid to\n"
      "$TESSARINE_ROOT/var/run/cloud-cached.pid once it listens, and stops on\n"
      "SIGTERM or SIGINT. Without --foreground it detaches into a session of its\n"
      "own and the command exits 0 once the daemon is ready (1 when it cannot\n"
      "start, for example while another instance runs).\n",
      out);
}

// Runs the daemon in this process. `ready_fd`, when not -1, is told one byte
// once the daemon is ready and is closed then (or on failure, unwritten);
// standard error then moves to `null_fd` (when not -1), so that nobody
// waits on the daemon's end of a pipe.
int RunDaemon(int ready_fd, int null_fd) {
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
    std::fprintf(stderr, "cloud-cached: cannot start: another instance runs, or the socket or pid file is unusable\n");
    g_daemon = nullptr;
    return 1;
  }
  if (ready_fd >= 0) {
    const char ready = 1;
    (void)write(ready_fd, &ready, 1);  // the parent exits 0 on it
    close(ready_fd);
  }
  if (null_fd >= 0) dup2(null_fd, STDERR_FILENO);
  daemon.Serve();
  g_daemon = nullptr;
  return 0;
}

// Forks the daemon into a session of its own; the parent waits until the
// daemon is ready or has failed, and gives the exit status.
int Detach() {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) {
    std::perror("cloud-cached: pipe");
    return 1;
  }
  const pid_t child = fork();
  if (child < 0) {
    std::perror("cloud-cached: fork");
    return 1;
  }
  if (child > 0) {
    close(ready[1]);
    char byte = 0;
    ssize_t n;
    while ((n = read(ready[0], &byte, 1)) < 0 && errno == EINTR) {
    }
    return n == 1 ? 0 : 1;
  }
  close(ready[0]);
  setsid();
  if (chdir("/") != 0) _exit(1);
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    // Standard error stays until the daemon is ready, so that a failure to
    // start is still seen by whoever ran the command.
  }
  const int rc = RunDaemon(ready[1], null);
  _exit(rc);
}

}  // namespace

int main(int argc, char** argv) {
  bool foreground = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      PrintUsage(stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--foreground") == 0) {
      foreground = true;
      continue;
    }
    std::fprintf(stderr, "cloud-cached: unknown argument '%s' (see --help)\n", argv[i]);
    return 2;
  }
  return foreground ? RunDaemon(-1, -1) : Detach();
}
