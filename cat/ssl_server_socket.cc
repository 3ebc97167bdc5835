// Server side: the context refuses everything below TLS 1.2.
#include "cat/ssl_server_socket.h"

namespace cat {
namespace {

SslCtxPtr NewServerContext() {
  SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
  if (ctx != nullptr) SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  return ctx;
}

}  // namespace

SslServerSocket::SslServerSocket() : SslSocket(NewServerContext()) {
  if (m_ctx == nullptr) LogSslErrors("ssl_debug");
}

int SslServerSocket::Attach(const IOBase* endpoint) {
  if (Connect(endpoint, /*server=*/true) != 0) return -1;
  return Handshake();
}

}  // namespace cat
