// Reading the tree that `vesk repo commit` stores, as root, in folders that
// their owners may change at any moment: every item is opened beneath its
// folder's descriptor without following a link, metadata comes from the open
// descriptor, and content is copied once while it is digested, so that what
// is stored is exactly what was read.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

namespace repo {

// An open item of the local tree: a regular file (read-only) or a folder.
class LocalItem {
 public:
  LocalItem() = default;
  ~LocalItem();
  LocalItem(LocalItem&& other) noexcept;
  LocalItem& operator=(LocalItem&& other) noexcept;
  LocalItem(const LocalItem&) = delete;
  LocalItem& operator=(const LocalItem&) = delete;

  int fd() const { return m_fd; }
  const struct stat& st() const { return m_st; }
  bool is_dir() const { return S_ISDIR(m_st.st_mode); }
  // The path shown in messages.
  const std::string& path() const { return m_path; }
  // A path that names the open item itself, whatever happens to its name
  // (for interfaces that take a path: ACL and attribute reads).
  std::string FdPath() const { return "/proc/self/fd/" + std::to_string(m_fd); }

 private:
  friend int OpenTop(const std::string& path, LocalItem* parent, LocalItem* item, std::string* error);
  friend int OpenChild(const LocalItem& parent, const std::string& name, LocalItem* item, std::string* error);
  friend int CopyContent(LocalItem* item, int out_fd, std::string* md4, std::string* error);
  friend int MirrorSideFiles(const LocalItem& parent, const std::string& name, bool is_dir,
                             const std::string& scratch, std::string* mirror, std::string* error);
  int m_fd = -1;
  struct stat m_st {};
  std::string m_path;
  mutable bool m_no_ea_dir = false;  // a folder seen without "@eaDir": its entries have no side files
};

// Opens `path` (its last component must not be a link) and its parent
// folder. 1 when it is a file or folder, -1 with `*error` otherwise.
[[nodiscard]] int OpenTop(const std::string& path, LocalItem* parent, LocalItem* item, std::string* error);

// Opens the entry `name` of folder `parent` without following a link.
// 1 opened; 0 when it is neither a regular file nor a folder (links, devices
// and the like are not versioned) or vanished; -1 with `*error`.
[[nodiscard]] int OpenChild(const LocalItem& parent, const std::string& name, LocalItem* item, std::string* error);

// The entries of folder `dir`, sorted, without ".", ".." and "@eaDir".
// 0 or -1 with `*error`.
[[nodiscard]] int ListNames(const LocalItem& dir, std::vector<std::string>* names, std::string* error);

// Writes the content of file `item` (open, not yet read) to the new, empty
// file `out_fd` and its MD4
// digest to `*md4`. The file's metadata is taken again afterwards: a file
// that changed while it was read is read again (a few times), and then
// fails with a message that says so. 0, or -1 with `*error` and errno set.
[[nodiscard]] int CopyContent(LocalItem* item, int out_fd, std::string* md4, std::string* error);

// Copies the Mac-metadata side files of entry `name` of `parent`, when it has
// any, beside a stand-in item `<scratch>/<n>/<name>` (a folder when
// `is_dir`), so that the side-file converters read what was copied and
// nothing a link points to. `*mirror` is that stand-in, or empty when there
// are no side files. 0 or -1 with `*error`.
[[nodiscard]] int MirrorSideFiles(const LocalItem& parent, const std::string& name, bool is_dir,
                                  const std::string& scratch, std::string* mirror, std::string* error);

// The text of errno `err`; lack of space says that the volume is full.
std::string Reason(int err);
// "could not <what> <path>: <reason>".
std::string FileError(const std::string& what, const std::string& path, int err);

}  // namespace repo
