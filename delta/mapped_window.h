// MappedWindow: a read-only view of one window of a file, so that ranges of
// it can be written to another file straight from the file's cached pages,
// without a read into a buffer of ours. The pages of a view are populated
// before it is handed out, and only the kernel reads them (as the source of
// a write): a file that shrinks meanwhile makes that write fail, it never
// raises a signal. Nothing in user space may read through a view.
#pragma once

#include <cstddef>
#include <cstdint>

namespace delta {

class MappedWindow {
 public:
  // Windows start at multiples of this size in the file.
  static constexpr uint64_t kWindowSize = uint64_t{8} << 20;

  MappedWindow() = default;
  ~MappedWindow() { Unmap(); }
  MappedWindow(const MappedWindow&) = delete;
  MappedWindow& operator=(const MappedWindow&) = delete;

  // The bytes of the file open as `fd` from `offset`: at most `length` of
  // them, up to the end of the window that holds `offset`, with every page
  // populated. Sets *available to their count and returns their address;
  // null with errno when the file cannot be mapped or a page cannot be
  // populated (EFAULT: the range passes the end of the file).
  const uint8_t* View(int fd, uint64_t offset, uint64_t length, size_t* available);
  // Whether the window mapped now is that of `offset` in the file open as `fd`.
  bool Covers(int fd, uint64_t offset) const {
    return m_base != nullptr && m_fd == fd && offset - offset % kWindowSize == m_start;
  }
  // Drops the mapping (also done when the object goes).
  void Unmap();

 private:
  uint8_t* m_base = nullptr;
  int m_fd = -1;           // the file mapped at m_base
  uint64_t m_start = 0;    // file offset of m_base
};

}  // namespace delta
