#include "restore/privilege.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "macattr/ad_utility.h"
#include "platform/version_db/portable_mode.h"
#include "fsutil/fs_calls.h"
#include "fsutil/make_dirs.h"
#include "fsutil/scoped_fd.h"
#include "restore/outcome.h"
#include "restore/syslog_message.h"
#include "sdk/acl_info.h"

namespace restore {
namespace {

// Access and modification time both `mtime`; best effort: a failure is not reported.
void SetTimes(int fd, uint32_t mtime) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(mtime);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  (void)fs_futimens(fd, times);
}

// Opens an item the restore made, never through a link.
int OpenItem(const std::string& path) {
  return fs_open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
}

}  // namespace

int CreateDirectory(const std::string& path) {
  if (!path.empty() && access(path.c_str(), F_OK) == 0) return 0;
  // Each new folder is root's: only root can give folders to root, so the
  // result is not examined.
  if (fs_make_dirs(path, 0777, [](const std::string& made) { (void)fs_chown(made.c_str(), 0, 0); }) != 0) {
    const int err = errno;
    RESTORE_SYSLOG(kUiUtil, "%s:%d CreateDirecotry: fail to create '%s'. %s\n", path.c_str(), strerror(err));
    return CodeOfErrno(err);
  }
  return 0;
}

int ApplyPrivilege(const std::string& path, const db::Version& version) {
  ScopedFd item(OpenItem(path));
  if (item.get() < 0) {
    const int err = errno;
    RESTORE_SYSLOG(kUiUtil, "%s:%d open(%s): %s (%d)\n", path.c_str(), strerror(err), err);
    return CodeOfErrno(err);
  }
  if (fs_fchown(item.get(), version.uid, version.gid) != 0) {
    RESTORE_SYSLOG(kUiUtil, "%s:%d chown(%s, %d, %d): %s (%d)\n", path.c_str(), static_cast<int>(version.uid),
                   static_cast<int>(version.gid), strerror(errno), errno);
  }
  const uint32_t mode = db::PortableModeToPosix(version.mode);
  if (fs_fchmod(item.get(), mode) != 0) {
    RESTORE_SYSLOG(kUiUtil, "%s:%d chmod(%s, %u): %s (%d)\n", path.c_str(), mode, strerror(errno), errno);
  }
  SDK::AclInfo acl;
  const std::string by_descriptor = "/proc/self/fd/" + std::to_string(item.get());
  errno = 0;  // a full volume is told from the reason the attribute write left
  if (SDK::ParseAclText(&acl, version.acl) < 0 || SDK::SetAcl(acl, by_descriptor) < 0) {
    const int err = errno;
    RESTORE_SYSLOG(kUiUtil, "%s:%d failed to set ACL\n");
    return CodeOfErrno(err);
  }
  SetTimes(item.get(), version.mtime);
  return 0;
}

void SetItemTimes(const std::string& path, uint32_t mtime) {
  ScopedFd item(OpenItem(path));
  if (item.get() >= 0) SetTimes(item.get(), mtime);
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
