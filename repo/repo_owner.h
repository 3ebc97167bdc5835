// The owner of a history as the repository tool opens it: account or share,
// its view and content store, the share key, and the store's writer lock.
// Opening also finishes what a killed commit left between its two
// databases, so that every command starts from a consistent repository.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fsutil/scoped_fd.h"
#include "platform/version_db/version_db.h"
#include "store/removal_list.h"
#include "userdb/user_info.h"

namespace repo {

struct Owner {
  UserInfo user;
  std::string key;  // cipher key of an encrypted share, else empty
  db::ViewDBInterface view;
  db::FileDBInterface store;
  std::string tmp;      // scratch folder inside the store, on the store's volume
  std::unique_ptr<ScopedFd> lock;  // the store's writer lock, held while the owner is open
};

// `text` names an account, or "@" and a share. Takes the store's writer lock
// (one repository command at a time per store) and completes or drops the
// new bases that a killed commit left staged. 0, or -1 with `*error`.
[[nodiscard]] int OpenOwner(const std::string& text, Owner* owner, std::string* error);

// True for a path of the view: it begins with "/".
inline bool IsViewPath(const std::string& path) { return !path.empty() && path.front() == '/'; }

// Where a commit stages the new basis of `file_id` that becomes content
// `content_id` once the store's transaction is committed; the next
// OpenOwner moves it into place when the commit was killed before.
std::string PendingBasisPath(const Owner& owner, uint64_t file_id, uint64_t content_id);

// Scratch files of one operation in the store's scratch folder, removed
// when it returns.
class Scratch {
 public:
  explicit Scratch(const std::string& folder) : m_folder(folder) {}
  std::string New();

 private:
  std::string m_folder;
  RemovalList m_files;
};

}  // namespace repo
