/*
 * Shows a restore run to a person at a terminal, and only when the progress line reports itself
 * active; otherwise nothing is registered or printed, and Finish passes the status straight back.
 * The constructor registers the object as the run observer and prints the usage for -h, --help or
 * a request ParseRestoreArgs rejects. OnTotal and OnNodeDone keep the totals in the figures and
 * redraw the line. Finish then closes the line on success, or prints the exit status and a reason.
 */
#include "tools/restore_terminal.h"

#include <cstring>

#include "restore/restore_node.h"
#include "restore/restore_request.h"

namespace terminal {
namespace {

constexpr char kUsage[] =
    "usage: vesk-restore \"(VIEW_ID, NODE_ID, SYNC_ID)\" [REQUESTER]\n"
    "  restores node NODE_ID of view VIEW_ID at version SYNC_ID (0: the newest that is\n"
    "  not a deletion) into its owner's sync folder; exit status 0 restored, 255 failed,\n"
    "  254 no space at the destination, 253 something in the sync folder is in the way";

const char* Reason(int status) {
  switch (status) {
    case restore::kExitNoSpace:
      return "there is not enough space at the destination";
    case restore::kExitConflict:
      return "something in the sync folder is in the way";
    default:
      return "see the messages above (also in the system log)";
  }
}

}  // namespace

RestoreTerminal::RestoreTerminal(int argc, const char* const* argv) : m_line("restoring") {
  if (!m_line.active()) return;
  restore::SetRunObserver(this);
  restore::RestoreRequest request;
  // argv here starts after the program name, so argv[0] is the first argument; the parsed request
  // is only used to decide whether to print the usage.
  const bool help = argc >= 1 && (std::strcmp(argv[0], "--help") == 0 || std::strcmp(argv[0], "-h") == 0);
  if (help || restore::ParseRestoreArgs(argc, argv, &request) < 0) m_line.Print(kUsage);
}

RestoreTerminal::~RestoreTerminal() {
  // The observer is cleared only while it is still this object, so an observer registered later is
  // not removed.
  if (restore::CurrentRunObserver() == this) restore::SetRunObserver(nullptr);
}

int RestoreTerminal::Finish(int status) {
  if (!m_line.active()) return status;
  if (status == restore::kExitRestored) {
    m_line.Finish(m_figures);
  } else {
    m_line.Print("vesk-restore: the restore failed (exit status " + std::to_string(status) + "): " + Reason(status));
  }
  return status;
}

void RestoreTerminal::OnTotal(uint64_t total) {
  m_figures.items_total = total;
  m_line.Update(m_figures);
}

void RestoreTerminal::OnNodeDone() {
  ++m_figures.items_done;
  m_line.Update(m_figures);
}

void RestoreTerminal::OnError(const std::string& message) { m_line.Print("vesk-restore: " + message); }

}  // namespace terminal
