// The file that holds one task record, kept by a ZMX::Task for its whole life
// so that a record written many times a second costs a few system calls per
// store, not a re-read.
//
// It holds the owner's folder as a handle, and the record as last read or
// stored together with that very file, open. Stored record files are never
// changed once in place: every store writes a fresh file beside the record and
// exchanges it into place under an exclusive flock of the folder. So while the
// record's name still leads to the file held open (one status call tells; the
// open descriptor keeps its inode number from being reused), the record in
// memory is what the file holds, and nothing needs reading. A reader sees the
// old record or the new one whole, and writers that lock the folder lose no
// property of each other's.
//
// Not to be shared across fork(): the flock belongs to the open folder.
#pragma once

#include <json/json.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "fsutil/dir_fd.h"
#include "fsutil/scoped_fd.h"

namespace ZMX {

class TaskRecordFile {
 public:
  // The record file `name` in the folder `folder`; the folders above it are
  // resolved as usual, the folder itself must not be a link.
  TaskRecordFile(std::string folder, std::string name);

  // The stored record: 1 with `*out` the record, 0 when there is none, -1
  // when it cannot be read. A malformed record reads as an empty object.
  [[nodiscard]] int Load(Json::Value* out);
  // Applies `changes` to the stored record and stores the result. False when
  // there is no record or it could not be read or stored; the old file is
  // then in place.
  [[nodiscard]] bool Update(const std::map<std::string, Json::Value>& changes);
  // Stores `record` in place of whatever record there is, creating it when
  // there is none. False when it could not be stored.
  [[nodiscard]] bool Replace(const Json::Value& record);
  // Removes the record. 0, or -1 with errno set (ENOENT when there was none).
  [[nodiscard]] int Remove();

 private:
  // The file the record's name led to when last looked at.
  struct Current {
    ScopedFd file;  // kept open: its inode number names it exactly
    dev_t dev = 0;
    ino_t ino = 0;
    // The owner and mode every file of the record carries.
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    bool written_here = false;
    bool has_record = false;  // whether `record` holds what the file holds
    Json::Value record;
  };

  // Opens the folder when it is not open. 0, or -1 with errno set.
  int OpenFolder();
  // Brings m_current up to the file the name leads to now, reading it (when
  // `with_record`) only when it is not the one held: 1, 0 when there is
  // none, -1 when it cannot be read (errno EINVAL: it is not a regular file).
  int Refresh(bool with_record);
  // Writes `record` to a fresh file and exchanges it into place (the caller
  // holds the folder lock). True when it is in place.
  bool Store(const Json::Value& record);
  // Gives the fresh file `fd`, whose status is `fresh`, the owner, mode and
  // extended attributes of the record file it replaces. 0, or -1 with errno set.
  int KeepAttributes(int fd, const struct stat& fresh);
  // Puts the fresh file `temp` in place of the record. 0, or -1 with errno set.
  int PutInPlace(const std::string& temp, bool replaces_file);
  // Removes what earlier stores left beside the record: everything, at the
  // first store (what crashed writers left), then what a failed removal of
  // this object's left. Best effort.
  void RemoveLeftovers();

  std::string m_folder_path;
  std::string m_name;
  DirFd m_folder;
  Current m_current;
  // Whether a fresh file already has the attributes of the record's files,
  // so that stores over a file written here need not copy them.
  bool m_fresh_file_suffices = false;
  bool m_swept = false;
  std::vector<std::string> m_leftovers;  // names of files whose removal failed
};

}  // namespace ZMX
