// Certificates made at test time with libcrypto (EC P-256, SHA-256), and a
// TLS server context for LoopbackServer.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>

namespace tavi_test {

struct Credential {
  std::string certificatePem;
  std::string keyPem;
};

struct CertificateSpec {
  std::string commonName = "tavi test";
  std::string subjectAltName;  // e.g. "IP:127.0.0.1" or "DNS:other.example"; none when empty
  bool isAuthority = false;
  long validFromDays = -1;  // relative to now
  long validToDays = 30;
};

// Signed by `issuer`, or self-signed when issuer is null.
Credential MakeCertificate(const CertificateSpec& wanted, const Credential* issuer);

struct SslContextDeleter {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
using SslContext = std::unique_ptr<SSL_CTX, SslContextDeleter>;

// A server context presenting `leaf`.
SslContext MakeServerContext(const Credential& leaf);

}  // namespace tavi_test
