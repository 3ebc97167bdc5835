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
  Statement find = m_db->Prepare("SELECT file_id, seq FROM content WHERE content_id = ?;");
  int rc = find.Bind(content_id).Step();
  if (rc == SQLITE_DONE) return kNotFound;
  if (rc != SQLITE_ROW) return -1;
  const uint64_t file_id = static_cast<uint64_t>(find.Int(0));
  const int64_t seq = find.Int(1);
  Statement chain = m_db->Prepare(
      "SELECT content_id FROM content WHERE file_id = ?1 AND seq >= ?2"
      " AND seq < (SELECT max(seq) FROM content WHERE file_id = ?1) ORDER BY seq ASC;");
  chain.Bind(file_id).Bind(seq);
  std::vector<std::string> list;
  while ((rc = chain.Step()) == SQLITE_ROW) {
    list.push_back(m_folder + "/patch/" + std::to_string(chain.Int(0)));
  }
  if (rc != SQLITE_DONE) return -1;
  *basis = BasisPath(file_id);
  *patches = std::move(list);
  return 0;
}

void FileDBInterface::Return() { m_db.reset(); }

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
  if (NewestContent(file_id, &previous) < 0 || m_db->Exec("BEGIN IMMEDIATE;") < 0) return -1;
  Statement insert = m_db->Prepare(
      "INSERT INTO content(file_id, seq) VALUES(?1, (SELECT coalesce(max(seq), 0) + 1 FROM content"
      " WHERE file_id = ?1));");
  if (insert.Bind(file_id).Step() != SQLITE_DONE) {
    (void)m_db->Exec("ROLLBACK;");
    return -1;
  }
  const auto added = static_cast<uint64_t>(m_db->LastInsertId());
  if (previous != 0) {
    const std::string target = m_folder + "/patch/" + std::to_string(previous);
    if (fs_rename(reverse_patch.c_str(), target.c_str()) != 0) {
      (void)m_db->Exec("ROLLBACK;");
      return -1;
    }
  }
  if (m_db->Exec("COMMIT;") < 0) return -1;
  *content_id = added;
  return 0;
}

int FileDBInterface::NewMacFile(uint64_t* mac_id) {
  if (!m_db || m_db->Exec("INSERT INTO mac DEFAULT VALUES;") < 0) return -1;
  *mac_id = static_cast<uint64_t>(m_db->LastInsertId());
  return 0;
}

}  // namespace db
