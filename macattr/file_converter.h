// Conversion between files in the AppleDouble container and MacAttribute: a
// Mac client's complete AppleDouble file, the NAS's EA side file (attributes
// only) and its resource-fork side file (Finder information and fork only).
#pragma once

#include <memory>
#include <string>

#include "macattr/compat.h"
#include "macattr/convert_filter.h"
#include "macattr/mac_attribute.h"

// Longest attribute name the container can hold: its length byte counts the
// terminating zero byte too.
inline constexpr size_t kMaxAttrNameLength = 254;

// One converter serves one conversion and any number of reads and writes in a
// row; each starts from a reset header record. Not for concurrent use.
class AppleDoubleConverter {
 public:
  AppleDoubleConverter();

  // Installs `filter` in place of the current one, which is destroyed.
  void SetFilter(std::unique_ptr<ConvertFilter> filter);

  // Readers: 0, or -1 after a logged failure; the output is only changed on
  // success. Attributes the filter skips are dropped; the others are appended
  // in file order. A resource fork shorter than its entry claims is kept as
  // read, with a warning; an attribute value cut short fails the read.
  [[nodiscard]] int ReadAppleDouble(const std::string& path, MacAttribute* out);
  // Only the attributes; the rest of the file is read and discarded.
  [[nodiscard]] int ReadEAStreamFile(const std::string& path, AttributeList* out);
  // Only the Finder information and the resource fork.
  [[nodiscard]] int ReadResourceForkFile(const std::string& path, MacAttribute* out);

  // Writers create or truncate `path`: 0, or -1 after a logged failure (a
  // partly written file stays). An attribute list that cannot be represented
  // (a kept name longer than kMaxAttrNameLength bytes, more than 65535
  // attributes, sizes beyond 32 bits) fails before the file is opened.
  [[nodiscard]] int WriteAppleDouble(const std::string& path, const MacAttribute& in);
  // The attributes, 32 zero bytes of Finder information, no resource fork.
  [[nodiscard]] int WriteEAStreamFile(const std::string& path, const AttributeList& in);
  // The Finder information and the resource fork, no attributes.
  [[nodiscard]] int WriteResourceForkFile(const std::string& path, const MacAttribute& in);

  // The header record of the last read or write.
  const AppleDoubleHeader& header() const { return m_header; }

 private:
  struct Parts {
    AttributeList attributes;
    FinderInfo finder_info;
    ResourceFork resource_fork;
  };
  int ReadParts(const std::string& path, Parts* parts);
  int ReadAttrEntries(FILE* fp);
  int ReadValues(int fd, uint64_t file_size, AttributeList* out);
  int ReadResourceFork(int fd, uint64_t file_size, ResourceFork* out);
  int BuildHeader(const char* filler, const AttributeList& attributes, const uint8_t* finder_info,
                  const ResourceFork& resource_fork);
  int WriteParts(const std::string& path, const char* filler, const AttributeList& attributes,
                 const uint8_t* finder_info, const ResourceFork& resource_fork);
  int WriteAttributes(FILE* fp, const AttributeList& attributes);

  AppleDoubleHeader m_header;
  std::unique_ptr<ConvertFilter> m_filter;
};
