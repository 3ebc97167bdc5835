// Reading a folder restore's stored contents ahead of it. On a cold
// repository every content is a small file of its own, and rebuilding them
// one after the other would wait for one read at a time. A thread of its own
// looks up the stored files of the contents the walk will take next and asks
// the kernel to start reading them (fs_prefetch), a fixed number of contents
// ahead of the walk, so the disk has many reads in flight while the walk
// writes. It only gives hints: what it fails at, the walk does itself.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/version_db/records.h"

namespace restore {

// The contents of file versions in the order a restore will read them.
class ContentList {
 public:
  void Add(const db::Version& version);
  size_t size() const { return m_items.size(); }

 private:
  friend class ContentPrefetch;
  struct Item {
    uint32_t store;  // index into m_stores
    uint64_t content_id;
  };
  std::vector<std::string> m_stores;  // the distinct store uuids
  std::vector<Item> m_items;
};

class ContentPrefetch {
 public:
  // Starts reading ahead through `list`.
  explicit ContentPrefetch(ContentList list);
  // Stops the thread and waits for it.
  ~ContentPrefetch();
  ContentPrefetch(const ContentPrefetch&) = delete;
  ContentPrefetch& operator=(const ContentPrefetch&) = delete;

  // The walk has taken the next content of the list.
  void Taken() { m_taken.fetch_add(1, std::memory_order_relaxed); }

 private:
  void Run();

  static constexpr size_t kAhead = 64;  // contents read ahead of the walk
  ContentList m_list;
  std::atomic<size_t> m_taken{0};
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

}  // namespace restore
