// The cache daemon (cloud-cached): answers cache clients on a Unix-domain
// socket, one request per connection, several connections at once, from a
// ZMXCache::CacheSet. The share-key and reload actions obey root peers only.
//
// Every local account can reach the socket, so what one client can make the
// daemon hold is bounded: a connection lives at most a few seconds in all,
// reads at most a small byte budget, and an account other than root keeps
// at most a few connections open (more are closed at accept). Root peers
// have connection slots of their own and never wait behind other accounts.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "messaging/ipc_listener.h"
#include "messaging/pobject.h"
#include "sdk/cache_store.h"

namespace ZMXCache {

class Daemon {
 public:
  struct Options {
    std::string socket_path;  // PlatformPath("/tmp/cloud-cached-socket") when empty
    std::string pid_path;     // PlatformPath("/var/run/cloud-cached.pid") when empty
    Clock clock = SystemClock();
    int connection_seconds = 5;          // a connection's whole life
    int max_connections_per_user = 4;    // open at once, per account other than root
    int max_user_connections = 16;       // open at once, all accounts other than root
    int max_root_connections = 16;       // open at once, root
    uint64_t request_byte_budget = 16384;  // bytes read from one connection
  };

  explicit Daemon(Options options);
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // Takes the lock beside the pid file ("<pid file>.lock"), makes sure no
  // live instance answers on the socket (a socket another account bound is
  // removed), loads the caches, listens and then writes the pid file. 0, or
  // -1 (logged) when another instance runs or a step fails.
  [[nodiscard]] int Start();
  // Accepts and answers until RequestStop, then stops: open connections are
  // cut, the socket file is removed, and the pid file too while it still
  // names this process.
  void Serve();
  // Safe from a signal handler.
  void RequestStop() { m_stop.store(true); }

  // The answer to one request from a peer running as `peer_uid`; null when
  // the action has no answer ("reload").
  std::unique_ptr<PObject> Answer(const PObject& request, uid_t peer_uid);

 private:
  struct Connection {
    int fd;
    uid_t uid;
    int64_t deadline_us;
  };

  // Registers an accepted connection when its account has a free slot: its
  // id, or 0 when it must be closed.
  uint64_t Admit(int fd, uid_t uid);
  // Unregisters connection `id`; its descriptor may be closed afterwards.
  void Forget(uint64_t id);
  // Cuts every connection whose deadline has passed (all with `all`).
  void CutOverdue(bool all);
  void Handle(int fd, uid_t uid, uint64_t id);
  // 1 when an instance of root or of our euid answers on the socket path,
  // 0 when none does (a squatter's socket is removed), -1 on failure.
  int ProbeSocket();
  int WritePidFile();
  void RemovePidFile();
  void ReleaseInstanceLock();
  void Stop();

  Options m_options;
  CacheSet m_caches;
  IPCListener m_listener;
  std::atomic<bool> m_stop{false};
  std::mutex m_connections_lock;
  std::condition_variable m_connections_changed;
  std::map<uint64_t, Connection> m_connections;
  uint64_t m_next_id = 1;
  int m_lock_fd = -1;  // the lock file beside the pid file, locked while running
  bool m_pid_written = false;
};

}  // namespace ZMXCache
