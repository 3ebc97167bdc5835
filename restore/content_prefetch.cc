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

void ContentPrefetch::Run() {
  // Connections of its own: the walk's queries never wait for this thread's.
  std::map<uint32_t, db::FileDBInterface> stores;
  std::string basis;
  std::vector<std::string> patches;
  for (size_t i = 0; i < m_list.m_items.size(); ++i) {
    while (i >= m_taken.load(std::memory_order_relaxed) + kAhead) {
      if (m_stop) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the walk never has to wake this thread
    }
    if (m_stop) return;
    const ContentList::Item& item = m_list.m_items[i];
    auto store = stores.find(item.store);
    if (store == stores.end()) {
      store = stores.emplace(item.store, db::FileDBInterface()).first;
      if (db::Manager::OpenFileDBPrivately(m_list.m_stores[item.store], store->second) < 0) continue;
    }
    if (store->second.GetPatchFiles(item.content_id, &basis, &patches) < 0) continue;
    fs_prefetch(basis.c_str(), kLargestPrefetch);
    for (const std::string& patch : patches) fs_prefetch(patch.c_str(), kLargestPrefetch);
  }
}

}  // namespace restore
