// A sandboxed package for end-to-end restore tests: platform accounts and
// shares, an initialised repository, the task record, and helpers that run
// the real executables.
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

#include "common/testing/sandbox.h"

namespace restore_test {

class RestoreEnv {
 public:
  RestoreEnv();
  ~RestoreEnv();

  const testing_util::SandboxRoot& root() const { return m_root; }
  const std::string& volume() const { return m_volume; }
  // Alice's sync folder (her home folder's "Tessarine").
  const std::string& home() const { return m_home; }
  uint64_t view_id() const { return m_view_id; }

  // Runs `vesk ARGS`; the exit status, standard output in `*out`.
  int Vesk(const std::string& args, std::string* out = nullptr) const;
  // `vesk repo commit alice LOCAL VIEWPATH EXTRA`; the JSON lines printed.
  std::vector<Json::Value> Commit(const std::string& local, const std::string& view_path,
                                  const std::string& extra = "", const std::string& owner = "alice") const;
  // Runs vesk-restore with `args` (already quoted); its exit status.
  int Restore(const std::string& args) const;
  // The task record's properties.
  Json::Value Task() const;
  // The rows of the activity log, as "event|uid|user|view|owner|type|paths|values".
  std::vector<std::string> LogRows() const;
  // Every file and folder below `folder`, with type, size, mode and content
  // digest, one line each: a picture to compare before and after.
  std::string Snapshot(const std::string& folder) const;

  // A share named `name` with its folder, optionally encrypted with a key.
  void AddShare(const std::string& name, bool encrypted);
  // Starts and stops the cache daemon.
  void StartCacheDaemon();
  void StopCacheDaemon();

 private:
  testing_util::SandboxRoot m_root;
  std::string m_volume;
  std::string m_home;
  uint64_t m_view_id = 0;
  int m_daemon = -1;
};

std::string Quote(const std::string& text);
// `text` as JSON; a test failure when it is not.
Json::Value ParseJson(const std::string& text);

}  // namespace restore_test
