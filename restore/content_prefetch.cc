#include "restore/content_prefetch.h"

#include <chrono>
#include <map>
#include <system_error>

#include "fsutil/fs_calls.h"
#include "platform/version_db/version_db.h"

namespace restore {
namespace {

// The largest stored file read ahead: a chain of large files is read as it
// is used, not all at once.
constexpr uint64_t kLargestPrefetch = 4ull << 20;

}  // namespace

void ContentList::Add(const db::Version& version) {
  uint32_t store = 0;
  while (store < m_stores.size() && m_stores[store] != version.store_uuid) ++store;
  if (store == m_stores.size()) m_stores.push_back(version.store_uuid);
  m_items.push_back({store, version.content_id});
}

ContentPrefetch::ContentPrefetch(ContentList list) : m_list(std::move(list)) {
  if (m_list.size() <= 1) return;
  try {
    m_thread = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // No thread to be had: the walk reads each content as it comes to it.
  }
}

ContentPrefetch::~ContentPrefetch() {
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
}

bool ContentPrefetch::Take(const db::Version& version, StoredContent* found) {
  const size_t position = m_taken.load(std::memory_order_relaxed);
  if (!m_thread.joinable() || position >= m_list.m_items.size()) return false;
  Slot& slot = m_slots[position % kAhead];
  uint32_t state = slot.state.load(std::memory_order_acquire);
  if (state == kEmpty) {
    // The thread is at this very content: what it does, the walk would have
    // to do alike. It wakes the walk only while the walk says it waits.
    m_walk_waits.store(true);
    while ((state = slot.state.load()) == kEmpty) slot.state.wait(kEmpty);
    m_walk_waits.store(false, std::memory_order_relaxed);
  }
  const ContentList::Item& item = m_list.m_items[position];
  const bool usable =
      state == kFound && item.content_id == version.content_id && m_list.m_stores[item.store] == version.store_uuid;
  if (usable) *found = std::move(slot.content);
  slot.content = StoredContent();  // closes a basis the walk does not take
  slot.state.store(kEmpty, std::memory_order_relaxed);
  m_taken.store(position + 1, std::memory_order_release);  // the slot is the thread's again
  return usable;
}

void ContentPrefetch::Publish(Slot* slot, SlotState state) {
  slot->state.store(state);
  if (m_walk_waits.load()) slot->state.notify_one();
}

void ContentPrefetch::Run() {
  // Connections of its own: the walk's queries never wait for this thread's.
  std::map<uint32_t, db::FileDBInterface> stores;
  std::vector<bool> unusable(m_list.m_stores.size(), false);
  // Bases opened whose reads start together, and their list positions.
  std::vector<int> batch_files;
  std::vector<size_t> batch;
  const auto start_batch = [&] {
    fs_read_ahead(batch_files.data(), batch_files.size(), kLargestPrefetch);
    for (const size_t position : batch) Publish(&m_slots[position % kAhead], kFound);
    batch_files.clear();
    batch.clear();
  };
  for (size_t i = 0; i < m_list.m_items.size(); ++i) {
    while (i >= m_taken.load(std::memory_order_acquire) + kAhead || (!batch.empty() && batch.front() == m_taken)) {
      start_batch();  // the walk is at the batch or the thread has to wait: no reason to hold it
      if (i < m_taken.load(std::memory_order_acquire) + kAhead) break;
      if (m_stop) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the walk never has to wake this thread
    }
    if (m_stop) return;
    Slot& slot = m_slots[i % kAhead];
    const ContentList::Item& item = m_list.m_items[i];
    auto store = stores.find(item.store);
    if (store == stores.end() && !unusable[item.store]) {
      store = stores.emplace(item.store, db::FileDBInterface()).first;
      if (db::Manager::OpenFileDBPrivately(m_list.m_stores[item.store], store->second) < 0) {
        stores.erase(store);
        store = stores.end();
        unusable[item.store] = true;
      }
    }
    StoredContent& content = slot.content;
    if (store == stores.end() || store->second.GetPatchFiles(item.content_id, &content.basis, &content.patches) < 0) {
      Publish(&slot, kFailed);
      continue;
    }
    content.basis_file.reset(fs_open_ahead(content.basis.c_str()));
    for (const std::string& patch : content.patches) fs_prefetch(patch.c_str(), kLargestPrefetch);
    if (content.basis_file.is_open()) batch_files.push_back(content.basis_file.get());
    batch.push_back(i);
    if (batch.size() == kBatch) start_batch();
  }
  start_batch();
}

}  // namespace restore
