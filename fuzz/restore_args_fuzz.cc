// Fuzzes the restore tool's command line: the input, cut at NUL bytes, is
// the argument list. Parsing never reads past an argument, a rejected list
// leaves the request untouched, and an accepted one reads back the same
// from its own canonical form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "restore/restore_request.h"

namespace {

bool SameRequest(const restore::RestoreRequest& a, const restore::RestoreRequest& b) {
  return a.view_id == b.view_id && a.node_id == b.node_id && a.sync_id == b.sync_id && a.requester == b.requester;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string current;
  for (size_t i = 0; i < size && args.size() < 4; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (args.size() < 4) args.push_back(current);
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());

  restore::RestoreRequest untouched;
  untouched.view_id = 1;
  untouched.node_id = 2;
  untouched.sync_id = 3;
  untouched.requester = "unchanged";
  restore::RestoreRequest request = untouched;
  if (restore::ParseRestoreArgs(static_cast<int>(argv.size()), argv.data(), &request) != 0) {
    if (!SameRequest(request, untouched)) std::abort();
    return 0;
  }
  if (argv.size() == 2 ? request.requester != args[1] : !request.requester.empty()) std::abort();
  const std::string canonical = "(" + std::to_string(request.view_id) + ", " + std::to_string(request.node_id) +
                                ", " + std::to_string(request.sync_id) + ")";
  const char* again_argv[] = {canonical.c_str(), request.requester.c_str()};
  restore::RestoreRequest again;
  if (restore::ParseRestoreArgs(request.requester.empty() ? 1 : 2, again_argv, &again) != 0) std::abort();
  if (!SameRequest(again, request)) std::abort();
  return 0;
}
