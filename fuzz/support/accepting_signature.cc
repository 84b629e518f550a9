// A signature check that takes every signature as good, for the target that
// fuzzes what a trusted table yields. Linked in place of the real check (and
// only into that target); the digest is still the real SHA-256.
#include <openssl/evp.h>

#include "dispatch/signature.h"

DispatchTableResult GenerateMessageDigest(const unsigned char* data, std::size_t length,
                                          ByteString& out) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data, length, digest, &size, EVP_sha256(), nullptr) != 1) {
    return DispatchTableResult::kDigestFailed;
  }
  out.assign(digest, digest + size);
  return DispatchTableResult::kLoaded;
}

bool CreateDTPublicKey(EVP_PKEY_CTX*, EvpPkeyPtr&) { return false; }

DispatchTableResult DecryptDTSignature(const unsigned char*, std::size_t, ByteString& out) {
  out.clear();
  return DispatchTableResult::kLoaded;
}

DispatchTableResult VerifyDTSignature(const ByteString&, const ByteString&) {
  return DispatchTableResult::kLoaded;
}

void ForgetDTPublicKeyForTesting() {}
