/*
 * Runs the package's updater, waits for it, and judges the upgrade by the "status" key the updater
 * wrote to the enable-status file, not by how the process exited. The status this code writes
 * depends on the case: "error" when the updater cannot run or leaves an unknown value, and nothing
 * written when the file cannot be read or the updater reported its own failure.
 */
#include "service/database_upgrade.h"

#include <string>

#include "common/platform_path.h"
#include "fsutil/logger.h"
#include "platform/key_value.h"
#include "service/daemon_control.h"
#include "service/service_paths.h"
#include "service/service_status.h"

namespace service {
namespace {

constexpr char kComponent[] = "service_ctrl_debug";

}  // namespace

int UpgradeDatabase() {
  if (RunCommand({PlatformPath(kUpdater)}, true) < 0) {
    TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): failed to upgrade database\n");
    (void)SetServiceStatus("error");  // logged by itself
    return -1;
  }
  char value[32] = {};
  // The read must return exactly 1. The value lands in a zeroed 32-byte buffer and is then
  // compared as a string.
  if (QLIBCFileGetKeyValue(PlatformPath(kEnableStatusFile).c_str(), "status", value, sizeof(value)) != 1) {
    TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): failed to get updater status, leave the status unchanged\n");
    return -1;
  }
  const std::string status = value;
  if (status == "done") return 0;
  // These two values are the updater's own verdicts, so the status it wrote is kept, and a warning
  // is logged rather than an error.
  if (status == "upgradefail" || status == "dbnewer") {
    TESS_WARNING(kComponent, "[WARNING] service-ctrl(%d): updater failed: (%s)\n", status.c_str());
    return -1;
  }
  // Any other value, an empty one included, counts as corrupt and is overwritten with "error".
  TESS_ERROR(kComponent, "[ERROR] service-ctrl(%d): incorrect updater status (%s)\n", status.c_str());
  (void)SetServiceStatus("error");
  return -1;
}

}  // namespace service
