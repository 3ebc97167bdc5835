// vesk-restore "(VIEW, NODE, SYNC)" [REQUESTER]: restores one node of a view
// into its owner's sync folder. Exit status 0 restored, 255 failed, 254 no
// space at the destination, 253 something in the sync folder is in the way.
#include "restore/restore_node.h"
#include "tools/restore_terminal.h"

int main(int argc, char** argv) {
  terminal::RestoreTerminal terminal(argc - 1, argv + 1);  // shows the run when stderr is a terminal
  return terminal.Finish(restore::RunRestore(argc - 1, argv + 1));
}
