/*
 * Finds the volume uuid of a share by locating the file system under its recycle-bin path in the
 * mounts table, then asking the source that fits that file system's type.
 */
#include "sdk/volume_uuid.h"

#include "fsutil/logger.h"
#include "platform/platform_error.h"
#include "platform/system_services.h"
#include "sdk/btrfs_uuid.h"
#include "sdk/fs_property.h"
#include "sdk/reentrant_mutex.h"

namespace SDK {

int GetShareVolumeUuid(const Share& share, std::string* uuid, const std::string& mounts_path) {
  constexpr char kComponent[] = "default_component";
  const std::string bin = share.GetRecycleBinPath();
  if (bin.empty()) {
    TESS_ERROR(kComponent, "[ERROR] sdk-cpp(%d): Failed to get sharebin path of '%s'\n", share.GetName().c_str());
    return -1;
  }
  FileSystemProperty prop;
  // mounts_path lets tests pass their own table; for example the line "/dev/md2 /volume1 ext4"
  // gives device /dev/md2 for a share under /volume1.
  if (GetFileSystemProperty(bin, &prop, mounts_path) != 0) {
    TESS_ERROR(kComponent, "[ERROR] sdk-cpp(%d): Failed to get file system property from '%s'\n", bin.c_str());
    return -1;
  }
  // The lock covers only the platform calls below and is held until return.
  SdkLock lock;
  if (prop.type == kFsBtrfs) {
    if (BtrfsFsUuid(prop.mount_point, uuid) != 0) {
      TESS_ERROR(kComponent, "[ERROR] sdk-cpp(%d): Faile to get uuid for Btrfs volume '%s'\n",
                 prop.mount_point.c_str());
      return -1;
    }
    return 0;
  }
  if (prop.type == kFsExt4 || prop.type == kFsExt3) {
    char id[128];
    // The id is copied into *uuid only on success, so a failure leaves the caller's string as it
    // was.
    if (QLIBVolumeIdGet(prop.device, id, sizeof id) != 0) {
      TESS_ERROR(kComponent, "[ERROR] sdk-cpp(%d): Failed to get volume id from '%s'\n", prop.device.c_str());
      TESS_ERROR(kComponent, "[ERROR] sdk-cpp(%d): Fail to get uuid from volume '%s'\n", prop.mount_point.c_str());
      return -1;
    }
    *uuid = id;
    return 0;
  }
  TESS_ERROR(kComponent, "[ERROR] sdk-cpp(%d): Unknow file system type: %d ('%s')\n", prop.type,
             prop.mount_point.c_str());
  return -1;
}

}  // namespace SDK
