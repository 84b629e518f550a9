#include "dispatch/dt_public_key.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "dispatch/client_lib_logger.h"
#include "foundation/preferences.h"
#include "foundation/strings.h"

// Written by the build (tools/dispatch_key_gen.cc) from the built-in PEM key.
namespace tavi_dispatch_key {
extern const std::uint64_t kMaskSeed;
extern const unsigned char kMaskedModulus[kDTPublicKeyModulusSize];
extern const unsigned char kMaskedExponent[kDTPublicKeyExponentSize];
}  // namespace tavi_dispatch_key

namespace {

constexpr char kPublicKeySetting[] = "KVXDispatchPublicKey";

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BnFree {
  void operator()(BIGNUM* number) const { BN_free(number); }
};

// The keystream of the masked form (xorshift64*); the generator uses the
// same one.
std::uint8_t NextMaskByte(std::uint64_t& state) {
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  return static_cast<std::uint8_t>((state * 0x2545F4914F6CDD1DULL) >> 56);
}

// Unmasks the built-in key into the two buffers (either may be null).
void AssembleBuiltInKey(unsigned char* modulus, unsigned char* exponent) {
  std::uint64_t state = tavi_dispatch_key::kMaskSeed;
  for (std::size_t i = 0; i < kDTPublicKeyModulusSize; ++i) {
    const std::uint8_t mask = NextMaskByte(state);
    if (modulus != nullptr) modulus[i] = tavi_dispatch_key::kMaskedModulus[i] ^ mask;
  }
  if (exponent == nullptr) return;
  for (std::size_t i = 0; i < kDTPublicKeyExponentSize; ++i) {
    exponent[i] = tavi_dispatch_key::kMaskedExponent[i] ^ NextMaskByte(state);
  }
}

bool ReadKeyPart(EVP_PKEY* key, const char* name, std::size_t size, unsigned char* out) {
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &raw) != 1) return false;
  std::unique_ptr<BIGNUM, BnFree> number(raw);
  return BN_bn2binpad(number.get(), out, static_cast<int>(size)) == static_cast<int>(size);
}

// The key named by the setting, read once per process.
struct ConfiguredKey {
  bool configured = false;  // the setting names a file
  bool usable = false;
  unsigned char modulus[kDTPublicKeyModulusSize] = {};
  unsigned char exponent[kDTPublicKeyExponentSize] = {};
};

ConfiguredKey LoadConfiguredKey() {
  ConfiguredKey result;
  char path[kPathBufferSize] = {};
  if (!ReadPreferenceValue(kPublicKeySetting, path, sizeof path) || path[0] == '\0') return result;
  result.configured = true;
  std::unique_ptr<BIO, BioFree> input(BIO_new_file(path, "r"));
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      input ? PEM_read_bio_PUBKEY(input.get(), nullptr, nullptr, nullptr) : nullptr);
  result.usable =
      key && EVP_PKEY_is_a(key.get(), "RSA") == 1 &&
      EVP_PKEY_get_bits(key.get()) == static_cast<int>(kDTPublicKeyModulusSize * 8) &&
      ReadKeyPart(key.get(), OSSL_PKEY_PARAM_RSA_N, kDTPublicKeyModulusSize, result.modulus) &&
      ReadKeyPart(key.get(), OSSL_PKEY_PARAM_RSA_E, kDTPublicKeyExponentSize, result.exponent);
  ERR_clear_error();
  if (!result.usable) {
    dispatchLog()->error(kDispatchComponent,
                         "Failed to read the dispatch table public key from [%s].", path);
  }
  return result;
}

const ConfiguredKey& GetConfiguredKey() {
  static const ConfiguredKey key = LoadConfiguredKey();
  return key;
}

}  // namespace

std::size_t GetDTPublicKeyModulus(unsigned char* buffer) {
  if (buffer == nullptr) return kDTPublicKeyModulusSize;
  const ConfiguredKey& configured = GetConfiguredKey();
  if (!configured.configured) {
    AssembleBuiltInKey(buffer, nullptr);
    return kDTPublicKeyModulusSize;
  }
  if (!configured.usable) return 0;
  std::memcpy(buffer, configured.modulus, kDTPublicKeyModulusSize);
  return kDTPublicKeyModulusSize;
}

std::size_t GetDTPublicKeyExponent(unsigned char* buffer) {
  if (buffer == nullptr) return kDTPublicKeyExponentSize;
  const ConfiguredKey& configured = GetConfiguredKey();
  if (!configured.configured) {
    AssembleBuiltInKey(nullptr, buffer);
    return kDTPublicKeyExponentSize;
  }
  if (!configured.usable) return 0;
  std::memcpy(buffer, configured.exponent, kDTPublicKeyExponentSize);
  return kDTPublicKeyExponentSize;
}
