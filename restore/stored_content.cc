/*
 * Looks up a file version's basis and patch files in its content store and, for small unpatched
 * content, opens the basis early so its read starts before its turn. ContentWindow slides over a
 * folder's children, dropping passed ones and filling up to kAhead entries.
 */
#include "restore/stored_content.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "fsutil/fs_calls.h"
#include "platform/version_db/version_db.h"
#include "restore/syslog_message.h"

namespace restore {

void LookUpContent(const db::Version& version, StoredContent* out) {
  *out = StoredContent();
  db::FileDBInterface store;
  if (db::Manager::GetFileDB(version.store_uuid, store, false, "") < 0) {
    RESTORE_SYSLOG(kUiUtil, "%s:%d Failed to open file db with uuid %s\n", version.store_uuid.c_str());
    return;
  }
  if (int rc = store.GetPatchFiles(version.content_id, &out->basis, &out->patches); rc < 0) {
    RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareFileNode: GetPatchFiles failed. (%d)\n", rc);
    return;
  }
  store.Return();
  out->lookup = 0;
  // Patched content or content over kDirectCopyLimit, e.g. 2 MiB, stops here: only direct copies
  // get their basis opened ahead.
  if (!out->patches.empty() || version.size > kDirectCopyLimit) return;
  // Not blocking: a basis that is no regular file fails its read instead.
  out->basis_fd.reset(fs_open(out->basis.c_str(), O_RDONLY | O_NONBLOCK));
  if (!out->basis_fd.is_open()) {
    out->open_errno = errno;
    RESTORE_SYSLOG(kUiUtil, "%s:%d PrepareFileNode: cannot open '%s': %s\n", out->basis.c_str(), strerror(errno));
    return;
  }
  (void)fs_fadvise(out->basis_fd.get(), 0, 0, POSIX_FADV_WILLNEED);  // a hint: its failure changes nothing
}

StoredContent* ContentWindow::Take(size_t i) {
  while (m_first < i && !m_window.empty()) {  // children passed by
    m_window.pop_front();
    ++m_first;
  }
  // A jump past the whole window restarts it at i.
  if (m_window.empty()) m_first = i;
  while (m_window.size() < kAhead && m_first + m_window.size() < m_versions.size()) {
    const db::Version* version = m_versions[m_first + m_window.size()];
    m_window.emplace_back();
    if (version != nullptr) LookUpContent(*version, &m_window.back());
  }
  return &m_window.front();
}

}  // namespace restore
