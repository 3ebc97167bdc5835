// Test helpers of the cache tests: a sandboxed platform with accounts,
// shares and a share key, and a cache daemon served from a thread.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <thread>

#include "common/platform_path.h"
#include "common/testing/sandbox.h"
#include "sdk/cache_daemon.h"

namespace testing_util {

inline std::string ShareKeyBytes() {
  std::string key;
  for (int i = 0; i < 64; ++i) key.push_back(static_cast<char>(i * 7 + 1));
  return key;
}

// Writes the platform's account and share files under the sandbox root.
inline void WritePlatformFiles(const SandboxRoot& root) {
  for (const char* dir : {"/etc", "/etc/orva", "/etc/orva/share-keys", "/tmp", "/var", "/var/run"}) {
    mkdir(root.Path(dir).c_str(), 0755);
  }
  WriteFile(root.Path("/etc/passwd"),
            "alice:x:1001:100:Alice:/home/alice:/bin/sh\n"
            "bob:x:1002:100:Bob:/home/bob:/bin/sh\n");
  WriteFile(root.Path("/etc/group"), "users:x:100:\nadministrators:x:101:alice\n");
  // bob expired on day 1 of the epoch.
  WriteFile(root.Path("/etc/shadow"), "alice:*:19000:0:99999:7:::\nbob:*:19000:0:99999:7::1:\n");
  WriteFile(root.Path("/etc/orva/shares.conf"),
            "[docs]\npath=/volume1/docs\n"
            "[secret]\npath=/volume1/secret\nencryption=yes\nmounted=no\n"
            "[open]\npath=/volume1/open\nencryption=yes\n"
            "[usb]\npath=/volumeUSB1/usbshare\n"
            "[usbenc]\npath=/volumeUSB1/usbenc\nencryption=yes\n");
  const std::string key_path = root.Path("/etc/orva/share-keys/secret.key");
  WriteFile(key_path, ShareKeyBytes());
  chmod(key_path.c_str(), 0600);
}

// A cache daemon on the sandbox's socket, served from a thread until the
// object goes.
class DaemonThread {
 public:
  explicit DaemonThread(ZMXCache::Daemon::Options options = {}) : m_daemon(std::move(options)) {
    signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(0, m_daemon.Start());
    m_thread = std::thread([this] { m_daemon.Serve(); });
  }
  ~DaemonThread() { Stop(); }
  void Stop() {
    if (!m_thread.joinable()) return;
    m_daemon.RequestStop();
    m_thread.join();
  }
  ZMXCache::Daemon& daemon() { return m_daemon; }

 private:
  ZMXCache::Daemon m_daemon;
  std::thread m_thread;
};

}  // namespace testing_util
