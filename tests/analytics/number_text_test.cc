/*
 * Pins the decimal text of 32-bit and 64-bit integers up to their limits, and the reading of a
 * leading integer that saturates instead of overflowing.
 */
#include "analytics/number_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

using namespace velmo::qel::analytics;

TEST(NumberText, DecimalTexts) {
  EXPECT_EQ(Int64ToString(0), "0");
  EXPECT_EQ(Int64ToString(-42), "-42");
  EXPECT_EQ(Int64ToString(1797690324), "1797690324");
  // The minimum has no positive counterpart in 64 bits, so code that negates first and then takes
  // digits would overflow here.
  EXPECT_EQ(Int64ToString(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(Int64ToString(std::numeric_limits<std::int64_t>::max()), "9223372036854775807");
  EXPECT_EQ(IntToString(std::numeric_limits<std::int32_t>::min()), "-2147483648");
  EXPECT_EQ(IntToString(25), "25");
}

// Reading skips leading white space, takes one sign and stops at the first character that is no
// digit. A blank after the sign therefore gives 0, and text without a number cannot be told from
// "0".
TEST(NumberText, LeadingIntegerReadsLikeAtoiWithoutOverflow) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Row {
    const char* text;
    std::int64_t value;
  } rows[] = {
      // A queue row's time text gives its year.
      {" 2026-12-19T14:35:24.000Z", 2026},
      {"1", 1},
      {"\t\n 42abc", 42},
      {"-17", -17},
      {"+8", 8},
      {"", 0},
      {"abc", 0},
      {"-", 0},
      {" - 5", 0},
      {"007", 7},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      // An index past the 32-bit range stays itself.
      {"4294967297", 4294967297},
      // Out of range: saturated, never wrapped into a small or negative index.
      {"9223372036854775808", kMax},
      {"99999999999999999999999", kMax},
      {"-99999999999999999999999", kMin},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string("text \"") + row.text + "\"");
    EXPECT_EQ(ParseLeadingInteger(row.text), row.value);
  }
  // Kept out of the table because the trace there builds a std::string from the text, which a null
  // pointer does not allow.
  EXPECT_EQ(ParseLeadingInteger(nullptr), 0);
}

}  // namespace
