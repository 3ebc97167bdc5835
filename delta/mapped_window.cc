// MappedWindow over mmap and MADV_POPULATE_READ.
#include "delta/mapped_window.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace delta {

static_assert(MappedWindow::kWindowSize % 4096 == 0, "windows start on page boundaries");

const uint8_t* MappedWindow::View(int fd, uint64_t offset, uint64_t length, size_t* available) {
  const uint64_t start = offset - offset % kWindowSize;
  if (m_base == nullptr || m_fd != fd || m_start != start) {
    Unmap();
    void* base = ::mmap(nullptr, kWindowSize, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(start));
    if (base == MAP_FAILED) return nullptr;
    m_base = static_cast<uint8_t*>(base);
    m_fd = fd;
    m_start = start;
  }
  const uint64_t inside = offset - start;
  const size_t count = static_cast<size_t>(std::min(length, kWindowSize - inside));
  // A write whose source pages are not mapped yet faults inside the kernel,
  // gives up and is retried in smaller steps; populated pages avoid that.
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t first = static_cast<size_t>(inside) - static_cast<size_t>(inside) % page;
  if (::madvise(m_base + first, static_cast<size_t>(inside) - first + count, MADV_POPULATE_READ) != 0) return nullptr;
  *available = count;
  return m_base + inside;
}

void MappedWindow::Unmap() {
  if (m_base != nullptr) (void)::munmap(m_base, kWindowSize);  // cannot fail for a mapping we made
  m_base = nullptr;
  m_fd = -1;
}

}  // namespace delta
