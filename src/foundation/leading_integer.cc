#include "foundation/leading_integer.h"

#include <cerrno>
#include <cstdlib>

std::optional<std::int64_t> ReadLeadingInteger(const char* text) noexcept {
  if (text == nullptr) return std::nullopt;
  char* end = nullptr;
  // strtoll answers an overflow with ERANGE; the caller's errno is kept.
  const int saved = errno;
  const long long value = std::strtoll(text, &end, 10);
  errno = saved;
  if (end == text) return std::nullopt;
  return static_cast<std::int64_t>(value);
}
