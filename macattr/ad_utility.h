// Conversions between a Mac client's AppleDouble file and the two side files
// that hold an item's Mac metadata on the NAS, and small side-file helpers.
// Failures are logged under "worker_debug".
#pragma once

#include <string>

// Creates the EA directory of `path` (one level, mode 0777, owned by root when
// it was created). Returns mkdir's or chown's result; an existing directory
// gives -1, which callers here do not treat as an error.
int MakeEADir(const std::string& path);

// Removes both side files of `path`, whether or not they exist. Returns 0.
int RemoveEA(const std::string& path);

// Writes the side files of `item` from the AppleDouble file `apple_double`;
// both are written even when the metadata is empty, and a folder's resource
// fork is dropped. Returns 0 or -1; side files written before a failure stay.
[[nodiscard]] int Mac2OrvaEAConvert(const std::string& apple_double, const std::string& item);

// Writes the AppleDouble file `apple_double` from the side files of `item`.
// Returns 0 (nothing is written when the item has no Mac metadata) or -1.
[[nodiscard]] int Orva2MacEAConvert(const std::string& item, const std::string& apple_double);

// Copies the side files of `source` that exist onto those of `destination`;
// a side file the source lacks is left alone at the destination. Returns 0 or -1.
[[nodiscard]] int CopyEA(const std::string& source, const std::string& destination);

// 1 when the side files of `path` hold any Mac metadata; 0 otherwise, also
// when `path` is missing or a side file cannot be read.
[[nodiscard]] int HasMacAttr(const std::string& path);
