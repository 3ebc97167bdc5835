// The cache daemon (cloud-cached): answers cache clients on a Unix-domain
// socket, one request per connection, several connections at once, from a
// ZMXCache::CacheSet. The share-key action is answered only to root peers.
#pragma once

#include <atomic>
#include <condition_variable>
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
    int request_timeout_seconds = 10;  // silence allowed from a client
    int max_workers = 16;              // connections served at once
  };

  explicit Daemon(Options options);
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // Loads the caches, listens and writes the pid file. 0 or -1.
  [[nodiscard]] int Start();
  // Accepts and answers until RequestStop, then stops: the socket file and
  // the pid file are removed once every open connection has been answered.
  void Serve();
  // Safe from a signal handler.
  void RequestStop() { m_stop.store(true); }

  // The answer to one request from a peer running as `peer_uid`; null when
  // the action has no answer ("reload").
  std::unique_ptr<PObject> Answer(const PObject& request, uid_t peer_uid);

 private:
  void Handle(int fd);
  void Stop();

  Options m_options;
  CacheSet m_caches;
  IPCListener m_listener;
  std::atomic<bool> m_stop{false};
  std::mutex m_workers_lock;
  std::condition_variable m_workers_changed;
  int m_workers = 0;
  bool m_pid_written = false;
};

}  // namespace ZMXCache
