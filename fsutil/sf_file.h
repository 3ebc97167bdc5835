// A plain holder of one temporary file: it creates the file on request and
// removes it on request; copies share the path and destruction leaves the
// file alone.
#pragma once

#include <cstdint>

#include "common/ustring.h"

class SFFile {
 public:
  // `folder` receives the file; empty means the default prefix.
  explicit SFFile(const ustring& folder = "");

  // Creates an empty file (mode 0666) with a fresh name in the folder unless
  // the holder already has a path. Returns 0, or -1 after logging.
  [[nodiscard]] int Create();
  // Removes the file (FSRemove) and forgets the path. Returns FSRemove's
  // result: 0, -1 or -3.
  [[nodiscard]] int Remove();
  // The file's size, 0 when it cannot be queried.
  [[nodiscard]] int64_t GetSize() const;
  // Adopts an existing file.
  void SetPath(const ustring& path) { m_path = path; }

  const ustring& path() const { return m_path; }
  const ustring& folder() const { return m_folder; }

  // The folder of holders created without one; "/tmp" at start-up. Set it
  // before threads start.
  static void SetDefaultPrefix(const ustring& folder);
  static const ustring& default_prefix() { return m_default_prefix; }

 private:
  static ustring m_default_prefix;
  ustring m_folder;
  ustring m_path;
};
