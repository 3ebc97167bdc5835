/*
 * Parses the restore tool's arguments into a RestoreRequest; one sscanf pattern carries all three
 * identifiers.
 */
#include "restore/restore_request.h"

#include <cstdio>

namespace restore {

int ParseRestoreArgs(int argc, const char* const* argv, RestoreRequest* request) {
  if (argc != 1 && argc != 2) return -1;
  unsigned long long view = 0, node = 0, sync = 0;
  // Fewer than three numbers read fails here, before any field is set.
  if (std::sscanf(argv[0], "(%llu, %llu, %llu)", &view, &node, &sync) != 3) return -1;
  request->view_id = view;
  request->node_id = node;
  request->sync_id = sync;
  request->requester = argc == 2 ? argv[1] : "";
  return 0;
}

}  // namespace restore
