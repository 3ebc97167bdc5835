// Reading a folder restore's stored contents ahead of it. On a cold
// repository every content is a small file of its own, and rebuilding them
// one after the other would wait for one read at a time. A thread of its own
// looks up the stored files of the contents the walk will take next, opens
// their bases and asks the kernel to start reading them, a batch at a time
// (fs_read_ahead), a fixed number of contents ahead of the walk, so the disk
// has many reads in flight while the walk writes. The walk takes what it found, content by
// content, instead of looking each up and opening it again; whatever the
// thread failed at, the walk does itself.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "fsutil/scoped_fd.h"
#include "platform/version_db/records.h"

namespace restore {

// The stored files a content is rebuilt from: its basis, opened when
// `basis_file` is, and the patches that lead from it to the content.
struct StoredContent {
  std::string basis;
  std::vector<std::string> patches;
  ScopedFd basis_file;
};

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

  // The walk takes the next content of the list, that of `version`. True
  // with `*found` what the thread found for it; false when the walk must
  // look it up itself (the thread failed at it, there is no thread, or the
  // walk left the list's order).
  bool Take(const db::Version& version, StoredContent* found);

 private:
  static constexpr size_t kAhead = 64;  // contents read ahead of the walk
  static constexpr size_t kBatch = 16;  // contents whose reads start together

  // What the thread found for the content at the list position it holds.
  enum SlotState : uint32_t { kEmpty, kFound, kFailed };
  struct Slot {
    std::atomic<uint32_t> state{kEmpty};
    StoredContent content;
  };

  void Run();
  // Marks slot `slot` `state` and wakes the walk when it waits for it.
  void Publish(Slot* slot, SlotState state);

  ContentList m_list;
  std::array<Slot, kAhead> m_slots;  // list position i in m_slots[i % kAhead]
  std::atomic<size_t> m_taken{0};    // list positions the walk has taken
  std::atomic<bool> m_walk_waits{false};
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

}  // namespace restore
