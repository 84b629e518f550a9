// The version rule over any three texts (split at line feeds): answers are
// -1, 0 or 1, a text equals itself, and the order is antisymmetric; for
// versions made of digits and dots, a text also equals itself with ".0"
// appended and the order is transitive.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dispatch/version_compare.h"
#include "support/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string parts[3];
  std::size_t part = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '\n' && part < 2) {
      ++part;
    } else if (c != '\0') {
      parts[part] += c;
    }
  }
  const char* a = parts[0].c_str();
  const char* b = parts[1].c_str();
  const char* c = parts[2].c_str();
  const int ab = CompareVersions(a, b);
  FUZZ_CHECK(ab == -1 || ab == 0 || ab == 1);
  FUZZ_CHECK(CompareVersions(a, a) == 0);
  FUZZ_CHECK(CompareVersions(b, a) == -ab);
  for (const std::string& text : parts) {
    if (text.find_first_not_of("0123456789.") != std::string::npos) return 0;
  }
  if (!parts[0].empty()) FUZZ_CHECK(CompareVersions(a, (parts[0] + ".0").c_str()) == 0);
  const int bc = CompareVersions(b, c);
  if (ab <= 0 && bc <= 0) FUZZ_CHECK(CompareVersions(a, c) <= 0);
  if (ab >= 0 && bc >= 0) FUZZ_CHECK(CompareVersions(a, c) >= 0);
  return 0;
}
