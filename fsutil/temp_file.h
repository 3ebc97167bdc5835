// A shared holder of one temporary file: copies of a holder refer to the
// same file, which is removed when the last of them goes unless one asked
// to keep it. Copies of one holder belong to one thread.
#pragma once

#include <memory>

#include "common/ustring.h"

class TempFile {
 public:
  // `folder` receives the file; empty means the default prefix.
  explicit TempFile(const ustring& folder = "");
  TempFile(const TempFile& other);
  // Lets go of this holder's file first (removing it when this was its only
  // holder and it is not kept), then shares the other holder's file.
  TempFile& operator=(const TempFile& other);
  ~TempFile();

  // Creates an empty file (mode 0666) with a fresh name in the folder.
  // Returns 0, or -1 when this holder's file exists already or after logging
  // a creation failure.
  [[nodiscard]] int Create();
  // Removes the file now, for every holder, and forgets the path. Returns
  // FSRemove's result: 0, -1 or -3.
  [[nodiscard]] int Remove();
  // Leaves the file behind when the last holder goes.
  void Keep() { m_keep = true; }

  const ustring& path() const { return m_path; }
  const ustring& folder() const { return m_folder; }

  // The folder of holders created without one; "/tmp" at start-up. Set it
  // before threads start.
  static void SetDefaultPrefix(const ustring& folder);
  static const ustring& default_prefix() { return m_default_prefix; }

 private:
  // Drops this holder's share of its file; removes the file when this was
  // the only holder and the file is not kept.
  void Release();
  // Refers to `other`'s file when it exists, else to no file.
  void ShareFrom(const TempFile& other);

  static ustring m_default_prefix;
  ustring m_folder;
  ustring m_path;
  // Shared by every holder of one file: 0 no file, 1 created, more for
  // each further holder.
  std::shared_ptr<int> m_count;
  bool m_keep = false;
};
