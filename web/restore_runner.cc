/*
 * Runs the restore tool as a child process and reports its state. Start creates the task record,
 * spawns the tool and hands the pid to a waiter thread. Wait stores the exit status or a failure,
 * and Status combines that with progress read from the record. m_mutex guards the state; a restore
 * started by another process is found through the pid in the task record.
 */
#include "web/restore_runner.h"

#include <json/json.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/zmx_task.h"
#include "web/restore_process.h"

namespace web {
namespace {

constexpr char kToolName[] = "vesk-restore";

// View 3, node 7, sync 0 gives "(3, 7, 0)".
std::string TargetArgument(const RestoreTarget& target) {
  return "(" + std::to_string(target.view_id) + ", " + std::to_string(target.node_id) + ", " +
         std::to_string(target.sync_id) + ")";
}

// A missing or non-integral counter reads as 0.
uint64_t Counter(const Json::Value& data, const char* key) {
  const Json::Value& value = data[key];
  return value.isUInt64() ? value.asUInt64() : 0;
}

}  // namespace

RestoreRunner::RestoreRunner(std::string tool) : m_tool(std::move(tool)) {}

RestoreRunner::~RestoreRunner() {
  // Blocks until the waiter has seen the tool end, since Wait uses this object.
  if (m_waiter.joinable()) m_waiter.join();
}

bool RestoreRunner::RunningElsewhere() {
  ZMX::Task task(kTaskOwner, kTaskId);
  const Json::Value pid = task.getProperty(ZMX::Task::kCreatePidProperty);
  // The pid must be positive and fit an int32 before the cast to pid_t.
  if (!pid.isInt64() || pid.asInt64() <= 0 || pid.asInt64() > INT32_MAX) return false;
  return ProcessRunsProgram(static_cast<pid_t>(pid.asInt64()), kToolName);
}

void RestoreRunner::ReadProgress(RestoreStatus* status) {
  const Json::Value record = ZMX::Task(kTaskOwner, kTaskId).getProperties();
  if (record.isMember("data") && record["data"].isObject()) {
    status->current = Counter(record["data"], "current");
    status->total = Counter(record["data"], "total");
  }
  if (record.isMember("error") && record["error"].isObject() && record["error"]["key"].isString()) {
    status->error = record["error"]["key"].asString();
  }
}

RestoreRunner::StartResult RestoreRunner::Start(const RestoreTarget& target, const std::string& user) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_running || RunningElsewhere()) return StartResult::kBusy;
  // m_running being false means Wait has already finished under the lock, so this join does not
  // wait for a tool.
  if (m_waiter.joinable()) m_waiter.join();  // the last restore has ended: its waiter is done
  Json::Value record(Json::objectValue);
  record["data"] = Json::Value(Json::objectValue);
  if (ZMX::Task::Create(kTaskOwner, kTaskId, record) != 0) return StartResult::kFailed;
  pid_t pid = -1;
  if (SpawnDetachedFromTerminal({m_tool, TargetArgument(target), user}, &pid) != 0) return StartResult::kFailed;
  m_running = true;
  m_user = user;
  m_exit.reset();
  m_failure.clear();
  m_waiter = std::thread(&RestoreRunner::Wait, this, pid);
  return StartResult::kStarted;
}

void RestoreRunner::Wait(pid_t pid) {
  int status = 0;
  pid_t rc;
  do {
    rc = waitpid(pid, &status, 0);
  } while (rc < 0 && errno == EINTR);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_running = false;
  if (rc < 0) {
    m_failure = std::string("lost track of the restore tool: ") + std::strerror(errno);
  } else if (WIFEXITED(status)) {
    m_exit = WEXITSTATUS(status);
  } else {
    m_failure = "the restore tool was ended by signal " + std::to_string(WTERMSIG(status));
  }
}

RestoreStatus RestoreRunner::Status(const std::string& user) {
  RestoreStatus status;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_running || RunningElsewhere()) {
    status.state = "running";
    ReadProgress(&status);
    // While a restore runs, an error key left in the record is not reported.
    status.error.clear();
    return status;
  }
  // An empty m_user means no restore was started here.
  if (m_user.empty() || m_user != user) return status;  // idle for everybody else
  ReadProgress(&status);
  status.exit = m_exit;
  // An exit status other than 0, or none at all, is a failure; a message from Wait replaces the
  // record's error key.
  if (m_exit && *m_exit == 0) {
    status.state = "done";
    status.error.clear();
  } else {
    status.state = "failed";
    if (!m_failure.empty()) status.error = m_failure;
  }
  return status;
}

}  // namespace web
