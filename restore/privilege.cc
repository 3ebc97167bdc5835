#include "restore/privilege.h"

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "macattr/ad_utility.h"
#include "platform/ea_path.h"
#include "platform/version_db/portable_mode.h"
#include "restore/syslog_message.h"
#include "sdk/acl_info.h"

namespace restore {
namespace {

constexpr char kEAStream[] = "OrvaEAStream";
constexpr char kResourceStream[] = "OrvaResource";
constexpr size_t kPathBuffer = 4096;

std::string SideFilePath(const std::string& item, const char* stream) {
  char buf[kPathBuffer] = "";
  (void)ORVAEAPath(1, item.c_str(), stream, buf, sizeof buf, 0);  // an empty result fails the rename
  return buf;
}

// Moves one side file of `source` when it has one; 0, or -1 after the
// message naming the failed rename.
int MoveSideFile(const std::string& source, const std::string& destination, const char* stream) {
  const std::string from = SideFilePath(source, stream);
  const std::string to = SideFilePath(destination, stream);
  if (from.empty() || access(from.c_str(), F_OK) != 0) return 0;
  if (rename(from.c_str(), to.c_str()) != 0) {
    RESTORE_SYSLOG(kUiUtil, "%s:%d MoveFileWithEA: fail to rename '%s' -> '%s'. %s.\n", from.c_str(), to.c_str(),
                   strerror(errno));
    return -1;
  }
  return 0;
}

}  // namespace

int CreateDirectory(const std::string& path) {
  if (!path.empty() && access(path.c_str(), F_OK) == 0) return 0;
  size_t from = 1;
  while (true) {
    const size_t slash = path.find('/', from);
    const std::string prefix = slash == std::string::npos ? path : path.substr(0, slash);
    if (mkdir(prefix.c_str(), 0777) == 0) {
      (void)chown(prefix.c_str(), 0, 0);  // best effort: only root can give folders to root
    } else if (errno != EEXIST) {
      RESTORE_SYSLOG(kUiUtil, "%s:%d CreateDirecotry: fail to create '%s'. %s\n", prefix.c_str(), strerror(errno));
      return -1;
    }
    if (slash == std::string::npos) return 0;
    from = slash + 1;
  }
}

int ApplyPrivilege(const std::string& path, const db::Version& version) {
  if (chown(path.c_str(), version.uid, version.gid) != 0) {
    RESTORE_SYSLOG(kUiUtil, "%s:%d chown(%s, %d, %d): %s (%d)\n", path.c_str(), static_cast<int>(version.uid),
                   static_cast<int>(version.gid), strerror(errno), errno);
  }
  const uint32_t mode = db::PortableModeToPosix(version.mode);
  if (chmod(path.c_str(), mode) != 0) {
    RESTORE_SYSLOG(kUiUtil, "%s:%d chmod(%s, %u): %s (%d)\n", path.c_str(), mode, strerror(errno), errno);
  }
  SDK::AclInfo acl;
  if (SDK::ParseAclText(&acl, version.acl) < 0 || SDK::SetAcl(acl, path) < 0) {
    RESTORE_SYSLOG(kUiUtil, "%s:%d failed to set ACL\n");
    return -1;
  }
  struct utimbuf times;
  times.actime = static_cast<time_t>(version.mtime);
  times.modtime = static_cast<time_t>(version.mtime);
  (void)utime(path.c_str(), &times);
  return 0;
}

int PrepareMacAttr(const std::string& apple_double, const std::string& item) {
  if (Mac2OrvaEAConvert(apple_double, item) < 0) {
    const int err = errno;  // the failed write's reason survives its messages
    RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareMacAttr: Failed to Mac2OrvaEAConvert.\n");
    return err == ENOSPC || err == EDQUOT ? -2 : -1;
  }
  return 0;
}

int MoveFileWithEA(const std::string& source, const std::string& destination) {
  char ea_dir[kPathBuffer] = "";
  (void)ORVAEADirPath(1, destination.c_str(), ea_dir, sizeof ea_dir);
  if (CreateDirectory(ea_dir) < 0) return -1;
  if (MoveSideFile(source, destination, kEAStream) < 0) return -1;
  if (MoveSideFile(source, destination, kResourceStream) < 0) return -1;
  if (rename(source.c_str(), destination.c_str()) != 0) {
    RESTORE_SYSLOG(kUiUtil, "%s:%d MoveFileWithEA: fail to rename '%s' -> '%s'. %s.\n", source.c_str(),
                   destination.c_str(), strerror(errno));
    return -1;
  }
  return 0;
}

}  // namespace restore
