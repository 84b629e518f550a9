// A signed dispatch table for the benchmarks: a key pair made at run time,
// its public half written under the root (and named by the setting
// "KVXDispatchPublicKey"), and "dispatchtable.xml" next to the default main
// bundle R/Applications/Host.app, signed over `span`. Header-only.
#pragma once

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tavi_bench {

struct SignedTable {
  std::string tablePath;
  std::vector<unsigned char> modulus;   // 256 bytes, big-endian
  std::vector<unsigned char> exponent;  // 3 bytes, big-endian
};

inline std::string Base64(const unsigned char* bytes, std::size_t size) {
  // EVP_EncodeBlock also writes a closing NUL, so the buffer is one byte longer than the text and
  // the resize drops it. For 256 bytes that is 4 * 86 + 1 = 345, cut to 344.
  std::string text(4 * ((size + 2) / 3) + 1, '\0');
  const int length =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes, static_cast<int>(size));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

inline std::vector<unsigned char> KeyPart(EVP_PKEY* key, const char* name, int size) {
  BIGNUM* number = nullptr;
  // With number null, OpenSSL allocates the BIGNUM and this function owns it, hence the BN_free
  // below.
  EVP_PKEY_get_bn_param(key, name, &number);
  std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
  // Pads with leading zeros to exactly size bytes, so the length is fixed; the default exponent
  // 65537 becomes 01 00 01.
  BN_bn2binpad(number, bytes.data(), size);
  BN_free(number);
  return bytes;
}

// On false the table may be half filled: the key parts are stored before signing, tablePath only
// after it.
inline bool WriteSignedDispatchTable(const std::string& root, const std::string& span,
                                     SignedTable& table) {
  std::filesystem::create_directories(root + "/Applications/Host.app");
  std::filesystem::create_directories(root + "/keys");
  EVP_PKEY* key = EVP_RSA_gen(2048);
  if (key == nullptr) return false;
  const std::string pemPath = root + "/keys/public.pem";
  FILE* pem = std::fopen(pemPath.c_str(), "w");
  if (pem == nullptr) {
    EVP_PKEY_free(key);
    return false;
  }
  PEM_write_PUBKEY(pem, key);
  std::fclose(pem);
  ::setenv("KVXDispatchPublicKey", pemPath.c_str(), 1);
  table.modulus = KeyPart(key, OSSL_PKEY_PARAM_RSA_N, 256);
  table.exponent = KeyPart(key, OSSL_PKEY_PARAM_RSA_E, 3);

  unsigned char digest[32];
  unsigned int digestSize = 0;
  EVP_Digest(span.data(), span.size(), digest, &digestSize, EVP_sha256(), nullptr);
  EVP_PKEY_CTX* sign = EVP_PKEY_CTX_new(key, nullptr);
  unsigned char signature[256];
  std::size_t signatureSize = sizeof signature;
  EVP_PKEY_sign_init(sign);
  // No digest type is set on the context, so the padding wraps the 32 raw hash bytes without a
  // DigestInfo header; whoever checks the signature has to expect the bare digest.
  EVP_PKEY_CTX_set_rsa_padding(sign, RSA_PKCS1_PADDING);
  const bool signedOk = EVP_PKEY_sign(sign, signature, &signatureSize, digest, digestSize) == 1;
  EVP_PKEY_CTX_free(sign);
  EVP_PKEY_free(key);
  if (!signedOk) return false;

  table.tablePath = root + "/Applications/dispatchtable.xml";
  std::ofstream out(table.tablePath, std::ios::binary);
  // The span goes out byte for byte as it was hashed, with the added newlines outside it;
  // reformatting it here would break the match with the signature.
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DispatchInfo version=\"1\">\n"
      << span << "\n<DTSignature>" << Base64(signature, signatureSize)
      << "</DTSignature>\n</DispatchInfo>\n";
  return static_cast<bool>(out);
}

}  // namespace tavi_bench
