// The file that holds one task record, kept by a ZMX::Task for its whole life
// so that a record written many times a second costs a few system calls per
// store, not a fresh file and a parse.
//
// Every access takes a flock of the owner's folder: readers a shared one,
// writers an exclusive one. Under it a store rewrites the record's file in
// place when the new text fits the file and one page (shorter text is padded
// with spaces, which JSON allows, so one write replaces the whole), and only
// a record that grows, or a large one, gets a fresh file exchanged into
// place. A reader that holds the lock
// therefore sees one store's record whole; every reader of a record must
// take the lock (Load does).
//
// The object holds the folder as a handle, and the record file open together
// with the bytes it last read or wrote there and their parsed record. Under
// the lock, one status call tells whether the name still leads to the file
// held open, and one read whether its bytes are still those: only a record
// another writer changed is parsed again.
//
// Not to be shared across fork(): the flock belongs to the open folder.
#pragma once

#include <json/json.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>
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
  // there is no record or it could not be read or stored; the old record is
  // then in place.
  [[nodiscard]] bool Update(const std::map<std::string, Json::Value>& changes);
  // Lets `change` change the stored record in place and stores the result,
  // reading and storing under one lock: no other writer's store comes in
  // between. `change` returns false to store nothing. 1 when stored, 0 when
  // there is no record or `change` declined, -1 when the record could not be
  // read or stored; the old record is then in place.
  [[nodiscard]] int Change(const std::function<bool(Json::Value*)>& change);
  // Stores `record` in place of whatever record there is, creating it when
  // there is none. False when it could not be stored.
  [[nodiscard]] bool Replace(const Json::Value& record);
  // Removes the record. 0, or -1 with errno set (ENOENT when there was none).
  [[nodiscard]] int Remove();

 private:
  // The file the record's name led to when last looked at.
  struct Current {
    ScopedFd file;  // kept open: its inode number names it exactly
    bool readable = false;
    bool writable = false;
    dev_t dev = 0;
    ino_t ino = 0;
    // The owner and mode every file of the record carries.
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    bool written_here = false;
    bool has_record = false;  // whether `text` and `record` are what the file holds
    std::string text;         // the file's bytes
    Json::Value record;
  };

  // Opens the folder when it is not open. 0, or -1 with errno set.
  int OpenFolder();
  // Brings m_current up to the file the name leads to now (the caller holds
  // the folder lock), open for writing too when `for_writing`, and, when
  // `with_record`, to what that file holds, parsing it only when its bytes
  // changed: 1, 0 when there is none, -1 when it cannot be read (errno
  // EINVAL: it is not a regular file).
  int Refresh(bool with_record, bool for_writing);
  // Opens the file the name leads to as m_current's (the name led to a
  // regular file a moment ago). 1, 0 when it is gone, -1 as Refresh.
  int OpenCurrent(bool for_writing);
  // The text of m_current.record as stored: one line of JSON.
  const std::string& RecordText();
  // Stores m_current.record (the caller holds the folder lock and has
  // refreshed): over the file's bytes when `in_place_allowed` and it fits,
  // else through a fresh file. True when it is in place; on failure the
  // record is read again at the next access.
  bool Store(bool in_place_allowed);
  // Writes `text` over the file held open, padded to its length. True when
  // written.
  bool StoreInPlace(const std::string& text);
  // Writes `text` to a fresh file and exchanges it into place. True when it
  // is in place.
  bool StoreFresh(const std::string& text);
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
  std::string m_read_buffer;  // kept between reads: most reads only compare
  std::unique_ptr<Json::StreamWriter> m_writer;  // made once: records are written often
  std::ostringstream m_text_stream;
  std::string m_text;  // what RecordText made last
  // Whether a fresh file already has the attributes of the record's files,
  // so that stores over a file written here need not copy them.
  bool m_fresh_file_suffices = false;
  bool m_swept = false;
  std::vector<std::string> m_leftovers;  // names of files whose removal failed
};

}  // namespace ZMX
