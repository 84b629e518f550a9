// The key that verifies dispatch tables: an RSA public key with a 2048-bit
// modulus and a 3-byte public exponent, both big-endian.
//
// By default it is the built-in key, kept only in a masked form generated at
// build time and assembled here at each call. The setting
// "KVXDispatchPublicKey" (an application preference, else the environment
// variable) may name a PEM public key file that replaces it; the setting is
// read once per process (tests start over with the hook below). Any thread.
#pragma once

#include <cstddef>

inline constexpr std::size_t kDTPublicKeyModulusSize = 256;
inline constexpr std::size_t kDTPublicKeyExponentSize = 3;

// With null: the size of the part (256, 3). With a buffer of that size: fills
// it and returns the size; 0 when the configured key cannot be used (missing
// or unreadable file, not RSA, not 2048 bits, exponent wider than 3 bytes).
std::size_t GetDTPublicKeyModulus(unsigned char* buffer);
std::size_t GetDTPublicKeyExponent(unsigned char* buffer);

namespace tavi_test {
// Test hook, between cases: forgets the setting read so far and the
// verification key built from it (ForgetDTPublicKeyForTesting), so the next
// check reads the setting again.
void forgetDispatchKeySetting();
}  // namespace tavi_test
