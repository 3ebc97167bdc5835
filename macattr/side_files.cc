// Side-file paths come from the platform; its buffers are 4096 bytes.
#include "macattr/side_files.h"

#include "platform/ea_path.h"

namespace {

constexpr size_t kPathBufferSize = 4096;

}  // namespace

SideFiles SideFilesOf(const std::string& path) {
  SideFiles files;
  char buf[kPathBufferSize];
  if (ORVAEADirPath(1, path.c_str(), buf, sizeof buf) == 0) files.ea_dir = buf;
  if (ORVAEAPath(1, path.c_str(), kEAStreamName, buf, sizeof buf, 0) == 0) files.ea_stream = buf;
  if (ORVAEAPath(1, path.c_str(), kResourceStreamName, buf, sizeof buf, 0) == 0) files.resource_fork = buf;
  return files;
}
