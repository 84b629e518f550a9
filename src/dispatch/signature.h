// The signature check of the dispatch table: SHA-256 of the signed span, and
// the RSA public-key decryption (PKCS #1 v1.5, block type 1) of the
// signature, whose result must be the 32 raw digest bytes (no DigestInfo).
// Every function may be called from any thread. The verification key is
// built by the first check that needs it and kept for the life of the
// process; every other OpenSSL object is built and freed by its call. Failures are logged on the
// dispatch channel.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "dispatch/dispatch_result.h"
#include "foundation/openssl_handles.h"

using ByteString = std::vector<unsigned char>;

// SHA-256 of the data into `out` (32 bytes): kLoaded, or kDigestFailed.
DispatchTableResult GenerateMessageDigest(const unsigned char* data, std::size_t length,
                                          ByteString& out);

// Builds `key` on the RSA key-building context `rsa` from the exponent and
// the modulus of the verification key (in that order). True when both parts
// were set and the key was made.
bool CreateDTPublicKey(EVP_PKEY_CTX* rsa, EvpPkeyPtr& key);

// The signature decrypted with the verification key into `out`: kLoaded;
// kEmptyPathOrNoMemory when the output buffer cannot be allocated;
// kKeyOrDecryptFailed when the key cannot be built or the decryption fails
// (a signature of another length than the modulus fails here).
DispatchTableResult DecryptDTSignature(const unsigned char* signature, std::size_t length,
                                       ByteString& out);

// Test hook: drops the kept verification key, so the next check builds it.
void ForgetDTPublicKeyForTesting();

// kLoaded when the decrypted signature equals the digest; the decryption's
// failure unchanged; kKeyOrDecryptFailed for another length;
// kSignatureMismatch for other bytes.
DispatchTableResult VerifyDTSignature(const ByteString& signature, const ByteString& digest);
