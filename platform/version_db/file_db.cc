// One content store: each file's newest content is its basis file, every
// older content has the reverse patch that leads to it from the next one.
#include <cstdio>

#include "fsutil/fs_calls.h"
#include "platform/version_db/sqlite_db.h"
#include "platform/version_db/version_db.h"

namespace db {

std::string FileDBInterface::BasisPath(uint64_t file_id) const {
  return m_folder + "/basis/" + std::to_string(file_id);
}

int FileDBInterface::GetPatchFiles(uint64_t content_id, std::string* basis, std::vector<std::string>* patches) {
  if (!m_db) return -1;
  // One query: a row per patch of the chain, oldest first, or a single row
  // without one when the content is the newest (its basis as it stands).
  Statement chain = m_db->Prepare(
      "SELECT t.file_id, c.content_id FROM content t LEFT JOIN content c ON c.file_id = t.file_id"
      " AND c.seq >= t.seq AND c.seq < (SELECT max(seq) FROM content WHERE file_id = t.file_id)"
      " WHERE t.content_id = ? ORDER BY c.seq ASC;");
  chain.Bind(content_id);
  uint64_t file_id = 0;
  bool found = false;
  std::vector<std::string> list;
  int rc;
  while ((rc = chain.Step()) == SQLITE_ROW) {
    found = true;
    file_id = static_cast<uint64_t>(chain.Int(0));
    if (!chain.IsNull(1)) list.push_back(m_folder + "/patch/" + std::to_string(chain.Int(1)));
  }
  if (rc != SQLITE_DONE) return -1;
  if (!found) return kNotFound;
  *basis = BasisPath(file_id);
  *patches = std::move(list);
  return 0;
}

int FileDBInterface::BeginRead() { return m_db ? m_db->Exec("BEGIN DEFERRED;") : -1; }

void FileDBInterface::EndRead() {
  if (m_db) (void)m_db->End(true);  // a read-only transaction: its end cannot fail to keep anything
}

void FileDBInterface::Return() { m_db.reset(); }

void FileDBInterface::Prefetch() const {
  if (m_db) m_db->Prefetch(kPrefetchLimit);
}

int FileDBInterface::NewFile(uint64_t* file_id) {
  if (!m_db || m_db->Exec("INSERT INTO file DEFAULT VALUES;") < 0) return -1;
  *file_id = static_cast<uint64_t>(m_db->LastInsertId());
  return 0;
}

int FileDBInterface::FileOf(uint64_t content_id, uint64_t* file_id) {
  if (!m_db) return -1;
  Statement stmt = m_db->Prepare("SELECT file_id FROM content WHERE content_id = ?;");
  const int rc = stmt.Bind(content_id).Step();
  if (rc == SQLITE_DONE) return kNotFound;
  if (rc != SQLITE_ROW) return -1;
  *file_id = static_cast<uint64_t>(stmt.Int(0));
  return 0;
}

int FileDBInterface::NewestContent(uint64_t file_id, uint64_t* content_id) {
  if (!m_db) return -1;
  Statement stmt = m_db->Prepare("SELECT content_id FROM content WHERE file_id = ? ORDER BY seq DESC LIMIT 1;");
  const int rc = stmt.Bind(file_id).Step();
  if (rc == SQLITE_DONE) {
    *content_id = 0;
    return 0;
  }
  if (rc != SQLITE_ROW) return -1;
  *content_id = static_cast<uint64_t>(stmt.Int(0));
  return 0;
}

int FileDBInterface::AddContent(uint64_t file_id, const std::string& reverse_patch, uint64_t* content_id) {
  uint64_t previous = 0;
  if (!m_db || NewestContent(file_id, &previous) < 0 || m_db->BeginUnit() < 0) return -1;
  Statement insert = m_db->Prepare(
      "INSERT INTO content(file_id, seq) VALUES(?1, (SELECT coalesce(max(seq), 0) + 1 FROM content"
      " WHERE file_id = ?1));");
  bool stored = insert.Bind(file_id).Step() == SQLITE_DONE;
  insert = Statement();  // back to the cache before the unit ends
  const auto added = static_cast<uint64_t>(m_db->LastInsertId());
  if (stored && previous != 0) {
    const std::string target = m_folder + "/patch/" + std::to_string(previous);
    stored = fs_rename(reverse_patch.c_str(), target.c_str()) == 0;
  }
  if (m_db->ReleaseUnit(stored) < 0 || !stored) return -1;
  *content_id = added;
  return 0;
}

int FileDBInterface::BeginBatch() { return m_db ? m_db->Begin() : -1; }

int FileDBInterface::EndBatch(bool keep) { return m_db ? m_db->End(keep) : -1; }

int FileDBInterface::NewMacFile(uint64_t* mac_id) {
  if (!m_db || m_db->Exec("INSERT INTO mac DEFAULT VALUES;") < 0) return -1;
  *mac_id = static_cast<uint64_t>(m_db->LastInsertId());
  return 0;
}

}  // namespace db
