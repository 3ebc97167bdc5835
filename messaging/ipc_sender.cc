// Each exchange uses a fresh PStream, so no state of an earlier failed
// exchange carries over.
#include "messaging/ipc_sender.h"

#include "messaging/pstream.h"
#include "messaging/sigpipe_guard.h"

int IPCSender::Send(const PObject& request) {
  SigpipeGuard guard;
  PStream stream;
  return stream.Send(&m_channel, request) == 0 ? 0 : -1;
}

int IPCSender::Recv(PObject* reply) {
  PStream stream;
  return stream.Recv(&m_channel, reply) == 0 ? 0 : -1;
}

int IPCSender::SendRecv(const PObject& request, PObject* reply) {
  if (Send(request) != 0) return -1;
  if (reply != nullptr && Recv(reply) != 0) return -1;
  return 0;
}

IPCSender::~IPCSender() { Close(); }

void IPCSender::Close() {
  SigpipeGuard guard;
  (void)m_channel.Close();  // nothing to report after the last send
}
