// Restore progress in the task record that the web interface polls: the
// node total at the start, one increment per prepared node, and the reason
// of a failure.
#pragma once

#include <cstdint>

namespace ZMX {
class Task;
}

namespace restore {

// When the record has "data": sets "init" false, "total" `total` and
// "current" 0 and stores them with this process as the working one. Other
// keys of "data" stay. A failed store is logged; the restore goes on.
void InitProgress(ZMX::Task* task, uint64_t total);

// Adds one to "current" and stamps "last_update_time". A null task is not an
// error (0); a record without "data" gives -1.
int IncreaseProgress(ZMX::Task* task);

// Records {"sec": "warning", "key": key} as the task's "error".
void ReportFailure(ZMX::Task* task, const char* key);

}  // namespace restore
