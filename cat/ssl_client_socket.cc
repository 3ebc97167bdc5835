// Client side: after the handshake the server's certificate is held against
// the expected signature text, the trusted CAs and the expected host name.
#include "cat/ssl_client_socket.h"

#include <openssl/x509v3.h>
#include <strings.h>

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

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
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

bool CertificateNameMatches(std::string_view pattern, std::string_view host) {
  if (!pattern.empty() && pattern[0] == '*') {
    if (pattern.size() < 2) return false;
    const std::string_view rest = pattern.substr(std::min<size_t>(2, pattern.size()));
    if (EqualNoCase(rest, host)) return true;
    const size_t dot = host.find('.');
    return dot != std::string_view::npos && EqualNoCase(rest, host.substr(dot + 1));
  }
  return EqualNoCase(pattern, host);
}

bool CertificateMatchesHost(X509* cert, const std::string& host) {
  if (host.empty() || cert == nullptr) return true;
  X509_NAME* subject = X509_get_subject_name(cert);
  char common_name[256];
  const int length = subject == nullptr ? -1 : X509_NAME_get_text_by_NID(subject, NID_commonName, common_name, sizeof(common_name));
  if (length >= 0 && CertificateNameMatches(std::string_view(common_name, static_cast<size_t>(length)), host)) {
    return true;
  }
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  if (names == nullptr) return false;
  bool matched = false;
  for (int i = 0; i < sk_GENERAL_NAME_num(names) && !matched; ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    if (name->type != GEN_DNS) continue;
    const ASN1_IA5STRING* dns = name->d.dNSName;
    matched = CertificateNameMatches(
        std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)), static_cast<size_t>(ASN1_STRING_length(dns))),
        host);
  }
  GENERAL_NAMES_free(names);
  return matched;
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
    const bool verified = cert != nullptr && SSL_get_verify_result(m_ssl.get()) == X509_V_OK;
    if (!verified || !CertificateMatchesHost(cert, m_host)) {
      TESS_WARNING("ssl_debug", "[WARNING] ssl(%d): server certificate verification failed (%ld)\n",
                   SSL_get_verify_result(m_ssl.get()));
      Release();
      m_error = kSslVerifyFailed;
      return -1;
    }
  }
  return 0;
}

}  // namespace cat
