#include "dispatch/signature.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <new>

#include "dispatch/dt_public_key.h"
#include "logging/client_lib_logger.h"
#include "platform/mutex.h"
#include "platform/never_destroyed.h"

namespace {

// Converts one key part (exponent or modulus) to a number; its byte buffer
// is released right after the conversion. Null on failure, logged.
BignumPtr ConvertKeyPart(std::size_t (*getPart)(unsigned char*), const char* failureFormat) {
  const std::size_t size = getPart(nullptr);
  std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[size]());
  if (!bytes) {
    dispatchLog()->error(kDispatchComponent, "Failed to allocate memory for the expkey bytes.");
    return nullptr;
  }
  if (getPart(bytes.get()) != size) {
    dispatchLog()->error(kDispatchComponent, "Failed to get the DT public key bytes.");
    return nullptr;
  }
  BignumPtr number(BN_bin2bn(bytes.get(), static_cast<int>(size), nullptr));
  if (!number) dispatchLog()->error(kDispatchComponent, failureFormat, ERR_get_error());
  return number;
}

// The verification key, built once per process: its source is read once per
// process, so it cannot change afterwards, and building it costs as much as
// the rest of a check. An EVP_PKEY may be used by many threads at once, each
// with its own context. A build that failed is not kept: the next check
// builds (and logs) again. Never freed: a detached thread may still check a
// table while the process exits.
// Level 55 of the lock table (CONTRIBUTING.md), a leaf.
Mutex& KeyMutex() {
  static NeverDestroyed<Mutex> mutex;
  return *mutex;
}
EVP_PKEY* gKey TAVI_GUARDED_BY(KeyMutex()) = nullptr;

EvpPkeyPtr SharedVerificationKey() {
  MutexLock hold(KeyMutex());
  if (gKey == nullptr || EVP_PKEY_up_ref(gKey) != 1) return nullptr;
  return EvpPkeyPtr(gKey);
}

void KeepVerificationKey(const EvpPkeyPtr& key) {
  MutexLock hold(KeyMutex());
  if (gKey != nullptr || EVP_PKEY_up_ref(key.get()) != 1) return;
  gKey = key.get();
}

}  // namespace

void ForgetDTPublicKeyForTesting() {
  MutexLock hold(KeyMutex());
  EVP_PKEY_free(gKey);
  gKey = nullptr;
}

DispatchTableResult GenerateMessageDigest(const unsigned char* data, std::size_t length,
                                          ByteString& out) {
  EvpMdCtxPtr context(EVP_MD_CTX_new());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestSize = 0;
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), data, length) != 1 ||
      EVP_DigestFinal_ex(context.get(), digest, &digestSize) != 1) {
    ERR_clear_error();
    return DispatchTableResult::kDigestFailed;
  }
  out.assign(digest, digest + digestSize);
  return DispatchTableResult::kLoaded;
}

bool CreateDTPublicKey(EVP_PKEY_CTX* rsa, EvpPkeyPtr& key) {
  if (rsa == nullptr) return false;
  BignumPtr exponent =
      ConvertKeyPart(GetDTPublicKeyExponent, "Failed create publick key exponent:%lu");
  if (!exponent) return false;
  BignumPtr modulus =
      ConvertKeyPart(GetDTPublicKeyModulus, "Failed create publick key modulus:%lu");
  if (!modulus) return false;
  // Setting both parts on the key is the one step where the key takes them:
  // its failure is reported as the modulus's.
  OsslParamBldPtr builder(OSSL_PARAM_BLD_new());
  OsslParamPtr params;
  if (builder && OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, modulus.get()) == 1 &&
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, exponent.get()) == 1) {
    params.reset(OSSL_PARAM_BLD_to_param(builder.get()));
  }
  EVP_PKEY* made = nullptr;
  if (!params || EVP_PKEY_fromdata(rsa, &made, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    dispatchLog()->error(kDispatchComponent, "Failed create publick key modulus:%lu",
                         ERR_get_error());
    return false;
  }
  key.reset(made);
  return true;
}

DispatchTableResult DecryptDTSignature(const unsigned char* signature, std::size_t length,
                                       ByteString& out) {
  ERR_clear_error();
  struct ErrorQueueClear {
    ~ErrorQueueClear() { ERR_clear_error(); }  // leave no stale errors in the thread's queue
  } clearOnExit;

  EvpPkeyPtr key = SharedVerificationKey();
  if (!key) {
    EvpPkeyCtxPtr rsa(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (!rsa || EVP_PKEY_fromdata_init(rsa.get()) != 1) {
      dispatchLog()->error(kDispatchComponent, "Failed to allocate memory for rsa.");
      return DispatchTableResult::kKeyOrDecryptFailed;
    }
    if (!CreateDTPublicKey(rsa.get(), key)) return DispatchTableResult::kKeyOrDecryptFailed;
    KeepVerificationKey(key);
  }

  const int size = EVP_PKEY_get_size(key.get());
  std::unique_ptr<unsigned char[]> decrypted(
      size > 0 ? new (std::nothrow) unsigned char[static_cast<std::size_t>(size)]() : nullptr);
  if (!decrypted) {
    dispatchLog()->error(kDispatchComponent,
                         "Failed to allocate memory for the public DTPublicKey.");
    return DispatchTableResult::kEmptyPathOrNoMemory;
  }

  // Verify-recover without a digest is the raw public decryption with the
  // given padding: PKCS #1 type 1, the block the signer made over the digest.
  EvpPkeyCtxPtr decrypt(EVP_PKEY_CTX_new(key.get(), nullptr));
  std::size_t decryptedSize = static_cast<std::size_t>(size);
  if (!decrypt || EVP_PKEY_verify_recover_init(decrypt.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(decrypt.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_verify_recover(decrypt.get(), decrypted.get(), &decryptedSize, signature, length) !=
          1) {
    dispatchLog()->error(kDispatchComponent, "Failed to DT public key decrypt :%lu.",
                         ERR_get_error());
    return DispatchTableResult::kKeyOrDecryptFailed;
  }
  out.assign(decrypted.get(), decrypted.get() + decryptedSize);
  return DispatchTableResult::kLoaded;
}

DispatchTableResult VerifyDTSignature(const ByteString& signature, const ByteString& digest) {
  ByteString decrypted;
  const DispatchTableResult result =
      DecryptDTSignature(signature.data(), signature.size(), decrypted);
  if (result != DispatchTableResult::kLoaded) return result;
  if (decrypted.size() != digest.size()) return DispatchTableResult::kKeyOrDecryptFailed;
  if (CRYPTO_memcmp(decrypted.data(), digest.data(), digest.size()) != 0) {
    return DispatchTableResult::kSignatureMismatch;
  }
  return DispatchTableResult::kLoaded;
}
