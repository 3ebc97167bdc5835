// The metadata side files the platform keeps beside an item: the EA
// directory and, inside it, the EA side file and the resource-fork side file.
#pragma once

#include <string>

inline constexpr char kEAStreamName[] = "OrvaEAStream";
inline constexpr char kResourceStreamName[] = "OrvaResource";

struct SideFiles {
  std::string ea_dir;         // the EA directory of the item
  std::string ea_stream;      // attributes
  std::string resource_fork;  // Finder information and resource fork
};

// The side-file paths of `path`, as the platform forms them. A path the
// platform cannot form (a path ending in "/", ".", "..") comes back empty, so
// that no side file is ever found or written for it.
SideFiles SideFilesOf(const std::string& path);
