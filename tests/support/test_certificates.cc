/*
 * Makes throwaway certificates and keys in memory for TLS tests and turns them into server
 * contexts. MakeCertificate creates a P-256 key, fills in and signs a certificate, and returns
 * both as PEM text. That text can be passed back in as the issuer of another certificate or given
 * to MakeServerContext, so a chain is built from the authority down. Steps that go through check()
 * throw a runtime_error when they fail.
 */
#include "support/test_certificates.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

#include "foundation/openssl_handles.h"

namespace tavi_test {
namespace {

struct CertDeleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Cert = std::unique_ptr<X509, CertDeleter>;
using Key = EvpPkeyPtr;
using Bio = BioPtr;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("certificate step failed: ") + what);
}

// The pointer leads into the BIO's own memory, so the text is copied before the BIO is freed.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

Key readKey(const std::string& pem) {
  // The BIO reads straight from pem without copying it, so pem must outlive the BIO.
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  check(key != nullptr, "read key");
  return key;
}

Cert readCert(const std::string& pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Cert cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  check(cert != nullptr, "read certificate");
  return cert;
}

void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // Tells the extension parser who issues and who is certified, for values that depend on either.
  // A self-signed certificate passes itself as both.
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  check(extension != nullptr, "extension");
  // X509_add_ext stores a copy, which is why the original is freed below; -1 appends it at the
  // end.
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

}  // namespace

// A null issuer gives a self-signed certificate. Otherwise the issuer's key signs, and its PEM
// must hold both the certificate and the private key.
Credential MakeCertificate(const CertificateSpec& wanted, const Credential* issuer) {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key");
  Cert cert(X509_new());
  check(cert != nullptr, "x509");
  // Gives certificates made in one process different serial numbers. The counter has no lock, so
  // calls must not overlap.
  static long serial = 1;
  // The field counts from zero, so 2 means version 3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  // Both limits are offsets from now in days. A validToDays of -1 becomes -86400 seconds, a
  // certificate that expired yesterday.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), wanted.validFromDays * 86400L);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), wanted.validToDays * 86400L);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(wanted.commonName.c_str()), -1, -1, 0);
  Key issuerKey;
  Cert issuerCert;
  if (issuer != nullptr) {
    issuerKey = readKey(issuer->keyPem);
    issuerCert = readCert(issuer->certificatePem);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(issuerCert.get()));
  } else {
    X509_set_issuer_name(cert.get(), name);
  }
  // No issuer certificate means self-signed, and the new certificate stands in as its own issuer.
  X509* signer = issuerCert ? issuerCert.get() : cert.get();
  addExtension(cert.get(), signer, NID_basic_constraints, wanted.isAuthority ? "critical,CA:TRUE" : "CA:FALSE");
  if (wanted.isAuthority) addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  if (!wanted.subjectAltName.empty()) addExtension(cert.get(), signer, NID_subject_alt_name, wanted.subjectAltName);
  // Signing comes last because the signature covers the names, dates, key and extensions set
  // above. X509_sign returns the signature's length, hence the test for more than 0.
  check(X509_sign(cert.get(), issuerKey ? issuerKey.get() : key.get(), EVP_sha256()) > 0, "sign");

  Credential credential;
  Bio certBio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(certBio.get(), cert.get()) == 1, "write certificate");
  credential.certificatePem = bioText(certBio.get());
  Bio keyBio(BIO_new(BIO_s_mem()));
  // No cipher or password is given, so the key is written unencrypted and readKey can load it
  // without a prompt.
  check(PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "write key");
  credential.keyPem = bioText(keyBio.get());
  return credential;
}

// Loads only the leaf, so a client has to know its issuer already; no intermediate certificates
// are added.
SslContext MakeServerContext(const Credential& leaf) {
  SslContext context(SSL_CTX_new(TLS_server_method()));
  check(context != nullptr, "context");
  Cert cert = readCert(leaf.certificatePem);
  Key key = readKey(leaf.keyPem);
  check(SSL_CTX_use_certificate(context.get(), cert.get()) == 1, "use certificate");
  // Loaded after the certificate, so OpenSSL compares the two and refuses a key that does not
  // match. The context keeps its own references, and the local handles can be freed on return.
  check(SSL_CTX_use_PrivateKey(context.get(), key.get()) == 1, "use key");
  return context;
}

}  // namespace tavi_test
