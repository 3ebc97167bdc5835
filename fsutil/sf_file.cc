/*
 * Keeps the path of one temporary file, made with FSMktemp in a folder fixed at construction, with
 * a process-wide default prefix as the fallback. Create, Remove and GetSize all act on that
 * remembered path.
 */
#include "fsutil/sf_file.h"

#include "fsutil/file_info.h"
#include "fsutil/file_op.h"
#include "fsutil/logger.h"

namespace {
constexpr char kComponent[] = "utility_debug";
}  // namespace

ustring SFFile::m_default_prefix = "/tmp";

void SFFile::SetDefaultPrefix(const ustring& folder) { m_default_prefix = folder; }

// The default is read here, so a later SetDefaultPrefix leaves existing holders in their folder.
SFFile::SFFile(const ustring& folder) : m_folder(folder.empty() ? m_default_prefix : folder) {}

int SFFile::Create() {
  // A path from SetPath or an earlier Create is kept, and no new file is made.
  if (!m_path.empty()) {
    TESS_DEBUG(kComponent, "[DEBUG] utility(%d): use exist file\n");
    return 0;
  }
  ustring path;
  if (FSMktemp(m_folder, &path) != 0) {
    TESS_ERROR(kComponent, "[ERROR] utility(%d): failed to create File in '%s'\n", m_folder.c_str());
    return -1;
  }
  m_path = path;
  TESS_DEBUG(kComponent, "[DEBUG] utility(%d): creating File '%s'\n", m_path.c_str());
  return 0;
}

int SFFile::Remove() {
  TESS_DEBUG(kComponent, "[DEBUG] utility(%d): removing File '%s'\n", m_path.c_str());
  const int rc = m_path.empty() ? 0 : FSRemove(m_path);
  // The path is forgotten even when FSRemove fails.
  m_path.clear();
  return rc;
}

int64_t SFFile::GetSize() const {
  FileInfo info;
  // No path and a failed query both give 0, the same result as an empty file.
  if (m_path.empty() || FSGetFileInfo(m_path, &info) != 0) return 0;
  return info.size;
}
