// Client side: after the handshake the server's certificate is held against
// the expected signature text, the trusted CAs and the expected host name.
#include "cat/ssl_client_socket.h"

#include <openssl/x509v3.h>

#include "fsutil/logger.h"

namespace cat {
namespace {

// TLS 1.2 suites with forward secrecy and AEAD; TLS 1.3 keeps its defaults.
constexpr const char* kCipherList = "ECDHE+AESGCM:ECDHE+CHACHA20:DHE+AESGCM:!aNULL:!eNULL:!MD5:!RC4";

SslCtxPtr NewClientContext() {
  SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  if (ctx == nullptr) return ctx;
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  if (SSL_CTX_set_cipher_list(ctx.get(), kCipherList) != 1) LogSslErrors("ssl_debug");
  return ctx;
}

}  // namespace

SslClientSocket::SslClientSocket() : SslSocket(NewClientContext()) {
  if (m_ctx == nullptr) LogSslErrors("ssl_debug");
}

std::string CertificateSignatureText(X509* cert) {
  const ASN1_BIT_STRING* signature = nullptr;
  const X509_ALGOR* algorithm = nullptr;
  X509_get0_signature(&signature, &algorithm, cert);
  std::string text;
  if (signature == nullptr) return text;
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr) return text;
  if (X509_signature_dump(bio, signature, 0) == 1) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    for (long i = 0; i < size; ++i) {
      if (data[i] != '\n') text.push_back(data[i]);
    }
  }
  BIO_free(bio);
  return text;
}

bool CertificateMatchesHost(X509* cert, const std::string& host) {
  if (host.empty()) return true;
  if (cert == nullptr) return false;
  // The subject's common name is consulted only when the certificate has no
  // DNS name, so that older peers still connect.
  return X509_check_host(cert, host.data(), host.size(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1;
}

int SslClientSocket::Attach(const IOBase* endpoint) {
  if (Connect(endpoint, /*server=*/false) != 0) return -1;
  if (!m_host.empty()) (void)SSL_set_tlsext_host_name(m_ssl.get(), m_host.c_str());  // SNI only
  if (Handshake() != 0) return -1;
  X509* cert = SSL_get0_peer_certificate(m_ssl.get());
  if (!m_signature.empty() && (cert == nullptr || CertificateSignatureText(cert) != m_signature)) {
    TESS_WARNING("ssl_debug", "[WARNING] ssl(%d): server certificate signature differs from the expected one\n");
    Release();
    m_error = kSslSignatureMismatch;
    return -1;
  }
  if (m_verify) {
    // Without a certificate there is nothing that was verified.
    const long result = SSL_get_verify_result(m_ssl.get());
    const bool verified = cert != nullptr && result == X509_V_OK;
    if (!verified || !CertificateMatchesHost(cert, m_host)) {
      if (!verified) {
        TESS_WARNING("ssl_debug", "[WARNING] ssl(%d): server certificate verification failed (%ld)\n", result);
      } else {
        TESS_WARNING("ssl_debug", "[WARNING] ssl(%d): server certificate does not name the host %s\n", m_host.c_str());
      }
      Release();
      m_error = kSslVerifyFailed;
      return -1;
    }
  }
  return 0;
}

}  // namespace cat
