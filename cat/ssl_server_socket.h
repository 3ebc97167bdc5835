// cat::SslServerSocket: the accepting side of a TLS connection.
#pragma once

#include "cat/ssl_socket.h"

namespace cat {

class SslServerSocket : public SslSocket {
 public:
  // A context of the general TLS server method, TLS 1.2 and later.
  SslServerSocket();
  // Runs the server handshake on `endpoint` (a connected cat::Socket):
  // 0, or -1 with error kSslNotSocket or the transfer error.
  int Attach(const IOBase* endpoint) override;
};

}  // namespace cat
