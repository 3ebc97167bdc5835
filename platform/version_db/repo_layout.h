// Where the version database keeps its files below the repository folder,
// and the format markers that tell our files from anything else.
#pragma once

#include <string>
#include <string_view>

namespace db {

inline constexpr char kRepoFormat[] = "tessarine-repository-1";
inline constexpr char kViewFormat[] = "tessarine-view-1";
inline constexpr char kStoreFormat[] = "tessarine-store-1";
inline constexpr char kLogFormat[] = "tessarine-log-1";

// The folder given to Manager::Initialize; empty before.
const std::string& RepoFolder();
void SetRepoFolder(const std::string& folder);

std::string RepoFile(const std::string& folder);      // <folder>/repo.sqlite
std::string ViewFile(uint64_t view_id);               // <folder>/views/<id>.sqlite
std::string StoreFolder(const std::string& root, const std::string& uuid);  // <root>/stores/<uuid>
std::string LogFile(const std::string& folder);       // <folder>/log.sqlite

// A store uuid is 32 lowercase hexadecimal digits; anything else could name
// a path outside the repository.
bool IsValidUuid(std::string_view uuid);
std::string NewUuid();

}  // namespace db
