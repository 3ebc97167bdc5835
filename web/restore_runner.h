// Runs one restore at a time the way the package's web interface does: it
// creates the task record (owner "admin", id "vesk_restore_progress", an
// empty "data" object), starts `vesk-restore "(V, N, S)" USER` away from any
// terminal, reads the record for progress and turns the tool's exit status
// into the outcome.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace web {

inline constexpr char kTaskOwner[] = "admin";
inline constexpr char kTaskId[] = "vesk_restore_progress";

struct RestoreTarget {
  uint64_t view_id = 0;
  uint64_t node_id = 0;
  uint64_t sync_id = 0;  // 0: the newest version that is not a deletion
};

struct RestoreStatus {
  std::string state = "idle";  // "idle", "running", "done", "failed"
  uint64_t current = 0;
  uint64_t total = 0;
  std::optional<int> exit;  // the tool's exit status once it ended
  std::string error;        // the record's error key, or why the run failed
};

class RestoreRunner {
 public:
  enum class StartResult { kStarted, kBusy, kFailed };

  // `tool` is the full path of vesk-restore.
  explicit RestoreRunner(std::string tool);
  // Waits for a running restore to end.
  ~RestoreRunner();
  RestoreRunner(const RestoreRunner&) = delete;
  RestoreRunner& operator=(const RestoreRunner&) = delete;

  // Starts a restore of `target` asked for by `user`. kBusy while a restore
  // runs, this server's or one whose task record names a live vesk-restore.
  [[nodiscard]] StartResult Start(const RestoreTarget& target, const std::string& user);
  // The state as `user` sees it: a running restore for everybody, the
  // outcome of the last one only for the user who started it.
  [[nodiscard]] RestoreStatus Status(const std::string& user);

 private:
  // True when the task record names a live restore tool.
  static bool RunningElsewhere();
  static void ReadProgress(RestoreStatus* status);
  void Wait(pid_t pid);

  std::string m_tool;
  std::mutex m_mutex;
  std::thread m_waiter;
  bool m_running = false;
  std::string m_user;  // who started the last restore
  std::optional<int> m_exit;
  std::string m_failure;  // set when the tool did not end with an exit status
};

}  // namespace web
