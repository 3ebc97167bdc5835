/*
 * Implements TempFile's shared ownership with a count on the heap. Every holder of one file shares
 * the same count. Create starts a fresh count at 1, copies and assignments add one through
 * ShareFrom, and Release subtracts one, removing the file when the last unkept holder goes. Remove
 * sets the shared count to 0, so every other holder then sees no file and may Create again.
 */
#include "fsutil/temp_file.h"

#include "fsutil/file_op.h"
#include "fsutil/logger.h"

namespace {
constexpr char kComponent[] = "utility_debug";
}  // namespace

ustring TempFile::m_default_prefix = "/tmp";

void TempFile::SetDefaultPrefix(const ustring& folder) { m_default_prefix = folder; }

TempFile::TempFile(const ustring& folder)
    : m_folder(folder.empty() ? m_default_prefix : folder), m_count(std::make_shared<int>(0)) {}

TempFile::TempFile(const TempFile& other) : m_folder(other.m_folder), m_keep(other.m_keep) { ShareFrom(other); }

TempFile& TempFile::operator=(const TempFile& other) {
  // Self-assignment would otherwise Release first and could remove the very file it is about to
  // share; sharing the same count already is a no-op.
  if (this == &other || m_count == other.m_count) return *this;
  Release();
  m_folder = other.m_folder;
  m_keep = other.m_keep;
  ShareFrom(other);
  return *this;
}

TempFile::~TempFile() { Release(); }

void TempFile::ShareFrom(const TempFile& other) {
  // A zero count means the other holder has no file, for example after a Remove. Sharing that
  // count would tie this holder to the other's later Create, so it takes a count of its own
  // instead.
  if (*other.m_count > 0) {
    m_path = other.m_path;
    m_count = other.m_count;
    ++*m_count;
  } else {
    m_path.clear();
    m_count = std::make_shared<int>(0);
  }
}

void TempFile::Release() {
  // Example: three holders give a count of 3; the first two releases lower it to 1 and the third
  // removes the file.
  if (*m_count > 1) {
    --*m_count;
  } else if (*m_count == 1 && !m_keep) {
    (void)Remove();  // nothing more to do when it fails; FSRemove has said why
  }
  m_count.reset();
  m_path.clear();
}

int TempFile::Create() {
  // Any nonzero count, including one reached through copies, refuses: a second file would orphan
  // the one the other holders share.
  if (*m_count != 0) return -1;
  ustring path;
  if (FSMktemp(m_folder, &path) != 0) {
    TESS_ERROR(kComponent, "[ERROR] utility(%d): failed to create TempFile in '%s'\n", m_folder.c_str());
    return -1;
  }
  // A fresh count: holders that still name an earlier, removed file keep theirs.
  m_count = std::make_shared<int>(1);
  m_path = path;
  TESS_DEBUG(kComponent, "[DEBUG] utility(%d): creating TempFile '%s'\n", m_path.c_str());
  return 0;
}

int TempFile::Remove() {
  TESS_DEBUG(kComponent, "[DEBUG] utility(%d): removing TempFile '%s'\n", m_path.c_str());
  const int rc = m_path.empty() ? 0 : FSRemove(m_path);
  *m_count = 0;
  m_path.clear();
  return rc;
}
