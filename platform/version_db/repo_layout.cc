/*
 * Builds the repository's file paths from the folder recorded by SetRepoFolder, which
 * Manager::Initialize sets and Manager::Destroy empties. Also makes and checks store uuids, which
 * become parts of paths.
 */
#include "platform/version_db/repo_layout.h"

#include <openssl/rand.h>

#include "fsutil/string_util.h"

namespace db {
namespace {
// A single process-wide string with no lock of its own.
std::string& Folder() {
  static std::string folder;
  return folder;
}
}  // namespace

const std::string& RepoFolder() { return Folder(); }
void SetRepoFolder(const std::string& folder) { Folder() = folder; }

std::string RepoFile(const std::string& folder) { return folder + "/repo.sqlite"; }
std::string ViewFile(uint64_t view_id) { return RepoFolder() + "/views/" + std::to_string(view_id) + ".sqlite"; }
std::string StoreFolder(const std::string& root, const std::string& uuid) { return root + "/stores/" + uuid; }
std::string LogFile(const std::string& folder) { return folder + "/log.sqlite"; }

bool IsValidUuid(std::string_view uuid) {
  if (uuid.size() != 32) return false;
  for (char c : uuid) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string NewUuid() {
  unsigned char bytes[16];
  // Draws 16 random bytes. On failure, the empty result tells callers that no uuid could be made.
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  return HexEncode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

}  // namespace db
