/*
 * Finds the mounted volume that holds an absolute path. It scans the table from ReadMountTable for
 * the longest mount point that covers the path at a "/" boundary, copies that entry into a
 * FileSystemProperty and maps its type name to a code. A statfs of the path then sets the code to
 * btrfs whenever the kernel reports the btrfs magic, even if the table names another type.
 */
#include "sdk/fs_property.h"

#include <sys/vfs.h>

#include <vector>

#include "fsutil/logger.h"
#include "platform/mount_table.h"

namespace SDK {
namespace {

// Whether `mount_point` is `path` or a folder above it.
bool CoversPath(const std::string& mount_point, const std::string& path) {
  // The root covers every absolute path. Without this case, the boundary check below would look at
  // the character after "/" in "/etc", find "e", and reject it.
  if (mount_point == "/") return true;
  // A prefix match alone is not enough: "/volume1" is a prefix of "/volume10/x", but the next
  // character there is "0". So only an exact match or a following "/" counts.
  if (path.compare(0, mount_point.size(), mount_point) != 0) return false;
  return path.size() == mount_point.size() || path[mount_point.size()] == '/';
}

}  // namespace

int FileSystemTypeCode(const std::string& fs_type) {
  if (fs_type == "ext4") return kFsExt4;
  if (fs_type == "btrfs") return kFsBtrfs;
  if (fs_type == "ecryptfs") return kFsEcryptfs;
  if (fs_type == "ext3") return kFsExt3;
  return kFsOther;
}

int GetFileSystemProperty(const std::string& path, FileSystemProperty* out, const std::string& mounts_path) {
  // An empty path is refused as well, since prefix matching against mount points only makes sense
  // for a path that starts at "/".
  if (path.empty() || path.front() != '/') {
    TESS_ERROR("default_component", "[ERROR] sdk-cpp(%d): file system property of a relative path '%s'\n",
               path.c_str());
    return -1;
  }
  std::vector<MountEntry> table;
  if (ReadMountTable(&table, mounts_path) != 0) {
    TESS_ERROR("default_component", "[ERROR] sdk-cpp(%d): Failed to read mount table '%s'\n", mounts_path.c_str());
    return -1;
  }
  const MountEntry* best = nullptr;
  for (const MountEntry& e : table) {
    if (!CoversPath(e.mount_point, path)) continue;
    // The later of two equal mount points is the one on top.
    if (best == nullptr || e.mount_point.size() >= best->mount_point.size()) best = &e;
  }
  if (best == nullptr) {
    TESS_ERROR("default_component", "[ERROR] sdk-cpp(%d): No mounted volume holds '%s'\n", path.c_str());
    return -1;
  }
  FileSystemProperty prop;
  prop.mount_point = best->mount_point;
  prop.device = best->device;
  prop.fs_type = best->fs_type;
  prop.options = best->options;
  prop.read_only = best->read_only;
  prop.type = FileSystemTypeCode(best->fs_type);
  struct statfs sfs;
  // If statfs fails, the code taken from the table stands.
  if (statfs(path.c_str(), &sfs) == 0 && static_cast<unsigned long>(sfs.f_type) == kBtrfsSuperMagic) {
    prop.type = kFsBtrfs;
  }
  *out = std::move(prop);
  return 0;
}

}  // namespace SDK
