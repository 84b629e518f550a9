// Reading the parts of an RSA public key from a PEM file, and the keystream
// that masks the built-in key. Shared by the library and by the build-time
// generator of the built-in key, which must agree byte for byte.
// Header-only so that the generator needs no library; any thread.
#pragma once

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/openssl_handles.h"

namespace dispatch_key {

inline constexpr std::size_t kModulusSize = 256;  // RSA-2048
inline constexpr std::size_t kExponentSize = 3;

// The keystream of the masked form (xorshift64*). The state must not be 0.
inline std::uint8_t NextMaskByte(std::uint64_t& state) {
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  return static_cast<std::uint8_t>((state * 0x2545F4914F6CDD1DULL) >> 56);
}

// One part of the key as `size` big-endian bytes; false when it does not fit.
inline bool ReadKeyPart(EVP_PKEY* key, const char* name, std::size_t size, unsigned char* out) {
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &raw) != 1) return false;
  BignumPtr number(raw);
  return BN_bn2binpad(number.get(), out, static_cast<int>(size)) == static_cast<int>(size);
}

// The modulus and exponent of the RSA-2048 public key ("PUBLIC KEY" PEM) in
// the file at `path`. False when the file cannot be read, holds no RSA key,
// the modulus is not 2048 bits or the exponent needs more than 3 bytes.
inline bool LoadPublicKeyParts(const char* path, unsigned char (&modulus)[kModulusSize],
                               unsigned char (&exponent)[kExponentSize]) {
  BioPtr input(BIO_new_file(path, "r"));
  if (!input) return false;
  EvpPkeyPtr key(PEM_read_bio_PUBKEY(input.get(), nullptr, nullptr, nullptr));
  return key && EVP_PKEY_is_a(key.get(), "RSA") == 1 &&
         EVP_PKEY_get_bits(key.get()) == static_cast<int>(kModulusSize * 8) &&
         ReadKeyPart(key.get(), OSSL_PKEY_PARAM_RSA_N, kModulusSize, modulus) &&
         ReadKeyPart(key.get(), OSSL_PKEY_PARAM_RSA_E, kExponentSize, exponent);
}

}  // namespace dispatch_key
