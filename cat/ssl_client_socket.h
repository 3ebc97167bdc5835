// cat::SslClientSocket: the connecting side of a TLS connection, with the
// optional checks of the server's certificate.
#pragma once

#include <string>

#include "cat/ssl_socket.h"

namespace cat {

class SslClientSocket : public SslSocket {
 public:
  // A context of the general TLS client method, TLS 1.2 and later, a modern
  // cipher list; verification is on.
  SslClientSocket();

  void SetExpectedHostName(const std::string& host) { m_host = host; }
  // The certificate signature as OpenSSL dumps it ("3a:0f:..."), newlines removed.
  void SetExpectedSignature(const std::string& text) { m_signature = text; }
  void SetVerify(bool verify) { m_verify = verify; }

  // Runs the client handshake, then the checks: 0, or -1 with error
  // kSslNotSocket, kSslSignatureMismatch, kSslVerifyFailed or a transfer error.
  int Attach(const IOBase* endpoint) override;

 private:
  bool m_verify = true;
  std::string m_host;
  std::string m_signature;
};

// The signature of `cert` as lower-case hex bytes joined by ':'.
std::string CertificateSignatureText(X509* cert);
// Host name check of `cert` by OpenSSL's X509_check_host: the DNS
// subject-alternative names, or the subject's common name when there is no
// DNS name; a wildcard only as the whole left-most label, covering one label
// ("*.example.com" covers "www.example.com", not "example.com"). An empty
// host passes; a missing certificate fails.
bool CertificateMatchesHost(X509* cert, const std::string& host);

}  // namespace cat
