// Test helpers of the TLS tests: certificates made at test time with
// OpenSSL's API (P-256 keys, SHA-256 signatures), either a self-signed
// authority or a leaf signed by one, with a chosen subject common name and
// DNS subject-alternative names.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace testing_util {

class TestCertificate {
 public:
  // An authority (basic constraints CA:TRUE) when `issuer` is null, signed
  // by itself; otherwise a leaf signed by `issuer`. No common name when
  // `common_name` is empty, no SAN extension when `dns_names` is empty.
  TestCertificate(const std::string& common_name, const std::vector<std::string>& dns_names,
                  const TestCertificate* issuer = nullptr)
      : m_key(EVP_EC_gen("P-256")), m_cert(X509_new()) {
    X509* cert = m_cert.get();
    EXPECT_NE(nullptr, m_key.get());
    static long serial = 1;
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    X509_set_version(cert, 2);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, m_key.get());
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Test"), -1, -1, 0);
    if (!common_name.empty()) {
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
    }
    const TestCertificate& signer = issuer != nullptr ? *issuer : *this;
    X509_set_issuer_name(cert, X509_get_subject_name(signer.cert()));
    AddExtension(NID_basic_constraints, issuer == nullptr ? "critical,CA:TRUE" : "CA:FALSE", signer);
    if (!dns_names.empty()) {
      std::string san;
      for (const std::string& dns : dns_names) san += (san.empty() ? "DNS:" : ",DNS:") + dns;
      AddExtension(NID_subject_alt_name, san, signer);
    }
    EXPECT_GT(X509_sign(cert, signer.key(), EVP_sha256()), 0);
  }

  X509* cert() const { return m_cert.get(); }
  EVP_PKEY* key() const { return m_key.get(); }

  // Writes the certificate and its key as PEM files.
  void WritePem(const std::string& cert_path, const std::string& key_path) const {
    FILE* out = std::fopen(cert_path.c_str(), "w");
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(1, PEM_write_X509(out, cert()));
    std::fclose(out);
    out = std::fopen(key_path.c_str(), "w");
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(1, PEM_write_PrivateKey(out, key(), nullptr, nullptr, 0, nullptr, nullptr));
    std::fclose(out);
  }

 private:
  struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  };
  struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
  };

  void AddExtension(int nid, const std::string& value, const TestCertificate& signer) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, signer.cert(), m_cert.get(), nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    ASSERT_NE(nullptr, extension);
    X509_add_ext(m_cert.get(), extension, -1);
    X509_EXTENSION_free(extension);
  }

  std::unique_ptr<EVP_PKEY, KeyFree> m_key;
  std::unique_ptr<X509, CertFree> m_cert;
};

}  // namespace testing_util
