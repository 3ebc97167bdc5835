#include "restore/progress.h"

#include <json/json.h>
#include <unistd.h>

#include <ctime>

#include "platform/zmx_task.h"
#include "restore/run_observer.h"
#include "restore/syslog_message.h"

namespace restore {

void InitProgress(ZMX::Task* task, uint64_t total) {
  if (RunObserver* observer = CurrentRunObserver()) observer->OnTotal(total);
  if (task == nullptr || !task->hasProperty("data")) return;
  Json::Value data = task->getProperty("data");
  if (!data.isObject()) data = Json::Value(Json::objectValue);
  data["init"] = false;
  data["total"] = Json::UInt64(total);
  data["current"] = 0u;
  task->beginUpdate();
  task->setCreatePid(getpid());
  task->setProperty("data", data);
  if (!task->endUpdate()) RESTORE_SYSLOG(kRestoreNode, "%s:%d failed to write property to task");
}

int IncreaseProgress(ZMX::Task* task) {
  if (RunObserver* observer = CurrentRunObserver()) observer->OnNodeDone();
  if (task == nullptr) return 0;
  // Read and stored under one lock of the record; the task object keeps the
  // record it stored, so this parses the file only when another writer
  // changed it meanwhile.
  const Json::Int64 now = time(nullptr);
  const int rc = task->changeProperty("data", [now](Json::Value* data) {
    if (!data->isObject()) *data = Json::Value(Json::objectValue);
    const Json::Value& current = (*data)["current"];
    const uint64_t done = current.isConvertibleTo(Json::uintValue) ? current.asUInt64() : 0;
    (*data)["current"] = static_cast<Json::UInt>(done + 1);
    (*data)["last_update_time"] = now;
  });
  if (rc == 0) {
    RESTORE_SYSLOG(kUiUtil, "%s:%d failed to increase current for progress file\n");
    return -1;
  }
  return 0;  // a failed store never stops a restore
}

void ReportFailure(ZMX::Task* task, const char* key) {
  if (task == nullptr) return;
  Json::Value error(Json::objectValue);
  error["sec"] = "warning";
  error["key"] = key;
  (void)task->setProperty("error", error);
}

}  // namespace restore
