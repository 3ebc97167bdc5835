// Decides which extended attributes stay behind when Mac metadata moves
// between a Mac client and the NAS.
#pragma once

#include <string>

class ConvertFilter {
 public:
  virtual ~ConvertFilter() = default;
  // True for "com.apple.acl.text", "com.apple.quarantine" and every name that
  // begins with "com.apple.system.".
  virtual bool ShouldSkip(const std::string& name) const;
};

// Keeps every attribute: for showing a file as it is.
class KeepAllFilter : public ConvertFilter {
 public:
  bool ShouldSkip(const std::string&) const override { return false; }
};
