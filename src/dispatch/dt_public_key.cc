#include "dispatch/dt_public_key.h"

#include <openssl/err.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "dispatch/rsa_key_parts.h"
#include "dispatch/signature.h"
#include "foundation/preferences.h"
#include "foundation/strings.h"
#include "logging/client_lib_logger.h"
#include "platform/built_once.h"
#include "platform/never_destroyed.h"

// Written by the build (tools/dispatch_key_gen.cc) from the built-in PEM key.
namespace tavi_dispatch_key {
extern const std::uint64_t kMaskSeed;
extern const unsigned char kMaskedModulus[kDTPublicKeyModulusSize];
extern const unsigned char kMaskedExponent[kDTPublicKeyExponentSize];
}  // namespace tavi_dispatch_key

namespace {

constexpr char kPublicKeySetting[] = "KVXDispatchPublicKey";

// Unmasks the built-in key into the two buffers (either may be null).
void AssembleBuiltInKey(unsigned char* modulus, unsigned char* exponent) {
  std::uint64_t state = tavi_dispatch_key::kMaskSeed;
  for (std::size_t i = 0; i < kDTPublicKeyModulusSize; ++i) {
    // The mask is drawn even when the modulus is not wanted: one mask sequence covers the modulus
    // and then the exponent, so skipping these steps would unmask the exponent with the wrong
    // bytes.
    const std::uint8_t mask = dispatch_key::NextMaskByte(state);
    if (modulus != nullptr) modulus[i] = tavi_dispatch_key::kMaskedModulus[i] ^ mask;
  }
  if (exponent == nullptr) return;
  for (std::size_t i = 0; i < kDTPublicKeyExponentSize; ++i) {
    exponent[i] = tavi_dispatch_key::kMaskedExponent[i] ^ dispatch_key::NextMaskByte(state);
  }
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
  // Set before the file is read, so that a failed load stays distinct from an absent setting,
  // which selects the built-in key.
  result.configured = true;
  result.usable = dispatch_key::LoadPublicKeyParts(path, result.modulus, result.exponent);
  // Empties this thread's OpenSSL error queue, so a later check does not pick up errors left by
  // the key load.
  ERR_clear_error();
  if (!result.usable) {
    dispatchLog()->error(kDispatchComponent,
                         "Failed to read the dispatch table public key from [%s].", path);
  }
  return result;
}

// Read under the holder's mutex, level 38 of the lock table (a failure is
// logged, which may build the channel: 39).
BuiltOnce<const ConfiguredKey>& ConfiguredKeyHolder() {
  static NeverDestroyed<BuiltOnce<const ConfiguredKey>> key;
  return *key;
}

const ConfiguredKey& GetConfiguredKey() {
  return ConfiguredKeyHolder().get(
      [] { return std::make_unique<const ConfiguredKey>(LoadConfiguredKey()); });
}

}  // namespace

std::size_t GetDTPublicKeyModulus(unsigned char* buffer) {
  // A size query does not consult the setting, so a caller must still check the filling call for
  // 0.
  if (buffer == nullptr) return kDTPublicKeyModulusSize;
  const ConfiguredKey& configured = GetConfiguredKey();
  if (!configured.configured) {
    AssembleBuiltInKey(buffer, nullptr);
  } else if (configured.usable) {
    std::memcpy(buffer, configured.modulus, kDTPublicKeyModulusSize);
  } else {
    return 0;
  }
  return kDTPublicKeyModulusSize;
}

void tavi_test::forgetDispatchKeySetting() {
  ConfiguredKeyHolder().forgetForTesting();
  ForgetDTPublicKeyForTesting();
}

std::size_t GetDTPublicKeyExponent(unsigned char* buffer) {
  if (buffer == nullptr) return kDTPublicKeyExponentSize;
  const ConfiguredKey& configured = GetConfiguredKey();
  if (!configured.configured) {
    AssembleBuiltInKey(nullptr, buffer);
  } else if (configured.usable) {
    std::memcpy(buffer, configured.exponent, kDTPublicKeyExponentSize);
  } else {
    return 0;
  }
  return kDTPublicKeyExponentSize;
}
