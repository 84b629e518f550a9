/*
 * Converts integers to decimal text and reads them back leniently, holding no state between calls.
 */
#include "analytics/number_text.h"

#include <limits>

namespace velmo::qel::analytics {

std::string Int64ToString(std::int64_t value) { return std::to_string(value); }

std::string IntToString(std::int32_t value) { return std::to_string(value); }

std::int64_t ParseLeadingInteger(const char* text) {
  if (text == nullptr) return 0;
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = (*text++ == '-');
  // Accumulated as a negative number, whose range is one larger.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    int digit = *text - '0';
    // Division truncates towards zero, so this tests the next step without overflowing: after
    // -922337203685477580, digit 8 still fits and 9 saturates.
    if (value < (kMin + digit) / 10) {
      value = kMin;
      while (text[1] >= '0' && text[1] <= '9') ++text;
      break;
    }
    value = value * 10 - digit;
  }
  if (!negative) {
    // The minimum has no positive counterpart, so negating it would overflow; unsigned
    // "9223372036854775808" yields the maximum.
    return value == kMin ? std::numeric_limits<std::int64_t>::max() : -value;
  }
  return value;
}

}  // namespace velmo::qel::analytics
