// AppleDouble <-> side-file conversions. Every read and write goes through the
// converter's filter, so names that must not travel never reach either side.
#include "macattr/ad_utility.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fsutil/file_info.h"
#include "fsutil/file_op.h"
#include "fsutil/fs_calls.h"
#include "fsutil/logger.h"
#include "macattr/file_converter.h"
#include "macattr/side_files.h"

namespace {

// Every message in this file is logged under this component.
constexpr char kComponent[] = "worker_debug";

// A failed info lookup counts as not a folder, so the resource fork is then kept.
bool IsFolder(const std::string& path) {
  FileInfo info;
  return FSGetFileInfo(path, &info) == 0 && info.exists && info.type == kFileTypeFolder;
}

// An empty path counts as absent without calling access. F_OK checks existence only, so an
// unreadable file passes here and fails later in the converter.
bool Exists(const std::string& path) { return !path.empty() && access(path.c_str(), F_OK) == 0; }

// Reads the side files of an item that exist into `out`. Returns 0 or -1.
int ReadSideFiles(AppleDoubleConverter* converter, const SideFiles& files, MacAttribute* out) {
  // A side file that does not exist is skipped, so an item with neither gives 0 and leaves `out`
  // untouched. The fork is read first, and a failure there returns before the EA stream is read.
  if (Exists(files.resource_fork) && converter->ReadResourceForkFile(files.resource_fork, out) < 0) {
    TESS_ERROR(kComponent, "[ERROR] ad-utility(%d): failed to read resource fork at '%s'\n",
               files.resource_fork.c_str());
    return -1;
  }
  // The attributes go into the same MacAttribute that may already hold the fork.
  if (Exists(files.ea_stream) && converter->ReadEAStreamFile(files.ea_stream, &out->attributes()) < 0) {
    TESS_ERROR(kComponent, "[ERROR] ad-utility(%d): failed to read eastream at '%s'\n", files.ea_stream.c_str());
    return -1;
  }
  return 0;
}

}  // namespace

// chown runs only after mkdir succeeds, so an existing directory keeps its owner and mkdir's -1 is
// returned. A missing parent also gives -1, because only one level is made.
int MakeEADir(const std::string& path) {
  const std::string dir = SideFilesOf(path).ea_dir;
  int rc = fs_mkdir(dir.c_str(), 0777);
  if (rc == 0) rc = fs_chown(dir.c_str(), 0, 0);
  return rc;
}

int RemoveEA(const std::string& path) {
  const SideFiles files = SideFilesOf(path);
  // Both remove results are ignored, so a missing side file never fails; an empty path is not
  // attempted.
  if (!files.ea_stream.empty()) (void)fs_remove(files.ea_stream.c_str());  // absent is fine
  if (!files.resource_fork.empty()) (void)fs_remove(files.resource_fork.c_str());
  return 0;
}

// The whole AppleDouble file is read before anything is written, so a read failure leaves the side
// files as they were.
int Mac2OrvaEAConvert(const std::string& apple_double, const std::string& item) {
  AppleDoubleConverter converter;
  MacAttribute attribute;
  const SideFiles files = SideFilesOf(item);
  if (converter.ReadAppleDouble(apple_double, &attribute) < 0) {
    TESS_ERROR(kComponent, "[ERROR] ad-utility(%d): failed to read mac attribute at '%s' (%s)\n",
               apple_double.c_str(), std::strerror(errno));
    return -1;
  }
  // Clearing happens before writing, so a folder's resource side file records a fork length of 0.
  if (IsFolder(item)) attribute.ClearResourceFork();  // folders carry none
  (void)MakeEADir(item);                               // an existing directory is fine
  // MakeEADir's result is ignored, so an EA directory that cannot be made shows up as a failure
  // here. That failure comes before the EA stream is touched.
  if (converter.WriteResourceForkFile(files.resource_fork, attribute) < 0) {
    TESS_ERROR(kComponent, "[ERROR] ad-utility(%d): failed to write resource fork to '%s' (%s)\n",
               files.resource_fork.c_str(), std::strerror(errno));
    return -1;
  }
  // A failure here leaves the resource side file already written.
  if (converter.WriteEAStreamFile(files.ea_stream, attribute.attributes()) < 0) {
    TESS_ERROR(kComponent, "[ERROR] ad-utility(%d): failed to write eastream to '%s' (%s)\n", files.ea_stream.c_str(),
               std::strerror(errno));
    return -1;
  }
  return 0;
}

int Orva2MacEAConvert(const std::string& item, const std::string& apple_double) {
  // errno is copied first, so both the text and the number logged come from access.
  if (access(item.c_str(), F_OK) != 0) {
    const int err = errno;
    TESS_ERROR(kComponent, "[ERROR] ad-utility(%d): access('%s'): %s (%d)\n", item.c_str(), std::strerror(err), err);
    return -1;
  }
  AppleDoubleConverter converter;
  MacAttribute attribute;
  if (ReadSideFiles(&converter, SideFilesOf(item), &attribute) < 0) return -1;
  // Even side files written elsewhere with a fork give a folder none. The emptiness test below
  // sees the cleared fork, so a folder whose only metadata is a fork writes nothing.
  if (IsFolder(item)) attribute.ClearResourceFork();
  // Returns 0 without writing, and leaves any file already at `apple_double` as it is.
  if (attribute.IsEmpty()) {
    TESS_DEBUG(kComponent, "[DEBUG] ad-utility(%d): '%s' does not have mac attribute\n", item.c_str());
    return 0;
  }
  if (converter.WriteAppleDouble(apple_double, attribute) < 0) {
    const int err = errno;
    TESS_ERROR(kComponent, "[ERROR] ad-utility(%d): failed to convert mac attributes of '%s' -> '%s': %s (%d)\n",
               item.c_str(), apple_double.c_str(), std::strerror(err), err);
    return -1;
  }
  return 0;
}

int CopyEA(const std::string& source, const std::string& destination) {
  // Paths are compared as text, so the same text returns 0 even for a missing path. Different
  // spellings of one path go on to copy.
  if (source == destination) return 0;
  if (access(source.c_str(), F_OK) != 0) {
    const int err = errno;
    TESS_ERROR(kComponent, "[ERROR] ad-utility(%d): access('%s'): %s (%d)\n", source.c_str(), std::strerror(err), err);
    return -1;
  }
  const SideFiles from = SideFilesOf(source);
  const SideFiles to = SideFilesOf(destination);
  (void)MakeEADir(destination);  // an existing directory is fine
  // The EA stream is copied before the fork, so a fork failure leaves the stream already copied to
  // the destination.
  if (Exists(from.ea_stream) && FSCopy(from.ea_stream, to.ea_stream, false) < 0) {
    const int err = errno;
    TESS_ERROR(kComponent, "[ERROR] ad-utility(%d): failed to copy ea stream file '%s' -> '%s', %s (%d)\n",
               from.ea_stream.c_str(), to.ea_stream.c_str(), std::strerror(err), err);
    return -1;
  }
  if (Exists(from.resource_fork) && FSCopy(from.resource_fork, to.resource_fork, false) < 0) {
    const int err = errno;
    TESS_ERROR(kComponent, "[ERROR] ad-utility(%d): failed to copy resource fork file '%s' -> '%s', %s (%d)\n",
               from.resource_fork.c_str(), to.resource_fork.c_str(), std::strerror(err), err);
    return -1;
  }
  return 0;
}

// Any failure gives 0, the same as having no metadata, though an error is logged. Unlike the
// conversions, a folder's fork is not cleared here.
int HasMacAttr(const std::string& path) {
  if (access(path.c_str(), F_OK) != 0) {
    const int err = errno;
    TESS_ERROR(kComponent, "[ERROR] ad-utility(%d): access(%s): %s (%d)\n", path.c_str(), std::strerror(err), err);
    return 0;
  }
  AppleDoubleConverter converter;
  MacAttribute attribute;
  if (ReadSideFiles(&converter, SideFilesOf(path), &attribute) < 0) return 0;
  if (!attribute.IsEmpty()) return 1;
  TESS_DEBUG(kComponent, "[DEBUG] ad-utility(%d): '%s' does not have mac attribute\n", path.c_str());
  return 0;
}
