// Base64 decoding of the signature text: any text decodes within its bounds,
// and the standard encoding of any bytes decodes back to those bytes.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dispatch/base64.h"
#include "support/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<unsigned char> out(3, 0xAA);
  const std::size_t decoded = Base64Decode(text.c_str(), text.size(), out);
  FUZZ_CHECK(decoded == out.size());
  FUZZ_CHECK(decoded <= size / 4 * 3);
  if (size % 4 != 0) FUZZ_CHECK(decoded == 0);

  std::string encoded(4 * ((size + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), data,
                                     static_cast<int>(size));
  encoded.resize(static_cast<std::size_t>(length));
  std::vector<unsigned char> back;
  FUZZ_CHECK(Base64Decode(encoded.c_str(), encoded.size(), back) == size);
  FUZZ_CHECK(back == std::vector<unsigned char>(data, data + size));
  return 0;
}
