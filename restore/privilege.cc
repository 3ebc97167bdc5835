#include "restore/privilege.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "macattr/ad_utility.h"
#include "platform/version_db/portable_mode.h"
#include "fsutil/fs_calls.h"
#include "restore/outcome.h"
#include "restore/syslog_message.h"
#include "sdk/acl_info.h"

namespace restore {

int ApplyPrivilege(int fd, const db::Version& version) {
  if (fs_fchown(fd, version.uid, version.gid) != 0) {
    RESTORE_SYSLOG(kUiUtil, "%s:%d chown(%llu, %d, %d): %s (%d)\n", static_cast<unsigned long long>(version.node_id),
                   static_cast<int>(version.uid), static_cast<int>(version.gid), strerror(errno), errno);
  }
  const uint32_t mode = db::PortableModeToPosix(version.mode);
  if (fs_fchmod(fd, mode) != 0) {
    RESTORE_SYSLOG(kUiUtil, "%s:%d chmod(%llu, %u): %s (%d)\n", static_cast<unsigned long long>(version.node_id), mode,
                   strerror(errno), errno);
  }
  if (!version.acl.empty()) {
    SDK::AclInfo acl;
    const std::string by_descriptor = "/proc/self/fd/" + std::to_string(fd);
    errno = 0;  // a full volume is told from the reason the attribute write left
    if (SDK::ParseAclText(&acl, version.acl) < 0 || SDK::SetAcl(acl, by_descriptor) < 0) {
      const int err = errno;
      RESTORE_SYSLOG(kUiUtil, "%s:%d failed to set ACL\n");
      return CodeOfErrno(err);
    }
  }
  SetItemTimes(fd, version.mtime);
  return 0;
}

void SetItemTimes(int fd, uint32_t mtime) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(mtime);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  (void)fs_futimens(fd, times);  // best effort: a failure is not reported
}

int PrepareMacAttr(const std::string& apple_double, const std::string& item) {
  errno = 0;  // a reason left over from an earlier call must not pass for this one's
  if (Mac2OrvaEAConvert(apple_double, item) < 0) {
    const int err = errno;  // the failed write's reason survives its messages
    RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareMacAttr: Failed to Mac2OrvaEAConvert.\n");
    return CodeOfErrno(err);
  }
  return 0;
}

}  // namespace restore
