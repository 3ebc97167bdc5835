// Side-file-aware file operations. A side file always lies directly in the EA
// directory of its item, so creating that directory is enough before a side
// file is copied or moved into place.
#include "macattr/store_file_util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fsutil/file_op.h"
#include "fsutil/file_replacement.h"
#include "fsutil/fs_calls.h"
#include "fsutil/fs_error.h"
#include "fsutil/logger.h"
#include "macattr/side_files.h"
#include "platform/index_journal.h"

namespace {

constexpr char kComponent[] = "store_file_util_debug";
constexpr int kIndexFileAdded = 1;
constexpr int kIndexFailed = 2;
constexpr int kNotifyChanged = 64;
constexpr int kNotifyRemoved = 128;

void Announce(const std::string& path, int kind, int notify_flags) {
  (void)QLIBOrvaIndexAddEx(path.c_str(), 0, kind, 0, 0);  // announcements are best effort
  (void)QLIBORVAtify(path.c_str(), 0, notify_flags);
}

bool Exists(const std::string& path) { return !path.empty() && access(path.c_str(), F_OK) == 0; }

// True when both paths name one existing file (the same path, or hard links).
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Creates `base` + each prefix of `rest` in turn: every "/" at index 1 or
// later ends a prefix, and the whole of `rest` is the last one.
int CreatePrefixes(int* result, const std::string& base, const std::string& rest, uid_t uid, gid_t gid, bool notify) {
  std::vector<size_t> ends;
  for (size_t i = 1; i < rest.size(); ++i) {
    if (rest[i] == '/') ends.push_back(i);
  }
  ends.push_back(rest.size());
  for (size_t end : ends) {
    const std::string folder = base + rest.substr(0, end);
    if (fs_mkdir(folder.c_str(), 0777) == 0) {
      (void)fs_chown(folder.c_str(), uid, gid);  // the folder stays usable with the creator as owner
      if (notify) Announce(folder, kIndexFileAdded, kNotifyChanged);
    } else if (errno != EEXIST) {
      TESS_ERROR(kComponent, "[ERROR] store-file-util(%d): CreateDirecotry: fail to create '%s'. %s\n", folder.c_str(),
                 std::strerror(errno));
      *result = -1;
      return -1;
    }
  }
  return 0;
}

// Moves the side file `from` onto `to` when the source has one (`has`);
// otherwise removes `to`, so that a replaced item's metadata does not stick
// to the new one. Returns 0 or the errno of the failure, logged.
int MoveSideFile(bool has, const std::string& from, const std::string& to) {
  if (has) {
    if (fs_rename(from.c_str(), to.c_str()) == 0) return 0;
    const int err = errno;
    TESS_ERROR(kComponent, "[ERROR] store-file-util(%d): rename from '%s' -> '%s' fail\n", from.c_str(), to.c_str());
    return err;
  }
  if (to.empty() || fs_unlink(to.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return 0;
  const int err = errno;
  TESS_ERROR(kComponent, "[ERROR] store-file-util(%d): remove old side file '%s' fail: %s\n", to.c_str(),
             std::strerror(err));
  return err;
}

// Stages the copy of the side file `from` onto `to` when the source has one
// (`has`); otherwise stages the removal of `to`. FSCopy's results.
int StageSideFile(bool has, const std::string& from, const std::string& to, FileReplacement* staged) {
  if (has) return FSStageCopy(from, to, staged);
  if (to.empty() || staged->CreateRemoval(to) == 0) return 0;
  return fs_is_no_space(errno) ? kStoreResultNoSpace : -1;
}

}  // namespace

void FSRemoveEA(int* result, const std::string& path) {
  const SideFiles files = SideFilesOf(path);
  if (!files.ea_stream.empty()) (void)fs_unlink(files.ea_stream.c_str());  // absent is fine
  if (!files.resource_fork.empty()) (void)fs_unlink(files.resource_fork.c_str());
  *result = 0;
}

int CreateDirectory(int* result, const std::string& path, uid_t uid, gid_t gid, bool notify) {
  return CreateDirectory(result, "", path, uid, gid, notify);
}

int CreateDirectory(int* result, const std::string& base, const std::string& path, uid_t uid, gid_t gid, bool notify) {
  *result = 0;
  if (Exists(path)) return 0;
  const std::string rest = path.size() > base.size() ? path.substr(base.size()) : std::string();
  return CreatePrefixes(result, base, rest, uid, gid, notify);
}

int FSRenameWithEA(int* result, const std::string& source, const std::string& destination, bool notify) {
  *result = -1;
  const SideFiles from = SideFilesOf(source);
  const SideFiles to = SideFilesOf(destination);
  const bool has_ea = Exists(from.ea_stream);
  const bool has_rfork = Exists(from.resource_fork);
  int err = 0;
  if ((has_ea || has_rfork) && FSMKDir(to.ea_dir, true) < 0) {
    TESS_ERROR(kComponent, "[ERROR] store-file-util(%d): mkdir ea dir path '%s' fail\n", to.ea_dir.c_str());
  }

  TESS_DEBUG(kComponent, "[DEBUG] store-file-util(%d): FSRenameWithEA: rename %s -> %s\n", source.c_str(),
             destination.c_str());
  if (fs_rename(source.c_str(), destination.c_str()) != 0) {
    err = errno;
    TESS_ERROR(kComponent, "[ERROR] store-file-util(%d): rename '%s' -> '%s' fail: %s\n", source.c_str(),
               destination.c_str(), std::strerror(err));
  } else {
    if (has_ea) TESS_DEBUG(kComponent, "[DEBUG] store-file-util(%d): ea '%s' is exist\n", from.ea_stream.c_str());
    TESS_INFO(kComponent, "[INFO] store-file-util(%d): rename '%s' -> '%s' success\n", source.c_str(),
              destination.c_str());
    err = MoveSideFile(has_ea, from.ea_stream, to.ea_stream);
  }
  if (err == 0) {
    if (has_rfork) {
      TESS_DEBUG(kComponent, "[DEBUG] store-file-util(%d): rfork '%s' is exist\n", from.resource_fork.c_str());
    }
    TESS_INFO(kComponent, "[INFO] store-file-util(%d): rename from '%s' -> '%s' success\n", from.ea_stream.c_str(),
              to.ea_stream.c_str());
    err = MoveSideFile(has_rfork, from.resource_fork, to.resource_fork);
  }
  if (err == 0) {
    TESS_INFO(kComponent, "[INFO] store-file-util(%d): rename from '%s' -> '%s' success\n",
              from.resource_fork.c_str(), to.resource_fork.c_str());
    *result = 0;
    return 0;
  }

  // What was moved stays moved: once the item itself is at the destination,
  // that is the only copy of its content.
  if (err == ENAMETOOLONG) *result = kStoreResultNameTooLong;
  if (notify) Announce(destination, kIndexFileAdded, kNotifyChanged);
  Announce(source, kIndexFailed, kNotifyRemoved);
  Announce(destination, kIndexFailed, kNotifyRemoved);
  return -1;
}

int FSCopyWithEA(int* result, const std::string& source, const std::string& destination) {
  *result = 0;
  const SideFiles from = SideFilesOf(source);
  const SideFiles to = SideFilesOf(destination);
  const bool has_ea = Exists(from.ea_stream);
  const bool has_rfork = Exists(from.resource_fork);
  TESS_DEBUG(kComponent, "[DEBUG] store-file-util(%d): FSCopyWithEA: copy file %s -> %s, copy ea: %d, copy rfork: %d\n",
             source.c_str(), destination.c_str(), has_ea ? 1 : 0, has_rfork ? 1 : 0);

  if (SameFile(source, destination)) {
    // Copying a file onto itself would truncate it before reading it, and the
    // failure path would then remove the only copy: there is nothing to do.
    return 0;
  }
  FileReplacement item, ea, rfork;
  int rc = FSStageCopy(source, destination, &item);
  if (rc < 0) {
    TESS_ERROR(kComponent, "[ERROR] store-file-util(%d): FSCopyWithEA: copy file failed (%s -> %s)\n", source.c_str(),
               destination.c_str());
  }
  if (rc >= 0 && (has_ea || has_rfork) && FSMKDir(to.ea_dir, true) < 0) {
    const int err = errno;
    TESS_ERROR(kComponent, "[ERROR] store-file-util(%d): mkdir ea dir path '%s' fail\n", to.ea_dir.c_str());
    rc = fs_is_no_space(err) ? kStoreResultNoSpace : -1;
  }
  if (rc >= 0 && (rc = StageSideFile(has_ea, from.ea_stream, to.ea_stream, &ea)) < 0) {
    TESS_ERROR(kComponent, "[ERROR] store-file-util(%d): FSCopyWithEA: copy ea failed (%s -> %s)\n",
               from.ea_stream.c_str(), to.ea_stream.c_str());
  }
  if (rc >= 0 && (rc = StageSideFile(has_rfork, from.resource_fork, to.resource_fork, &rfork)) < 0) {
    TESS_ERROR(kComponent, "[ERROR] store-file-util(%d): FSCopyWithEA: copy rfork failed (%s -> %s)\n",
               from.resource_fork.c_str(), to.resource_fork.c_str());
  }
  if (rc >= 0) {
    // The item and its side files replace the old ones together; side files
    // the source lacks leave with the old item.
    std::vector<FileReplacement*> set = {&item};
    if (!to.ea_stream.empty()) set.push_back(&ea);
    if (!to.resource_fork.empty()) set.push_back(&rfork);
    if (fs_install_together(set.data(), set.size(), Durability::kSynced) != 0) {
      const int err = errno;
      TESS_ERROR(kComponent, "[ERROR] store-file-util(%d): FSCopyWithEA: copy file failed (%s -> %s)\n",
                 source.c_str(), destination.c_str());
      rc = fs_is_no_space(err) ? kStoreResultNoSpace : -1;
    }
  }
  if (rc >= 0) {
    Announce(destination, kIndexFileAdded, kNotifyChanged);
    return 0;
  }

  // The destination keeps its old item: nothing was put in place.
  *result = rc == kStoreResultNoSpace ? kStoreResultNoSpace : -1;  // out of space must reach the caller as itself
  Announce(destination, kIndexFailed, kNotifyRemoved);
  return -1;
}
